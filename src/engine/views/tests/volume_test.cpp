// Volume-profile views over the sessions an instrument keeps.
#include "engine/views/volume.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

#include "engine/agg/tests/trades.hpp"

namespace qx::engine {
namespace {

constexpr int64_t kDay = 86'400'000'000'000;

TEST(VolumeProfileView, SessionOrSessionsBack) {
  VolumeAggregate agg(core::SessionSpec{});  // whole UTC days
  agg.keep(3);
  agg.on_session_trade(10, 100, 5, 1);         // day 0
  agg.on_session_trade(kDay + 10, 101, 2, 2);  // day 1
  agg.on_session_trade(kDay + 20, 102, 3, 1);
  agg.on_session_trade(kDay + 30, 103, 9, 1);
  agg.on_session_trade(kDay + 40, 3'000'000, 1, 1);  // far from the rest
  ASSERT_EQ(agg.held(), 2u);

  VolumeProfileNeed need;
  need.column.scope = ProfileScope::Session;
  need.ticks_per_row = 2;
  VolumeState st;
  VolumeProfileSnapshot out;
  volume_profile_build(st, &agg, need, VolumeInputs{4}, out);
  const ProfileColumn& c = out.column;
  ASSERT_EQ(c.rows.size(), 3u);  // 100..101, 102..103, and the far price
  EXPECT_EQ(c.rows[0].price, 100);
  EXPECT_EQ(c.rows[0].cell.sell_volume, 2);
  EXPECT_EQ(c.rows[1].price, 102);
  EXPECT_EQ(c.rows[1].cell.buy_volume, 12);
  EXPECT_EQ(c.rows[2].price, 3'000'000);
  EXPECT_EQ(c.poc.price, 102);
  EXPECT_EQ(c.totals.buy_volume, 13);
  EXPECT_EQ(c.lowest_price, 100);
  EXPECT_EQ(c.highest_price, 3'000'000);
  EXPECT_EQ(c.sessions, 1);
  EXPECT_EQ(c.has_value_area, 1u);
  EXPECT_EQ(out.header.flags & (kHeaderComplete | kHeaderFilling), 0);  // one session: no flag

  need.column.scope = ProfileScope::SessionsBack;
  need.column.count = 3;  // three asked, two held
  volume_profile_build(st, &agg, need, VolumeInputs{4}, out);
  EXPECT_EQ(out.column.sessions, 2);
  EXPECT_EQ(out.column.rows[0].cell.buy_volume, 5);  // day 0's trade joins row 100
  EXPECT_EQ(out.column.totals.buy_volume, 18);
  EXPECT_EQ(out.header.flags & (kHeaderComplete | kHeaderFilling), kHeaderFilling);

  // Complete once it holds the sessions asked for, or once every session that can come came.
  struct Flags {
    uint16_t count;
    bool loading, complete;
    uint16_t want;
  };
  for (const Flags f : {Flags{2, false, false, kHeaderComplete}, Flags{1, true, false, kHeaderComplete},
                        Flags{3, false, true, kHeaderComplete}, Flags{3, true, true, kHeaderFilling},
                        Flags{3, true, false, kHeaderFilling}}) {
    agg.set_loading(f.loading);
    agg.set_complete(f.complete);
    need.column.count = f.count;
    volume_profile_build(st, &agg, need, VolumeInputs{4}, out);
    EXPECT_EQ(out.header.flags & (kHeaderComplete | kHeaderFilling), f.want) << f.count << f.loading << f.complete;
  }
  agg.set_loading(false);
  agg.set_complete(false);
  need.column.count = 3;

  volume_profile_build(st, nullptr, need, VolumeInputs{4}, out);
  EXPECT_EQ(out.header.flags & (kHeaderComplete | kHeaderFilling), 0);  // no profile: no flag
  EXPECT_TRUE(out.column.rows.empty());
  EXPECT_EQ(out.column.poc.present, 0u);
  EXPECT_EQ(out.column.highest_price, -1);
}

// Per price: (buyer-initiated, seller-initiated) volume, summed plainly.
using PlainProfile = std::map<int64_t, std::pair<int64_t, int64_t>>;

struct Trade {
  int64_t time, price, qty;
  uint8_t side;
};

void expect_column(const ProfileColumn& c, const PlainProfile& want, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(c.rows.size(), want.size());
  size_t i = 0;
  int64_t best = -1, poc = 0;
  for (const auto& [price, v] : want) {
    EXPECT_EQ(c.rows[i].price, price);
    EXPECT_EQ(c.rows[i].cell.buy_volume, v.first);
    EXPECT_EQ(c.rows[i].cell.sell_volume, v.second);
    if (v.first + v.second > best) best = v.first + v.second, poc = price;
    ++i;
  }
  if (want.empty()) {
    EXPECT_EQ(c.poc.present, 0u);
  } else {
    EXPECT_EQ(c.poc.present, 1u);
    EXPECT_EQ(c.poc.price, poc);
  }
}

void add(PlainProfile& p, const Trade& t) {
  (t.side == 1 ? p[t.price].first : p[t.price].second) += t.qty;
}

// A session roll makes the new session current before its first trade: the
// session column empties and the ended session is kept, also one that saw no
// trade (an empty session).
TEST(VolumeProfileView, SessionRollStartsTheNewSessionBeforeItsTrades) {
  VolumeAggregate agg(core::SessionSpec{});  // whole UTC days
  agg.keep(3);
  agg.on_session_roll(0, 0, kDay);  // nothing held yet: the first trade starts the list
  EXPECT_EQ(agg.held(), 0u);
  agg.on_session_trade(10, 100, 5, 1);
  agg.on_session_roll(1, kDay, 2 * kDay);
  agg.on_session_trade(kDay + 10, 101, 2, 2);
  agg.on_session_roll(2, 2 * kDay, 3 * kDay);
  ASSERT_EQ(agg.held(), 3u);
  EXPECT_EQ(agg.day(0), 2);
  EXPECT_TRUE(agg.session(0).totals.empty());
  EXPECT_EQ(agg.session(1).totals.sell_volume, 2);
  VolumeProfileNeed need;
  need.column.scope = ProfileScope::Session;
  VolumeState st;
  VolumeProfileSnapshot out;
  volume_profile_build(st, &agg, need, VolumeInputs{4}, out);
  EXPECT_TRUE(out.column.rows.empty());
  agg.on_session_roll(2, 2 * kDay, 3 * kDay);  // the same day again: nothing moves
  agg.on_session_roll(3, 3 * kDay, 4 * kDay);  // a quiet session is kept, empty
  ASSERT_EQ(agg.held(), 3u);
  EXPECT_EQ(agg.day(0), 3);
  EXPECT_EQ(agg.day(1), 2);
  EXPECT_TRUE(agg.session(1).totals.empty());
  EXPECT_EQ(agg.day(2), 1);
}

TEST(VolumeProfileView, PerSessionColumnsShowOneSessionEach) {
  VolumeAggregate agg(core::SessionSpec{});
  agg.keep(4);
  std::vector<PlainProfile> days(3);  // oldest first
  std::mt19937_64 rng(7);
  for (int d = 0; d < 3; ++d)
    for (int k = 0; k < 40; ++k) {
      // Distinct volumes per price keep the point of control unambiguous.
      const Trade t{d * kDay + k * 1'000, 100 + static_cast<int64_t>(rng() % 12), 1 + k, uint8_t(1 + rng() % 2)};
      agg.on_session_trade(t.time, t.price, t.qty, t.side);
      add(days[static_cast<size_t>(d)], t);
    }
  VolumeState st;
  ProfileColumnRequest r;
  r.scope = ProfileScope::PerSession;
  for (size_t i = 0; i < 3; ++i) {
    ProfileColumn c;
    EXPECT_EQ(volume_column_build(st, &agg, r, 1, 70, c, i), 0);
    expect_column(c, days[2 - i], "session back");
  }
  ProfileColumn c;
  EXPECT_EQ(volume_column_build(st, &agg, r, 1, 70, c, 3), kHeaderPartial);  // not held
  EXPECT_TRUE(c.rows.empty());
}

// A tick series of 3 trades per bar and the order-flow tape, fed the same trades.
struct RangeFixture {
  SeriesSlot slot;
  flow::InstrumentFlow flow = flow::instrument_flow_new(flow::FlowConfig{});
  std::vector<Trade> trades;

  RangeFixture() {
    BarSpec spec;
    spec.kind = 1;
    spec.param = 3;
    slot = *series_slot_new(spec, bars::utc_day_calendar(), 256, 1'024);
    std::mt19937_64 rng(11);
    for (int64_t k = 0; k < 60; ++k) {
      const Trade t{1'000 + k * 10, 200 + static_cast<int64_t>(rng() % 9), 1 + k, uint8_t(1 + rng() % 2)};
      series_apply_trade(slot, t.time, t.price, t.qty, t.side);
      flow::tape_append(flow.tape, test::flow_trade(t.time, t.price, t.qty, t.side), 0);
      trades.push_back(t);
    }
  }
};

TEST(VolumeProfileView, VisibleRangeAndSinceTimeColumnsOverTheSeries) {
  RangeFixture f;
  ASSERT_EQ(f.slot.series.bars.size(), 20u);
  VolumeState st;
  ChartNeed need;
  need.ticks_per_row = 1;
  ProfileColumnRequest r;
  ProfileColumn c;

  r.scope = ProfileScope::VisibleRange;
  need.has_visible = 1;
  for (uint8_t ids : {uint8_t{1}, uint8_t{0}}) {
    need.ids = ids;
    const uint64_t off = ids ? kEntryIdBase : 0;
    need.visible_first = off + 12, need.visible_last = off + 5;  // reversed on purpose
    PlainProfile want;
    for (size_t i = 15; i < 39; ++i) add(want, f.trades[i]);  // bars 5..12
    EXPECT_EQ(range_column_build(st, f.slot, &f.flow, need, r, c), 0);
    expect_column(c, want, "visible");
  }
  need.has_visible = 0;
  range_column_build(st, f.slot, &f.flow, need, r, c);
  EXPECT_TRUE(c.rows.empty());

  r.scope = ProfileScope::SinceTime;
  f.slot.backfill_stopped = 1;
  for (int64_t start : {int64_t{0}, int64_t{1'000}, int64_t{1'015}, int64_t{1'305}, int64_t{1'590}, int64_t{5'000}}) {
    r.start_ns = start;
    PlainProfile want;
    for (const Trade& t : f.trades)
      if (t.time >= start) add(want, t);
    EXPECT_EQ(range_column_build(st, f.slot, &f.flow, need, r, c), 0);
    expect_column(c, want, "since");
  }
  // Older bars may still come: a start before the session of the oldest bar opened is
  // partial; one inside that session, even before its first bar, is whole (the bars and
  // the tape hold it); while older bars are being fetched the column is loading. The
  // oldest bar opens at 1,000 in the day whose session opens at 0.
  f.slot.backfill_stopped = 0;
  ASSERT_EQ(f.slot.series.bars.front().open_time, 1'000);
  struct Case {
    int64_t start;
    uint8_t pending;
    uint16_t flags;
  };
  for (const Case& k : {Case{-1, 0, kHeaderPartial}, Case{-86'400'000'000'000, 0, kHeaderPartial}, Case{0, 0, 0},
                        Case{500, 0, 0}, Case{999, 0, 0}, Case{1'000, 0, 0}, Case{1'300, 0, 0},
                        Case{500, 1, kHeaderLoading}, Case{-1, 1, kHeaderLoading}}) {
    f.slot.backfill_pending = k.pending;
    r.start_ns = k.start;
    EXPECT_EQ(range_column_build(st, f.slot, &f.flow, need, r, c), k.flags) << k.start << " " << int(k.pending);
  }
}

auto cell_fields(const bars::FootprintCell& c) {
  return std::tuple(c.sell_volume, c.buy_volume, c.largest, c.last_size, c.last_time, c.trades, c.last_side);
}

void expect_same_column(const ProfileColumn& a, const ProfileColumn& b) {
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (size_t i = 0; i < a.rows.size(); ++i) {
    ASSERT_EQ(a.rows[i].price, b.rows[i].price);
    EXPECT_EQ(cell_fields(a.rows[i].cell), cell_fields(b.rows[i].cell)) << a.rows[i].price;
  }
  auto summary = [](const ProfileColumn& c) {
    return std::tuple(c.poc.present, c.poc.price, c.has_value_area, c.va_low, c.va_high, c.lowest_price,
                      c.highest_price, cell_fields(c.totals));
  };
  EXPECT_EQ(summary(a), summary(b));
}

// Range columns and since-a-time views kept between publishes equal the same
// columns built from scratch, publish after publish, through new bars, far
// prices, equal trade times, a trimmed series, a new tape session and a reset.
TEST(VolumeProfileView, KeptRangeColumnsEqualBuildsFromScratch) {
  BarSpec spec;
  spec.kind = 0;
  spec.param = 60;
  SeriesSlot slot = *series_slot_new(spec, bars::utc_day_calendar(), 256, 1'024);
  flow::InstrumentFlow flow = flow::instrument_flow_new(flow::FlowConfig{});
  constexpr int64_t kSec = 1'000'000'000;
  const int64_t t0 = 1'000 * kDay;

  ChartNeed chart;
  chart.ticks_per_row = 2;
  chart.ids = 1;
  struct Column {
    ProfileColumnRequest request;
    uint8_t visible_from;  // VisibleRange: bars back from the newest the range starts
  };
  std::vector<Column> columns;
  for (int64_t start : {t0 - 10 * kSec, t0 + 150 * kSec, t0 + 400 * kSec, t0 + 10'000 * kSec}) {
    ProfileColumnRequest r;
    r.scope = ProfileScope::SinceTime;
    r.start_ns = start;
    columns.push_back({r, 0});
  }
  for (uint8_t back : {uint8_t{0}, uint8_t{1}, uint8_t{3}}) {
    ProfileColumnRequest r;
    r.scope = ProfileScope::VisibleRange;
    columns.push_back({r, back});
  }
  std::vector<RangeCache> caches(columns.size());
  VolumeState kept, fresh;
  VolumeProfileNeed since;
  since.column.scope = ProfileScope::SinceTime;
  since.column.start_ns = t0 + 90 * kSec;
  since.ticks_per_row = 3;
  VolumeState kept_view, fresh_view;
  VolumeProfileSnapshot kept_out, fresh_out;

  std::mt19937_64 rng(5);
  uint64_t resets = 0;
  int64_t t = t0;
  for (int k = 0; k < 900; ++k) {
    if (rng() % 3 != 0) t += static_cast<int64_t>(rng() % (4 * kSec));  // equal times now and then
    const int64_t price =
        rng() % 23 == 0 ? 3'000'000 + static_cast<int64_t>(rng() % 5) : 500 + static_cast<int64_t>(rng() % 17) - 8;
    const int64_t qty = 1 + static_cast<int64_t>(rng() % 9);
    const auto side = static_cast<uint8_t>(1 + rng() % 2);
    series_apply_trade(slot, t, price, qty, side);
    flow::tape_append(flow.tape, test::flow_trade(t, price, qty, side), 0);
    if (k == 300) series_slot_trim_front(slot, 2);
    if (k == 500) flow::flow_roll(flow, flow.level.session + 1);  // the tape becomes the previous one
    if (k == 700) {  // the instrument was reset: series and tapes start over
      slot = *series_slot_new(spec, bars::utc_day_calendar(), 256, 1'024);
      flow::flow_reset(flow, 0);
      ++resets;
    }
    if (k % 7 != 0 && k < 880) continue;  // publishes now and then, every trade at the end
    SCOPED_TRACE(k);
    const uint64_t n = slot.series.bars.size();
    for (size_t i = 0; i < columns.size(); ++i) {
      ChartNeed need = chart;
      if (columns[i].request.scope == ProfileScope::VisibleRange && n > 0) {
        need.has_visible = 1;
        const uint64_t newest = slot.first_bar_no + n - 1;
        need.visible_last = kEntryIdBase + newest;
        need.visible_first = kEntryIdBase + (newest >= columns[i].visible_from ? newest - columns[i].visible_from : 0);
      }
      ProfileColumn a, b;
      const uint16_t fa = range_column_build(kept, slot, &flow, need, columns[i].request, a, &caches[i], resets);
      const uint16_t fb = range_column_build(fresh, slot, &flow, need, columns[i].request, b);
      EXPECT_EQ(fa, fb);
      expect_same_column(a, b);
    }
    VolumeInputs in{4, t, &flow};
    in.resets = resets;
    volume_profile_build(kept_view, nullptr, since, in, kept_out);
    in.cached = false;
    volume_profile_build(fresh_view, nullptr, since, in, fresh_out);
    expect_same_column(kept_out.column, fresh_out.column);
    EXPECT_EQ(kept_out.developing_poc.size(), fresh_out.developing_poc.size());
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(slot.series.bars.size(), 3u);
  // Kept, not rebuilt: a start in the past only when its bars moved, the
  // since-a-time view only at the session change and the reset.
  EXPECT_LE(caches[0].rebuilds, 6u);
  EXPECT_LE(kept_view.range_caches[0].rebuilds, 4u);
}

// A visible-range column kept between publishes lists the rows of its bars'
// cells added afresh, over many moves of the range: small steps forward at the
// newest bar, jumps, steps back, with trades coming now and then. A step
// forward of at most 32 bars at the newest bar with no trade since is taken by
// removing the bars that left, and only then.
TEST(VolumeProfileView, VisibleRangeColumnFollowsItsBarsAndRollsForward) {
  BarSpec spec;
  spec.kind = 0;
  spec.param = 60;
  SeriesSlot slot = *series_slot_new(spec, bars::utc_day_calendar(), 1'024, 8'192);
  constexpr int64_t kSec = 1'000'000'000;
  std::mt19937_64 rng(11);
  int64_t t = 1'000 * kDay;
  auto trade = [&] {
    t += static_cast<int64_t>(rng() % (40 * kSec));
    const int64_t price =
        rng() % 31 == 0 ? 1'500 + static_cast<int64_t>(rng() % 3) : 900 + static_cast<int64_t>(rng() % 41) - 20;
    series_apply_trade(slot, t, price, 1 + static_cast<int64_t>(rng() % 9), static_cast<uint8_t>(1 + rng() % 2));
  };
  while (slot.series.bars.size() < 400) trade();

  ChartNeed need;
  need.ticks_per_row = 2;
  need.ids = 1;
  need.has_visible = 1;
  ProfileColumnRequest request;
  request.scope = ProfileScope::VisibleRange;
  RangeCache cache;
  VolumeState kept, fresh;
  uint64_t first = 0, last = 0;  // the range shown, absolute
  bool at_newest = false, traded = false;
  uint64_t rolls_expected = 0;
  for (int k = 0; k < 600; ++k) {
    SCOPED_TRACE(k);
    const uint64_t n = slot.series.bars.size(), newest = n - 1;
    const uint64_t old_first = first, old_last = std::min(last, newest);
    switch (rng() % 5) {
      case 0:
      case 1: {  // a step forward ending at the newest bar
        const uint64_t step = 1 + rng() % (rng() % 4 == 0 ? 40 : 32);
        first = std::min(first + step, newest);
        last = newest + rng() % 3;
        break;
      }
      case 2:  // a step back
        first = first > 0 ? first - 1 : 0;
        break;
      default: {  // anywhere, short or long
        first = rng() % n;
        last = first + rng() % (rng() % 2 == 0 ? 24 : 200);
      }
    }
    need.visible_first = kEntryIdBase + first;
    need.visible_last = kEntryIdBase + last;
    const bool rolls = at_newest && !traded && first > old_first && first - old_first <= 32 &&
                       first <= old_last && last >= newest;
    rolls_expected += rolls ? 1 : 0;
    ProfileColumn a, b;
    range_column_build(kept, slot, nullptr, need, request, a, &cache);
    range_column_build(fresh, slot, nullptr, need, request, b);
    expect_same_column(a, b);
    ASSERT_TRUE(cache.bars_range.has_value());
    EXPECT_EQ(cache.bars_range->rolls, rolls_expected);
    if (HasFatalFailure()) return;
    at_newest = std::max(first, last) >= newest;
    traded = rng() % 4 == 0;
    if (traded)
      for (uint64_t i = rng() % 5 + 1; i > 0; --i) trade();
  }
  EXPECT_GT(rolls_expected, 40u);
  // Whole blocks of 16 bars were cached and merged on ranges met again.
  EXPECT_FALSE(cache.bars_range->blocks.empty());
}

TEST(VolumeProfileView, SinceTimeViewKeepsDevelopingPocAndValueArea) {
  flow::InstrumentFlow flow = flow::instrument_flow_new(flow::FlowConfig{});
  VolumeProfileNeed need;
  need.column.scope = ProfileScope::SinceTime;
  need.column.start_ns = 100;
  VolumeState st;
  VolumeProfileSnapshot out;
  std::vector<DevelopingPoc> want_poc;
  PlainProfile plain;
  const Trade trades[] = {{50, 90, 100, 1}, {100, 10, 5, 1},  {110, 11, 7, 2},
                          {120, 10, 4, 1},  {130, 12, 30, 1}, {140, 10, 1, 2}};
  for (const Trade& t : trades) {
    flow::tape_append(flow.tape, test::flow_trade(t.time, t.price, t.qty, t.side), 0);
    if (t.time >= need.column.start_ns) add(plain, t);
    volume_profile_build(st, nullptr, need, VolumeInputs{4, t.time, &flow}, out);
    expect_column(out.column, plain, "since view");
    if (!plain.empty()) {
      int64_t best = -1, poc = 0;
      for (const auto& [price, v] : plain)
        if (v.first + v.second > best) best = v.first + v.second, poc = price;
      if (want_poc.empty() || want_poc.back().price != poc) want_poc.push_back({t.time, poc});
    }
  }
  ASSERT_EQ(out.developing_poc.size(), want_poc.size());
  for (size_t i = 0; i < want_poc.size(); ++i) {
    EXPECT_EQ(out.developing_poc[i].time_ns, want_poc[i].time_ns);
    EXPECT_EQ(out.developing_poc[i].price, want_poc[i].price);
  }
  EXPECT_EQ(want_poc.size(), 4u);  // 10, 11 (7 > 5), 10 again (9), then 12
  ASSERT_FALSE(out.developing_va.empty());
  for (size_t i = 1; i < out.developing_va.size(); ++i) {
    EXPECT_LT(out.developing_va[i - 1].time_ns, out.developing_va[i].time_ns);
    EXPECT_TRUE(out.developing_va[i - 1].low != out.developing_va[i].low ||
                out.developing_va[i - 1].high != out.developing_va[i].high);
  }
}

TEST(VolumeProfileView, SinceTimeSessionCountCountsTradingDays) {
  core::SessionSpec weekdays;
  weekdays.days = 0x1f;  // Monday to Friday
  // Day 0 (1970-01-01) is a Thursday.
  struct Case {
    const core::SessionSpec spec;
    int64_t from_day, to_day;
    uint16_t want;
  };
  for (const Case& c : {Case{core::SessionSpec{}, 0, 0, 1}, Case{core::SessionSpec{}, 0, 9, 10},
                        Case{weekdays, 0, 9, 8},  // Thu..Sat of the next week: two weekends out
                        Case{weekdays, 2, 3, 1},  // Saturday and Sunday: none, shown as 1
                        Case{weekdays, 5, 4, 1}, Case{core::SessionSpec{}, -20'000, 50'000, 65'535}}) {
    EXPECT_EQ(session_days_between(c.spec, c.from_day * kDay + 5, c.to_day * kDay + 7), c.want)
        << c.from_day << ".." << c.to_day;
  }
}

}  // namespace
}  // namespace qx::engine
