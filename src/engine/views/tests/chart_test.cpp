// Chart copies: every slot patched incrementally equals a whole copy.
#include "engine/views/chart.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "spsc/triple.hpp"

namespace qx::engine {
namespace {

SeriesSlot tick_series(uint32_t per_bar) {
  BarSpec spec;
  spec.kind = 1;
  spec.param = per_bar;
  return *series_slot_new(spec, bars::utc_day_calendar(), 256, 1'024);
}

// The window a whole copy gives, written plainly.
std::vector<bars::Bar> whole_copy(const SeriesSlot& s, uint64_t count, bool ids) {
  const uint64_t n = s.series.bars.size();
  uint64_t k = std::min(count, n);
  if (ids) k = std::min<uint64_t>(k, 2'520);
  std::vector<bars::Bar> out(s.series.bars.begin() + (n - k), s.series.bars.end());
  if (ids)
    for (uint64_t i = 0; i < k; ++i) out[i].index = (uint64_t{1} << 40) + s.first_bar_no + (n - k) + i;
  return out;
}

bool same_bars(const std::vector<bars::Bar>& a, const std::vector<bars::Bar>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(bars::Bar)) == 0);
}

TEST(ChartCopy, EverySlotEqualsAWholeCopy) {
  for (uint8_t ids : {uint8_t{1}, uint8_t{0}}) {
    std::mt19937_64 rng(ids + 3);
    SeriesSlot slot = tick_series(20);
    ChartAttachment a = chart_attach(slot, 0);
    ChartNeed need;
    need.ids = ids;
    need.bar_count = 300;
    auto ch = spsc::triple_buffer(ChartSnapshot{});
    uint64_t seq = 1;
    int64_t t = 0;
    for (int round = 0; round < 2'000; ++round) {
      const int trades = static_cast<int>(rng() % (round % 50 == 0 ? 60 : 3));
      for (int i = 0; i < trades; ++i)
        series_apply_trade(slot, t += 1'000, 100 + static_cast<int64_t>(rng() % 9), 1, 1 + rng() % 2);
      if (round % 400 == 399) series_slot_trim_front(slot, 20);  // old bars evicted
      ChartSnapshot& back = ch.writer.back_mut();
      chart_build(a, slot, need, ChartInputs{}, seq++, back);
      const std::vector<bars::Bar> want = whole_copy(slot, need.bar_count, ids);
      ASSERT_TRUE(same_bars(back.bars, want)) << "round " << round;
      int64_t lo = 0, hi = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        lo = i == 0 ? want[i].low : std::min(lo, want[i].low);
        hi = i == 0 ? want[i].high : std::max(hi, want[i].high);
      }
      ASSERT_EQ(back.price_low, lo) << "round " << round;
      ASSERT_EQ(back.price_high, hi) << "round " << round;
      ch.writer.publish();
      if (rng() % 3 != 0) ch.reader.refresh();  // the reader takes most publishes
    }
    EXPECT_GT(a.patched_copies, a.whole_copies * 4);
  }
}

TEST(ChartCopy, CapsIdsAndUnchangedSlots) {
  SeriesSlot slot = tick_series(1);
  for (int i = 0; i < 3'000; ++i) series_apply_trade(slot, i, 100 + i % 7, 1, 1);
  ChartAttachment a = chart_attach(slot, 0);
  ChartNeed need;
  need.bar_count = 5'000;
  ChartSnapshot out;
  chart_build(a, slot, need, ChartInputs{}, 1, out);
  ASSERT_EQ(out.bars.size(), 2'520u);
  EXPECT_EQ(out.ids.series_end_id, (uint64_t{1} << 40) + 3'000);
  EXPECT_EQ(out.bars.back().index, out.ids.series_end_id - 1);
  EXPECT_EQ(out.ids.first_id, out.ids.series_end_id - 2'520);
  for (size_t i = 1; i < out.bars.size(); ++i) ASSERT_EQ(out.bars[i].index, out.bars[i - 1].index + 1);
  EXPECT_EQ(out.ids.last_complete_id, out.ids.series_end_id);  // one trade per bar: the newest closed

  // No change: the next publish into the same slot copies nothing.
  const bars::Bar* data = out.bars.data();
  const std::vector<bars::Bar> before = out.bars;
  chart_build(a, slot, need, ChartInputs{}, 2, out);
  EXPECT_EQ(out.bars.data(), data);
  EXPECT_TRUE(same_bars(out.bars, before));
  EXPECT_EQ(a.patched_copies, 1u);

  // A publish record that is not the previous publish forces a whole copy.
  chart_build(a, slot, need, ChartInputs{}, 7, out);
  EXPECT_EQ(a.whole_copies, 2u);

  // An explicit absolute range is clamped to the series.
  ChartNeed range = need;
  range.explicit_bars = 1;
  range.first_bar = 2'990;
  range.last_bar = 4'000;
  ChartSnapshot r;
  ChartAttachment b = chart_attach(slot, 0);
  chart_build(b, slot, range, ChartInputs{}, 1, r);
  ASSERT_EQ(r.bars.size(), 10u);
  EXPECT_EQ(r.ids.first_id, (uint64_t{1} << 40) + 2'990);

  SeriesSlot empty;
  empty.state = kSeriesSlotFree;
  ChartAttachment c;
  c.watcher = series_watch_add(empty);
  chart_build(c, empty, need, ChartInputs{}, 1, r);
  EXPECT_TRUE(r.bars.empty());
  EXPECT_EQ(r.ids.series_end_id, 0u);
}

// Renko, kagi and point-and-figure charts list the span each completed bar
// made, by the bar's id; the open bar and other bar kinds list none.
TEST(ChartCopy, BrickBarsListTheirSpans) {
  struct Case {
    uint32_t kind;
    std::vector<BarExtra> want;  // bar ids from the first listed one
  };
  const uint64_t id0 = uint64_t{1} << 40;
  for (const Case& c : {Case{5, {{id0, 100, 105}, {id0 + 1, 105, 110}}}, Case{1, {}}}) {
    BarSpec spec;
    spec.kind = c.kind;
    spec.param = 5;
    SeriesSlot slot = *series_slot_new(spec, bars::utc_day_calendar(), 256, 1'024);
    int64_t t = 0;
    for (const int64_t p : {100, 106, 112, 111}) series_apply_trade(slot, t += 1'000, p, 1, 1);
    ChartAttachment a = chart_attach(slot, 0);
    ChartNeed need;
    need.spec = spec;
    need.bar_count = 100;
    ChartSnapshot out;
    chart_build(a, slot, need, ChartInputs{}, 1, out);
    ASSERT_EQ(out.extras.size(), c.want.size()) << c.kind;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(out.extras[i].bar_id, c.want[i].bar_id) << i;
      EXPECT_EQ(out.extras[i].from, c.want[i].from) << i;
      EXPECT_EQ(out.extras[i].to, c.want[i].to) << i;
    }
  }
}

TEST(ChartCopy, FootprintBudgetKeepsTheNewestBar) {
  const uint64_t cells[] = {10, 10, 10, 5'000};
  const uint64_t marks[] = {1, 1, 1, 0};
  EXPECT_EQ(footprint_budget_start(cells, marks, 0, 4), 3u);  // the newest alone is over budget
  const uint64_t small_cells[] = {1'000, 1'000, 1'000, 1'000, 1'000};
  const uint64_t none[] = {0, 0, 0, 0, 0};
  // 64,152 bytes a bar: four fit below 262,145, five do not.
  EXPECT_EQ(footprint_budget_start(small_cells, none, 0, 5), 1u);
  EXPECT_EQ(footprint_budget_start(small_cells, none, 3, 5), 3u);
  EXPECT_EQ(footprint_budget_start(small_cells, none, 2, 2), 2u);
}

}  // namespace
}  // namespace qx::engine

namespace qx::engine {
namespace {

TEST(FootprintView, ColumnsStayWithinTheByteBudget) {
  SeriesSlot slot = tick_series(400);
  // Bars of 400 trades over up to 400 prices each: about 25 KiB a bar.
  for (int i = 0; i < 400 * 30; ++i) series_apply_trade(slot, i, 1'000 + (i * 7919) % 400, 1 + i % 3, 1 + i % 2);
  FootprintNeed need;
  need.spec = slot.spec;
  need.bar_count = 1'000;
  FootprintState st;
  FootprintSnapshot out;
  footprint_build(st, slot, need, 4, out);
  ASSERT_FALSE(out.columns.empty());
  ASSERT_LT(out.columns.size(), 30u);
  const uint64_t bytes = 64 * out.cells.size() + 64 * out.marks.size() + 152 * out.columns.size();
  EXPECT_LT(bytes, kFootprintBudgetBytes);
  EXPECT_GE(bytes + 64 * 400 + 152, kFootprintBudgetBytes);  // one more bar would not fit
  EXPECT_EQ(out.columns.back().bar.index, out.ids.series_end_id - 1);
  for (size_t i = 1; i < out.columns.size(); ++i) ASSERT_EQ(out.columns[i].bar.index, out.columns[i - 1].bar.index + 1);
  EXPECT_EQ(out.ids.first_id, out.columns.front().bar.index);
  ASSERT_EQ(out.bar_ids.size(), out.columns.size());
  for (const bars::StackedRun& r : out.marks) EXPECT_GE(static_cast<uint64_t>(r.bar_id), out.ids.first_id);

  // A newest bar that alone exceeds the budget is still published.
  SeriesSlot wide = tick_series(5'000);
  for (int i = 0; i < 5'000; ++i) series_apply_trade(wide, i, i, 1, 1);
  need.spec = wide.spec;
  footprint_build(st, wide, need, 4, out);
  ASSERT_EQ(out.columns.size(), 1u);
  EXPECT_EQ(out.cells.size(), 5'000u);
}

// The view publishes the points of control no later bar traded through, each
// with its bar's id; a bar that trades through one removes it, the forming bar
// adds none, and trimming the oldest bars keeps the ids right.
TEST(FootprintView, PublishesTheNakedPointsOfControl) {
  SeriesSlot slot = tick_series(4);
  int64_t t = 0;
  const auto trades = [&](std::initializer_list<std::pair<int64_t, int64_t>> list) {
    for (const auto& [price, size] : list) series_apply_trade(slot, t += 1'000, price, size, 1);
  };
  trades({{100, 5}, {100, 5}, {101, 1}, {102, 1}});  // bar 0: POC 100
  trades({{105, 5}, {105, 5}, {106, 1}, {107, 1}});  // bar 1: POC 105
  trades({{110, 5}, {110, 5}, {111, 1}, {112, 1}});  // bar 2: POC 110
  trades({{140, 1}});                                // bar 3 forming
  FootprintNeed need;
  need.spec = slot.spec;
  need.bar_count = 1'000;
  FootprintState st;
  footprint_state_init(st, need);
  FootprintSnapshot out;
  const auto naked = [&] {
    footprint_build(st, slot, need, 4, out);
    std::vector<std::pair<uint64_t, int64_t>> got;
    for (const bars::NakedPocView& v : out.naked_pocs) got.emplace_back(v.bar - kEntryIdBase, v.price);
    return got;
  };
  using List = std::vector<std::pair<uint64_t, int64_t>>;
  EXPECT_EQ(naked(), (List{{0, 100}, {1, 105}, {2, 110}}));
  // Bar 3 reaches down to 104: it takes 105 and 110 away and, once closed, adds its own 140.
  trades({{140, 5}, {141, 1}, {104, 1}});
  trades({{150, 1}});
  EXPECT_EQ(naked(), (List{{0, 100}, {3, 140}}));
  // The oldest bar trimmed away: the bars left give the same ids.
  ASSERT_EQ(series_slot_trim_front(slot, 1), 1u);
  EXPECT_EQ(naked(), (List{{3, 140}}));
  // A footprint without ids names the bars by their place in the series.
  need.ids = 0;
  footprint_build(st, slot, need, 4, out);
  ASSERT_EQ(out.naked_pocs.size(), 1u);
  EXPECT_EQ(out.naked_pocs[0].bar, 2u);
}

}  // namespace
}  // namespace qx::engine
