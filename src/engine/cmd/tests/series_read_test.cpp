// Reads of older bars of chart and footprint views.
#include "engine/cmd/series_read.hpp"

#include <gtest/gtest.h>

#include "../../shard/tests/fixture.hpp"
#include "engine/cmd/subscription.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/shard/history_merge.hpp"
#include "engine/shard/shard.hpp"
#include "engine/views/chart.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;

// `n` trades on instrument 1 at prices from `price_of`.
template <class F>
void trades(ShardState& s, uint64_t n, F price_of) {
  // Trades are one nanosecond apart from 1 s on, so even 5,000 of them span only 5 microseconds
  // and fall in one minute. Ids start at 1, and each trade ends its own batch.
  for (uint64_t k = 0; k < n; ++k)
    shard_apply_event(s,
                      test::event(1, K::Trade, 1, 1'000'000'000 + static_cast<int64_t>(k), price_of(k), 1, k + 1,
                                  core::kFlagEndOfBatch),
                      0);
}

// One helper serves charts, footprints and DOMs by filling in the settings of all three; a DOM
// with zero rows would be refused. The series is complete on return, so a read straight after sees
// its bars.
void subscribe(ShardState& s, uint64_t view, NeedKind kind, BarSpec spec, uint8_t asp) {
  SubscriptionRequest r;
  r.view = view;
  r.need.kind = kind;
  r.need.dom.rows = 10;
  r.need.chart.spec = spec;
  r.need.footprint.spec = spec;
  r.pairs = {{1, 0}};
  r.asp = asp;
  ASSERT_TRUE(subscription_create(s, std::move(r)).has_value());
  // Catch-up works in slices, so one call may leave bars unbuilt; the loop runs at least once and
  // goes on until nothing is pending.
  do shard_catch_up_series(s, engine_now_ns);
  while (s.series_catch_up_pending);
}

// Finds the series by its spec on the shard's first instrument. The check is an EXPECT because an
// ASSERT can't be used in a function that returns a value.
uint32_t generation_of(const ShardState& s, const BarSpec& spec) {
  const InstrumentState& inst = s.instruments[0];
  const auto [found, k] = series_find_by_spec(inst.bar_series, spec);
  EXPECT_TRUE(found);
  return series_generation(inst.bar_series[k]);
}

std::string text(const ApiResult<SeriesAnswer>& r) {
  return r ? "ok" : core::api_error_text(r.error());
}

// One bar per trade gives 5,000 bars, more than one answer carries, so the second read has to
// start at the first key that the first one left out.
TEST(SeriesRead, ChartReadsPageThroughAtMost2520Bars) {
  ShardState s = test::make_shard(1, 1);
  trades(s, 5'000, [](uint64_t k) { return 100 + static_cast<int64_t>(k % 7); });
  const BarSpec one_trade{1, 1, 0};
  subscribe(s, 1, NeedKind::Chart, one_trade, 1);
  const uint32_t g = generation_of(s, one_trade);
  auto first = read_series(s, g, 1, kBarKeyBase, kBarKeyBase + 5'000);
  ASSERT_TRUE(first.has_value());
  const auto& rows = std::get<std::vector<SeriesBarRow>>(*first);
  ASSERT_EQ(rows.size(), 2'520u);
  // Keys run on without gaps, and the close shows that bar m holds trade m: bar 9 closes at 102,
  // since 9 % 7 is 2.
  for (size_t m = 0; m < rows.size(); ++m) {
    ASSERT_EQ(rows[m].key, kBarKeyBase + static_cast<int64_t>(m));
    ASSERT_EQ(rows[m].bar.close, 100 + static_cast<int64_t>(m % 7));
  }
  // The end key is exclusive and the first page ended at offset 2,519, so this page starts at
  // 2,520 and holds the remaining 5,000 - 2,520 = 2,480 bars.
  auto next = read_series(s, g, 1, kBarKeyBase + 2'520, kBarKeyBase + 5'000);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(std::get<std::vector<SeriesBarRow>>(*next).size(), 2'480u);
  // Ranges that hold nothing are answered with an empty list, not an error. The last held key is
  // at offset 4,999, so the fourth range starts just past it.
  const std::pair<int64_t, int64_t> empty_ranges[] = {
      {kBarKeyBase - 1, kBarKeyBase + 10},  // starts before the oldest bar held
      {kBarKeyBase + 7, kBarKeyBase + 7},
      {kBarKeyBase + 9, kBarKeyBase + 3},
      {kBarKeyBase + 5'000, kBarKeyBase + 5'010},
  };
  for (auto [k0, k1] : empty_ranges) {
    auto r = read_series(s, g, 1, k0, k1);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(std::get<std::vector<SeriesBarRow>>(*r).empty()) << k0 - kBarKeyBase;
  }
  // The range is valid here; the wrong generation alone makes the read stale.
  EXPECT_EQ(text(read_series(s, g + 1, 1, kBarKeyBase, kBarKeyBase + 1)), "Invalid(\"stale\")");
}

// A read names the series epoch the chart's snapshot publishes, also for a
// series first built once the session day is known (a day far from the epoch,
// so a figure that mixed the day in would differ); merging older bars in front
// of the series makes the figure held before "stale".
TEST(SeriesRead, ChartReadsWithThePublishedEpochUntilOlderBarsAreMergedIn) {
  ShardState s = test::make_shard(1, 1);
  constexpr int64_t kDay = 20'439;  // 17 December 2025
  // One hour into the day. The product is computed in 64 bits because kDay is an int64_t.
  const int64_t t0 = kDay * 86'400'000'000'000 + 3'600'000'000'000;
  for (int64_t k = 0; k < 30; ++k)
    shard_apply_event(
        s, test::event(1, K::Trade, 1, t0 + k * 1'000'000'000, 100 + k % 4, 1, k + 1, core::kFlagEndOfBatch), 0);
  const BarSpec one_trade{1, 1, 0};
  subscribe(s, 1, NeedKind::Chart, one_trade, 1);
  InstrumentState& inst = s.instruments[0];
  const auto [found, k] = series_find_by_spec(inst.bar_series, one_trade);
  ASSERT_TRUE(found);
  // Guards the premise of the test: without a real day in built_day, the reads below would pass
  // without covering a series built on a known day.
  ASSERT_NE(inst.series_use[k].built_day, 0);
  ASSERT_NE(inst.series_use[k].built_day, kUnset);
  SeriesSlot& slot = inst.bar_series[k];
  ChartAttachment a = chart_attach(slot, k);
  ChartSnapshot published;
  chart_build(a, slot, ChartNeed{.spec = one_trade}, ChartInputs{}, 1, published);

  auto read = read_series(s, published.series_epoch, 1, kBarKeyBase, kBarKeyBase + 100);
  ASSERT_TRUE(read.has_value()) << text(read);
  // The range names 100 keys but 30 bars exist, so the end is cut to what is held.
  EXPECT_EQ(std::get<std::vector<SeriesBarRow>>(*read).size(), 30u);

  // Older bars arrive: three one-trade bars before the first live one.
  auto older = bars::series_new_from_bar_spec(one_trade, bars::utc_day_calendar(), 64, 256);
  ASSERT_TRUE(older.has_value());
  // The bars are added oldest first, at 3, 2 and 1 seconds before t0. Their price of 90 occurs in
  // no live trade, which tells them apart after the merge.
  for (int64_t m = 0; m < 3; ++m) bars::bar_series_apply_trade(*older, t0 - (3 - m) * 1'000'000'000, 90, 1, 1);
  // Copied now because the next chart_build overwrites the snapshot.
  const uint32_t before = published.series_epoch;
  series_merge_older(slot, std::move(*older));
  // After the merge the same key names another bar: kBarKeyBase was the live bar at 100 and is now
  // an older one at 90. A reader with the old epoch must be refused or it would mix the two
  // numberings.
  EXPECT_EQ(text(read_series(s, before, 1, kBarKeyBase, kBarKeyBase + 100)), "Invalid(\"stale\")");
  chart_build(a, slot, ChartNeed{.spec = one_trade}, ChartInputs{}, 2, published);
  ASSERT_NE(published.series_epoch, before);
  read = read_series(s, published.series_epoch, 1, kBarKeyBase, kBarKeyBase + 100);
  ASSERT_TRUE(read.has_value()) << text(read);
  const auto& rows = std::get<std::vector<SeriesBarRow>>(*read);
  // Three merged bars and 30 live ones; row 3 is the first live trade.
  ASSERT_EQ(rows.size(), 33u);
  EXPECT_EQ(rows[0].bar.close, 90);
  EXPECT_EQ(rows[3].bar.close, 100);
}

// The generation is a current one in each read, so the refusals come from the view and not from a
// stale series.
TEST(SeriesRead, RefusalsByView) {
  ShardState s = test::make_shard(1, 1);
  trades(s, 10, [](uint64_t) { return 100; });
  const BarSpec time60{0, 60, 0};
  subscribe(s, 1, NeedKind::Chart, time60, 0);
  // This view has asp set, so it passes the check that stops view 1 and reaches the one on its
  // kind.
  subscribe(s, 2, NeedKind::Dom, time60, 1);
  const uint32_t g = generation_of(s, time60);
  EXPECT_EQ(text(read_series(s, g, 1, kBarKeyBase, kBarKeyBase + 1)), "Invalid(\"read_series: view is not ASP\")");
  EXPECT_EQ(text(read_series(s, g, 2, kBarKeyBase, kBarKeyBase + 1)),
            "Invalid(\"read_series: not a chart or footprint view\")");
  EXPECT_EQ(text(read_series(s, g, 3, kBarKeyBase, kBarKeyBase + 1)), "UnknownView(ViewId(3))");
  auto stopped = reply_new<ApiResult<SeriesAnswer>>();
  // A stopped engine answers the command without running it on a shard, so the requester isn't
  // left waiting.
  ReadSeriesCommand(g, 1, 0, 1, stopped).complete_stopped();
  std::lock_guard l(stopped->lock);
  EXPECT_EQ(text(*stopped->answer), "EngineStopped");
}

TEST(SeriesRead, FootprintColumnsStopAtTheBudgetButTakeTheFirstWhole) {
  ShardState s = test::make_shard(1, 1);
  // One bar over 5,000 prices (more than 256 KiB of cells), then small bars.
  trades(s, 5'000, [](uint64_t k) { return 10'000 + static_cast<int64_t>(k); });
  // 20,000 trades fill four more bars of 5,000, each over just three prices, which makes five bars
  // in all.
  trades(s, 20'000, [](uint64_t k) { return 10'000 + static_cast<int64_t>(k % 3); });
  const BarSpec five_thousand{1, 5'000, 0};
  subscribe(s, 1, NeedKind::Footprint, five_thousand, 1);
  const uint32_t g = generation_of(s, five_thousand);
  auto big = read_series(s, g, 1, kBarKeyBase, kBarKeyBase + 5);
  ASSERT_TRUE(big.has_value());
  const auto& one = std::get<SeriesColumns>(*big);
  // Five bars are in range, yet the first alone exceeds the budget and ends the answer. It still
  // comes whole, since an empty answer would look like a range without bars.
  ASSERT_EQ(one.columns.size(), 1u);
  EXPECT_EQ(one.columns[0].bar.index, static_cast<uint64_t>(kBarKeyBase));
  EXPECT_EQ(one.cells.size(), one.columns[0].row_count);
  auto small = read_series(s, g, 1, kBarKeyBase + 1, kBarKeyBase + 5);
  ASSERT_TRUE(small.has_value());
  const auto& four = std::get<SeriesColumns>(*small);
  ASSERT_EQ(four.columns.size(), 4u);
  for (size_t c = 0; c < 4; ++c) {
    EXPECT_EQ(four.columns[c].bar.index, static_cast<uint64_t>(kBarKeyBase + 1 + static_cast<int64_t>(c)));
    EXPECT_EQ(four.columns[c].row_count, 3u);
    // The columns share one cell list, and first_row is where each begins: column 2 starts at cell
    // 6, and four columns of three rows make 12 cells.
    EXPECT_EQ(four.columns[c].first_row, 3 * c);
  }
  EXPECT_EQ(four.cells.size(), 12u);
}

// One bar: seller 1 at 100 and 101 and 102, buyer 3 at 101, 102 and 103. Buying at a
// price is compared with selling one row lower, so 101..103 are three times their
// neighbour below: just enough for a 300 percent rule, and a stack of three.
TEST(SeriesRead, FootprintRowsAndImbalancesFollowTheViewsRequest) {
  struct Case {
    const char* name;
    int64_t min_qty;
    uint32_t pct;
    uint8_t stacked;
    uint32_t ticks_per_row;
    // Bit 1 marks a buying imbalance, bit 2 a selling one and bit 4 a row that belongs to a stack.
    std::vector<std::pair<int64_t, uint8_t>> rows;  // price and the imbalance/stack bits
    size_t stacks;
  };
  // At 30 percent, selling 1 at 100 against buying 3 at 101 is 33 percent and gets marked. With
  // rows of two ticks, row 102 bought 6 against 2 sold below, just 300 percent, while row 100
  // bought 3 against nothing below, which counts as an imbalance too.
  const Case cases[] = {
      {"the usual rules", 0, 300, 3, 1, {{100, 0}, {101, 5}, {102, 5}, {103, 5}}, 1},
      {"a higher ratio", 0, 301, 3, 1, {{100, 0}, {101, 0}, {102, 0}, {103, 0}}, 0},
      {"a larger smallest size", 4, 300, 3, 1, {{100, 0}, {101, 0}, {102, 0}, {103, 0}}, 0},
      {"a longer stack", 0, 300, 4, 1, {{100, 0}, {101, 1}, {102, 1}, {103, 1}}, 0},
      {"a lower ratio marks selling too", 0, 30, 3, 1, {{100, 6}, {101, 7}, {102, 7}, {103, 5}}, 2},
      // Rows of two ticks: 100-101 sold 2 bought 3, 102-103 sold 1 bought 6; the top
      // row has nothing above it to compare its selling with.
      {"rows of two ticks", 0, 300, 2, 2, {{100, 1 | 4}, {102, 1 | 2 | 4}}, 1},
      {"no row size acts as one", 0, 300, 3, 0, {{100, 0}, {101, 5}, {102, 5}, {103, 5}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shard for each case keeps the prints of one from adding to the bar of the next.
    ShardState s = test::make_shard(1, 1);
    const std::pair<int64_t, uint8_t> prints[] = {{100, 2}, {101, 2}, {101, 1}, {102, 2}, {102, 1}, {103, 1}};
    int64_t t = 1'000'000'000;
    for (auto [price, side] : prints)
      shard_apply_event(s, test::event(1, K::Trade, side, ++t, price, side == 1 ? 3 : 1, 0, core::kFlagEndOfBatch), 0);
    const BarSpec minute{0, 60, 0};
    SubscriptionRequest r;
    r.view = 1;
    r.need.kind = NeedKind::Footprint;
    r.need.footprint.spec = minute;
    r.need.footprint.bar_count = 3'000;
    r.need.footprint.imbalance_min_qty = c.min_qty;
    r.need.footprint.imbalance_pct = c.pct;
    r.need.footprint.stacked_min = c.stacked;
    r.need.footprint.ticks_per_row = c.ticks_per_row;
    r.pairs = {{1, 0}};
    r.asp = 1;
    auto reader = subscription_create(s, std::move(r));
    ASSERT_TRUE(reader.has_value());
    do shard_catch_up_series(s, engine_now_ns);
    while (s.series_catch_up_pending);
    shard_schedule_views(s, true, engine_now_ns());

    // Masks off other flag bits, so that the live view and the read are compared on imbalances and
    // stacks only.
    const auto rows_of = [](const bars::FootprintColumn& col, const std::vector<bars::FootprintRow>& cells) {
      std::vector<std::pair<int64_t, uint8_t>> out;
      for (uint32_t i = 0; i < col.row_count; ++i) {
        const bars::FootprintRow& row = cells.at(col.first_row + i);
        out.emplace_back(row.price, static_cast<uint8_t>(row.flags & 7));
      }
      return out;
    };
    // The live view and a read of the same bar agree with the request.
    const auto& live = std::get<FootprintSnapshot>(reader->triple_read_latest().content);
    ASSERT_EQ(live.columns.size(), 1u);
    EXPECT_EQ(rows_of(live.columns[0], live.cells), c.rows);
    // There is one mark for each stack, not for each row: the 30 percent case has a buying stack
    // over 101..103 and a selling one over 100..102.
    EXPECT_EQ(live.marks.size(), c.stacks);
    auto read = read_series(s, generation_of(s, minute), 1, kBarKeyBase, kBarKeyBase + 1);
    ASSERT_TRUE(read.has_value());
    const auto& older = std::get<SeriesColumns>(*read);
    ASSERT_EQ(older.columns.size(), 1u);
    EXPECT_EQ(rows_of(older.columns[0], older.cells), c.rows);
  }
}

}  // namespace
}  // namespace qx::engine
