// Bar series: every bar type's rules, session alignment, and the price cells
// of each bar checked against a plain per-bar map built from the same trades.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "bars/footprint.hpp"
#include "bars/series.hpp"
#include "bars/session_calendar.hpp"
#include "bars/tests/pool_thread.hpp"

namespace qx::bars {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMin = 60 * kSec;
constexpr int64_t kDay = 86'400 * kSec;

// Sessions open..close (minutes of the UTC day), closed on no day.
class Hours final : public SessionCalendar {
 public:
  Hours(int64_t open_min, int64_t close_min) : open_(open_min * kMin), close_(close_min * kMin) {}
  int64_t day_index(int64_t t) const override {
    int64_t d = t >= 0 ? t / kDay : -((-t + kDay - 1) / kDay);
    return t >= d * kDay + close_ ? d + 1 : d;
  }
  SessionBounds bounds_for_day(int64_t day) const override { return {day * kDay + open_, day * kDay + close_}; }

 private:
  int64_t open_, close_;
};

BarSeries make(BarType t, const SessionCalendar& cal = utc_day_calendar()) {
  auto s = series_new_from_bar_spec(t, cal, 16, 64);
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

int64_t hm(int h, int m, int sec = 0) {
  return 20'000 * kDay + h * 3600 * kSec + m * kMin + sec * kSec;
}

TEST(BarType, InvalidSpecsAreRefusedWithTheirText) {
  struct Case {
    BarType t;
    bool ok;
  } cases[] = {
      {{0, 0, 0}, false},         {{0, 60, 0}, true},         {{1, 0, 0}, false}, {{1, 3, 0}, true},
      {{2, 0, 0}, false},         {{2, 0, -5}, false},        {{2, 0, 10}, true}, {{3, 0, 0}, false},
      {{4, 0, 0}, true},          {{4, 2'097'152, 0}, false}, {{5, 0, 0}, false}, {{5, 2'097'151, 0}, true},
      {{6, 2'097'152, 0}, false}, {{7, 10, 0}, false},        {{7, 10, 3}, true}, {{7, 1'000'000, 3}, false},
      {{8, 0, 0}, false},         {{9, 0, 0}, false},         {{9, 0, 1}, true},  {{10, 1, 1}, false},
  };
  for (const Case& c : cases) {
    auto s = series_new_from_bar_spec(c.t, utc_day_calendar(), 4, 4);
    EXPECT_EQ(s.has_value(), c.ok) << bar_type_text(c.t);
    if (!s) {
      EXPECT_EQ(bars_error_text(s.error()), "invalid bar spec");
    }
  }
  EXPECT_EQ(bar_type_text({0, 60, 0}), "time:60");
  EXPECT_EQ(bar_type_text({7, 10, 3}), "pnf:10:3");
  EXPECT_EQ(bar_type_text({2, 0, 250}), "volume:250");
}

// A new series takes its first storage from the heap and announces nothing to the
// thread's pool: a subscription that never outgrows it costs the pool nothing.
TEST(BarType, FirstStorageComesFromTheHeapWithoutReservations) {
  test::on_pool_thread([](core::BufferPool& pool) {
    const uint64_t misses = pool.stats().misses;
    auto s = series_new_from_bar_spec(BarType{0, 60, 0}, utc_day_calendar(), 4'096, 262'144);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(pool.stats().misses, misses);
    EXPECT_EQ(test::pool_announced(pool), 0u);
    EXPECT_EQ(s->bars.capacity(), 4'096u);
    EXPECT_EQ(s->windows.capacity(), 4'096u);
    EXPECT_EQ(s->stamps.capacity(), 4'096u);
    EXPECT_EQ(s->bricks.capacity(), 4'096u);
    EXPECT_EQ(s->cells.capacity(), 262'144u);
    EXPECT_EQ(s->sparse.capacity(), 0u);
    EXPECT_EQ(s->sparse_owner.capacity(), 0u);
    // The first bars fit the storage it was given, and the cells keep all of it.
    for (int64_t m = 0; m < 3; ++m) bar_series_apply_trade(*s, 20'000 * kDay + m * 60 * kSec + kSec, 100 + m, 5, 1);
    ASSERT_EQ(s->bars.size(), 3u);
    EXPECT_EQ(s->bars.capacity(), 4'096u);
    EXPECT_EQ(s->cells.capacity(), 262'144u);
    EXPECT_EQ(pool.stats().misses, misses);
  });
}

// Removing the oldest bars withdraws every reservation the series announced,
// the cells' next block among them.
TEST(Trim, WithdrawsEveryReservation) {
  test::on_pool_thread([](core::BufferPool& pool) {
    auto s = series_new_from_bar_spec(BarType{1, 1, 0}, utc_day_calendar(), 4, 4);
    ASSERT_TRUE(s.has_value());
    for (int64_t i = 0; i < 8; ++i) bar_series_apply_trade(*s, i + 1, 100 + 3 * i, 1, 1);
    ASSERT_GT(test::pool_announced(pool), 0u);
    EXPECT_EQ(series_trim_front(*s, 5), 5u);
    EXPECT_EQ(test::pool_announced(pool), 0u);
    EXPECT_EQ(s->cells[s->windows[0].first_cell].buy_volume, 1);
  });
}

// The cells' first block, given without an announcement, announces the next
// block once half of it is used, and so does the block left after a trim: the
// growth that fills it then finds a ready buffer.
TEST(Cells, AnnounceTheNextBlockOnceHalfFull) {
  test::on_pool_thread([](core::BufferPool& pool) {
    // One-second bars at one price: every trade opens a bar of one cell, and the
    // bar arrays (room for 4,096) stay far below half full.
    auto s = series_new_from_bar_spec(BarType{1, 1, 0}, utc_day_calendar(), 4'096, 8);
    ASSERT_TRUE(s.has_value());
    int64_t t = 0;
    auto trades = [&](int n) {
      for (int i = 0; i < n; ++i) bar_series_apply_trade(*s, ++t, 100, 1, 1);
    };
    trades(3);
    EXPECT_EQ(test::pool_announced(pool), 0u);
    trades(1);
    ASSERT_EQ(s->cells.size(), 4u);
    EXPECT_EQ(test::pool_announced(pool), 1u);
    trades(6);  // past the first block: the next block (16 cells) holds cells 8 and 9
    ASSERT_EQ(s->cells.size(), 10u);
    EXPECT_EQ(series_trim_front(*s, 6), 6u);
    EXPECT_EQ(test::pool_announced(pool), 0u);
    trades(5);  // 7 of the block's 16 cells
    EXPECT_EQ(test::pool_announced(pool), 0u);
    trades(1);
    EXPECT_EQ(test::pool_announced(pool), 1u);
  });
}

TEST(TimeBars, AlignToSessionStartAndStampScheduledEnd) {
  Hours cal(9 * 60 + 30, 16 * 60);
  BarSeries s = make({0, 60, 0}, cal);
  auto r = bar_series_apply_trade(s, hm(9, 31, 10), 100, 1, 1);
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(s.bars[0].open_time, hm(9, 31));
  r = bar_series_apply_trade(s, hm(9, 33, 5), 101, 1, 2);
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(r.current, 1u);
  EXPECT_EQ(s.bars[0].end_time, hm(9, 32));
  EXPECT_EQ(s.bars[0].forming, 0);
  EXPECT_EQ(s.bars[1].open_time, hm(9, 33));
  EXPECT_EQ(s.bars[1].forming, 1);
  // A bar open at the session end is closed by the next session's first event.
  bar_series_apply_trade(s, hm(15, 59, 30), 102, 1, 1);
  bar_series_apply_trade(s, hm(15, 59, 30) + kDay, 103, 1, 1);
  ASSERT_EQ(s.bars.size(), 4u);
  EXPECT_EQ(s.bars[2].end_time, hm(16, 0));
  EXPECT_EQ(s.bars[3].open_time, hm(15, 59) + kDay);
  EXPECT_EQ(s.stamps[3].session_day, s.stamps[2].session_day + 1);
  EXPECT_EQ(series_count_sessions(s.stamps.data(), s.bars.size(), 0, 3), 2);
  EXPECT_EQ(series_count_sessions(s.stamps.data(), s.bars.size(), 0, 2), 1);
  EXPECT_EQ(series_count_sessions(s.stamps.data(), s.bars.size(), 3, 2), 0);
}

TEST(TimeBars, SecondBarsAlignToTheEpochButNotBeforeTheSession) {
  Hours cal(9 * 60 + 30, 16 * 60);
  BarSeries s = make({8, 7, 0}, cal);
  const int64_t start = hm(9, 30);
  bar_series_apply_trade(s, start + 2 * kSec, 100, 1, 1);
  const int64_t b = (start + 2 * kSec) / (7 * kSec) * (7 * kSec);
  EXPECT_EQ(s.bars[0].open_time, std::max(b, start));
  EXPECT_GE(s.bars[0].open_time, start);
  bar_series_apply_trade(s, start + 100 * kSec, 100, 1, 1);
  EXPECT_EQ(s.bars[1].open_time % (7 * kSec), 0);
  EXPECT_EQ(s.bars[0].end_time, b + 7 * kSec);
}

TEST(TimeBars, InstrumentSessionHoursDriveTheBuckets) {
  core::SessionSpec spec;  // UTC, open 00:00, close 24:00: a session per UTC day
  SessionSpecCalendar cal(spec);
  BarSeries s = make({0, 60, 0}, cal);
  bar_series_apply_trade(s, hm(10, 0, 30), 100, 1, 1);
  EXPECT_EQ(s.bars[0].open_time, hm(10, 0));
  EXPECT_EQ(s.session_start, hm(0, 0));
  EXPECT_EQ(s.session_end, hm(0, 0) + kDay);
}

TEST(TimeBars, NewYorkSessionFromNineThirty) {
  core::SessionSpec ny;
  ny.tz = core::ZoneKind::NewYork;
  ny.open = 9 * 60 + 30;
  ny.close = 16 * 60;
  SessionSpecCalendar cal(ny);
  BarSeries s = make({0, 60, 0}, cal);
  const SessionBounds b = cal.bounds_for_day(20'000);
  bar_series_apply_trade(s, b.start + 70 * kSec, 100, 1, 1);   // 09:31:10
  EXPECT_EQ(s.bars[0].open_time, b.start + kMin);              // 09:31:00
  bar_series_apply_trade(s, b.start + 185 * kSec, 100, 1, 1);  // 09:33:05
  EXPECT_EQ(s.bars[0].end_time, b.start + 2 * kMin);
  EXPECT_EQ(s.bars[1].open_time, b.start + 3 * kMin);
  EXPECT_EQ(s.session_day, 20'000);
}

TEST(CountBars, TickAndDeltaClose) {
  BarSeries s = make({1, 3, 0});
  bool opened[4];
  for (int i = 0; i < 4; ++i) opened[i] = bar_series_apply_trade(s, i, 100, 1, 1).opened;
  EXPECT_TRUE(opened[0]);
  EXPECT_FALSE(opened[2]);
  EXPECT_TRUE(opened[3]);
  EXPECT_EQ(s.bars[0].trades, 3u);
  EXPECT_EQ(s.bars[0].forming, 0);
  BarSeries d = make({3, 0, 5});
  bar_series_apply_trade(d, 1, 100, 3, 2);
  bar_series_apply_trade(d, 2, 100, 2, 2);  // delta -5 closes
  EXPECT_EQ(d.bar_open, 0);
  EXPECT_EQ(d.bars[0].delta, -5);
  EXPECT_EQ(d.bars[0].delta_low, -5);
}

TEST(VolumeBars, OneTradeFillsSeveralBarsWithSpill) {
  BarSeries s = make({2, 0, 10});
  auto r = bar_series_apply_trade(s, 5, 100, 25, 1);
  EXPECT_TRUE(r.opened);
  ASSERT_EQ(s.bars.size(), 3u);
  EXPECT_EQ(r.current, 2u);
  const int64_t vols[] = {10, 10, 5};
  const int64_t spill[] = {15, 5, 0};
  const uint32_t trades[] = {1, 0, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.bars[i].volume, vols[i]);
    EXPECT_EQ(s.stamps[i].spill, spill[i]);
    EXPECT_EQ(s.bars[i].trades, trades[i]);
    const FootprintCell& c = s.cells[s.windows[i].first_cell];
    EXPECT_EQ(c.buy_volume, vols[i]);
    EXPECT_EQ(c.trades, trades[i]);
  }
  EXPECT_EQ(s.cells[s.windows[0].first_cell].largest, 25);
  EXPECT_EQ(s.bars[2].forming, 1);
  EXPECT_EQ(s.bars[0].forming, 0);
  EXPECT_EQ(s.cum_delta, 25);
}

TEST(RangeBars, ZeroRangeHoldsOnePrice) {
  BarSeries s = make({4, 0, 0});
  EXPECT_TRUE(bar_series_apply_trade(s, 1, 100, 1, 1).opened);
  EXPECT_FALSE(bar_series_apply_trade(s, 2, 100, 1, 1).opened);
  EXPECT_TRUE(bar_series_apply_trade(s, 3, 101, 1, 1).opened);
  BarSeries r = make({4, 5, 0});
  for (int64_t p : {100, 103, 105, 101, 106}) bar_series_apply_trade(r, 1, p, 1, 1);
  ASSERT_EQ(r.bars.size(), 2u);
  EXPECT_EQ(r.bars[0].high - r.bars[0].low, 5);
}

TEST(Renko, ReversalNeedsTwoBricks) {
  BarSeries s = make({5, 10, 0});
  bar_series_apply_trade(s, 1, 100, 1, 1);
  bar_series_apply_trade(s, 2, 109, 1, 1);
  EXPECT_EQ(s.bar_open, 1);
  bar_series_apply_trade(s, 3, 110, 1, 1);
  EXPECT_EQ(s.bar_open, 0);
  EXPECT_EQ(s.bricks[0].done, 1u);
  EXPECT_EQ(s.bricks[0].from, 100);
  EXPECT_EQ(s.bricks[0].to, 110);
  EXPECT_EQ(s.direction, 1);
  bar_series_apply_trade(s, 4, 101, 1, 1);
  EXPECT_EQ(s.bar_open, 1);
  bar_series_apply_trade(s, 5, 90, 1, 1);
  EXPECT_EQ(s.bar_open, 0);
  EXPECT_EQ(s.bricks[1].from, 110);
  EXPECT_EQ(s.bricks[1].to, 90);
  EXPECT_EQ(s.direction, -1);
  // A jump of several bricks lands on the highest boundary not above the price.
  bar_series_apply_trade(s, 6, 127, 1, 1);  // up threshold r + 2m = 110
  EXPECT_EQ(s.brick_ref, 120);
}

TEST(Kagi, DirectionFromLowOrHighThenReversal) {
  BarSeries s = make({6, 5, 0});
  bar_series_apply_trade(s, 1, 100, 1, 1);
  bar_series_apply_trade(s, 2, 103, 1, 1);
  EXPECT_EQ(s.direction, 0);
  bar_series_apply_trade(s, 3, 105, 1, 1);  // 5 above the low
  EXPECT_EQ(s.direction, 1);
  bar_series_apply_trade(s, 4, 112, 1, 1);
  EXPECT_EQ(s.brick_ref, 112);
  bar_series_apply_trade(s, 5, 108, 1, 1);  // not 5 against the extreme yet
  EXPECT_EQ(s.bars.size(), 1u);
  auto r = bar_series_apply_trade(s, 6, 107, 1, 1);
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(s.bricks[0].done, 1u);
  EXPECT_EQ(s.bricks[0].from, 100);
  EXPECT_EQ(s.bricks[0].to, 112);
  EXPECT_EQ(s.direction, -1);
  EXPECT_EQ(s.bars[0].end_time, 5);  // a reversal does not stamp a scheduled end
}

TEST(PointAndFigure, ReversalByBoxes) {
  BarSeries s = make({7, 10, 3});  // reversal distance 30
  bar_series_apply_trade(s, 1, 100, 1, 1);
  bar_series_apply_trade(s, 2, 131, 1, 1);
  EXPECT_EQ(s.direction, 1);
  bar_series_apply_trade(s, 3, 145, 1, 1);
  bar_series_apply_trade(s, 4, 111, 1, 1);  // floor box 140 - 30 = 110 < 111
  EXPECT_EQ(s.bars.size(), 1u);
  bar_series_apply_trade(s, 5, 110, 1, 1);
  ASSERT_EQ(s.bars.size(), 2u);
  EXPECT_EQ(s.bricks[0].from, 100);
  EXPECT_EQ(s.bricks[0].to, 140);
  EXPECT_EQ(s.direction, -1);
}

// Columns after a reversal start one box beyond the column they turned from and run in
// the order they grew (a falling column from its top box down), so a 3-box reversal
// gives a column of at least 3 boxes beside its neighbour's end.
TEST(PointAndFigure, AColumnAfterAReversalStartsOneBoxOff) {
  BarSeries s = make({7, 10, 3});  // reversal distance 30
  for (int64_t p : {100, 131, 145, 110, 95, 129, 130, 162, 131, 130, 104}) bar_series_apply_trade(s, 1, p, 1, 1);
  ASSERT_EQ(s.bars.size(), 4u);
  const struct { int64_t from, to; } want[] = {{100, 140}, {130, 100}, {110, 160}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.bricks[i].done, 1u);
    EXPECT_EQ(s.bricks[i].from, want[i].from);
    EXPECT_EQ(s.bricks[i].to, want[i].to);
  }
  EXPECT_EQ(s.bricks[3].done, 0u);  // the forming column
  EXPECT_EQ(s.direction, -1);
}

TEST(Quantities, NegativeQuantityLowersVolumeUnlessClamped) {
  BarSeries e = make({1, 10, 0});
  bar_series_apply_trade(e, 1, 100, 5, 1);
  bar_series_apply_trade(e, 2, 100, -2, 1);
  EXPECT_EQ(e.bars[0].volume, 3);
  BarSeries t = make({1, 10, 0});
  t.clamp_negative_qty = true;
  bar_series_apply_trade(t, 1, 100, 5, 1);
  bar_series_apply_trade(t, 2, 100, -2, 1);
  EXPECT_EQ(t.bars[0].volume, 5);
  EXPECT_EQ(t.bars[0].trades, 2u);
}

TEST(Cells, WindowWidensAndKeepsHeadroom) {
  BarSeries s = make({1, 1000, 0});
  bar_series_apply_trade(s, 1, 100, 1, 1);
  bar_series_apply_trade(s, 2, 103, 1, 1);
  EXPECT_EQ(s.win_rows, 4u);
  EXPECT_EQ(s.win_used, 2u);
  EXPECT_TRUE(s.cells[s.win_first + 1].empty());
  bar_series_apply_trade(s, 3, 99, 1, 1);
  EXPECT_EQ(s.win_base, 99);
  EXPECT_EQ(s.win_rows, 5u);
  EXPECT_EQ(s.win_headroom, 0u);
  EXPECT_EQ(s.win_first, 0u);
  // 40 rows, extend one down: 21 slots appended, 20 left as headroom.
  BarSeries w = make({1, 1000, 0});
  bar_series_apply_trade(w, 1, 1000, 1, 1);
  bar_series_apply_trade(w, 2, 1039, 1, 1);
  ASSERT_EQ(w.win_rows, 40u);
  bar_series_apply_trade(w, 3, 999, 1, 1);
  EXPECT_EQ(w.win_headroom, 20u);
  EXPECT_EQ(w.cells.size(), 61u);
  for (int64_t p = 998; p >= 979; --p) bar_series_apply_trade(w, 4, p, 1, 1);
  EXPECT_EQ(w.win_headroom, 0u);
  EXPECT_EQ(w.cells.size(), 61u);
  EXPECT_EQ(w.win_first, 0u);
}

TEST(Cells, FarPriceIsSparseAndClosingCompacts) {
  BarSeries s = make({1, 1000, 0});
  for (int64_t p = 100; p < 110; ++p) bar_series_apply_trade(s, p, p, 1, 1);
  bar_series_apply_trade(s, 200, 3'000'100, 4, 2);
  EXPECT_EQ(s.sparse_open, 1u);
  bar_series_apply_trade(s, 201, 3'000'100, 6, 2);
  ASSERT_EQ(s.sparse.size(), 1u);
  EXPECT_EQ(s.sparse[0].cell.sell_volume, 10);
  EXPECT_EQ(s.sparse[0].cell.trades, 2u);
  // Headroom is given back when the bar closes.
  BarSeries c = make({1, 3, 0});
  bar_series_apply_trade(c, 1, 1000, 1, 1);
  bar_series_apply_trade(c, 2, 1039, 1, 1);
  bar_series_apply_trade(c, 3, 999, 1, 1);  // closes with headroom 20
  EXPECT_EQ(c.windows[0].first_cell, 0u);
  EXPECT_EQ(c.cells.size(), 41u);
  EXPECT_EQ(c.cells[0].trades, 1u);
  bar_series_apply_trade(c, 4, 500, 1, 1);
  EXPECT_EQ(c.windows[1].first_cell, 41u);
}

TEST(Cells, ManyOutliersReplanTheWindow) {
  BarSeries s = make({1, 100'000, 0});
  bar_series_apply_trade(s, 1, 0, 1, 1);
  // 32 outliers spread over a compact far span: the window moves onto them.
  for (int i = 0; i < 32; ++i) bar_series_apply_trade(s, 2, 10'000'000 + i * 3, 1, 1);
  EXPECT_EQ(s.win_base, 10'000'000);
  EXPECT_EQ(s.win_used, 32u);
  EXPECT_EQ(s.sparse_open, 1u);  // the old price 0 is now the outlier
  EXPECT_EQ(s.rebuild_at, 32u);
  // Outliers each far from all others: the re-plan finds nothing denser.
  BarSeries t = make({1, 100'000, 0});
  bar_series_apply_trade(t, 1, 0, 1, 1);
  for (int i = 1; i <= 32; ++i) bar_series_apply_trade(t, 2, int64_t{i} * 50'000'000, 1, 1);
  EXPECT_EQ(t.sparse_open, 32u);
  EXPECT_EQ(t.rebuild_at, 64u);
  EXPECT_EQ(t.win_base, 0);
}

TEST(Cells, MergeTwoBars) {
  FootprintCell a{1, 2, 2, 2, 10, 2, 1, {}}, b{3, 0, 3, 3, 20, 1, 2, {}};
  SparseCell far{b, 5'000'000};
  BarCells x{&a, 1, 100, nullptr, 0}, y{&b, 1, 100, &far, 1};
  MergedCells m = series_merge_bar_cells(x, y);
  ASSERT_EQ(m.dense.size(), 1u);
  EXPECT_EQ(m.base_price, 100);
  EXPECT_EQ(m.dense[0].sell_volume, 4);
  EXPECT_EQ(m.dense[0].trades, 3u);
  EXPECT_EQ(m.dense[0].largest, 3);
  EXPECT_EQ(m.dense[0].last_time, 20);
  ASSERT_EQ(m.sparse.size(), 1u);
  EXPECT_EQ(m.sparse[0].price, 5'000'000);
  EXPECT_TRUE(series_merge_bar_cells({}, {}).dense.empty());
}

TEST(Trim, KeepsTwoBarsAndShiftsCells) {
  BarSeries s = make({1, 1, 0});
  bar_series_apply_trade(s, 1, 100, 1, 1);
  bar_series_apply_trade(s, 2, 100, 1, 1);
  EXPECT_EQ(series_trim_front(s, 5), 0u);
  for (int i = 0; i < 3; ++i) bar_series_apply_trade(s, 3 + i, 200 + i * 10'000'000, 1, 1);
  EXPECT_EQ(series_trim_front(s, 10), 3u);
  ASSERT_EQ(s.bars.size(), 2u);
  EXPECT_EQ(s.bars[0].index, 0u);
  EXPECT_EQ(s.bars[0].open, 10'000'200);
  EXPECT_EQ(s.windows[0].first_cell, 0u);
  EXPECT_EQ(s.cells[s.windows[1].first_cell].buy_volume, 1);
}

TEST(Lookup, BarAtOrBeforeAndFirstAtOrAfter) {
  BarSeries s = make({1, 1, 0});
  for (int64_t t : {10, 20, 30}) bar_series_apply_trade(s, t, 1, 1, 1);
  auto [found, i] = series_bar_at_or_before(s.bars.data(), 3, 25);
  EXPECT_TRUE(found);
  EXPECT_EQ(i, 1u);
  EXPECT_FALSE(series_bar_at_or_before(s.bars.data(), 3, 5).first);
  EXPECT_EQ(series_first_bar_at_or_after(s.bars.data(), 3, 25), 2u);
  EXPECT_EQ(series_first_bar_at_or_after(s.bars.data(), 3, 31), 3u);
}

// Every bar's cells (dense and sparse) must equal a plain map built from the
// trades that went into that bar; volumes and counts must add up.
TEST(CellsReference, RandomStreamsMatchPerBarMaps) {
  std::mt19937_64 rng(20261217);
  const BarType types[] = {{1, 50, 0}, {0, 1, 0}, {4, 40, 0}, {6, 30, 0}, {5, 20, 0}, {7, 5, 2}, {3, 0, 200}};
  for (int round = 0; round < 60; ++round) {
    const BarType bt = types[round % 7];
    BarSeries s = make(bt);
    std::vector<std::map<int64_t, FootprintCell>> ref;
    int64_t t = 0, mid = 1000;
    int64_t total = 0;
    // Tick and range bars are also rebuilt here from their rules: the bar each
    // trade belongs to (ref_bar) and the range bar's extremes so far.
    uint64_t ref_bar = 0;
    int64_t ref_lo = 0, ref_hi = 0;
    for (int i = 0; i < 3000; ++i) {
      t += static_cast<int64_t>(rng() % 50'000'000);
      mid += static_cast<int64_t>(rng() % 5) - 2;
      int64_t p = mid + static_cast<int64_t>(rng() % 7) - 3;
      if (rng() % 97 == 0) p = mid + static_cast<int64_t>(rng() % 2) * 2 - 1 + (rng() % 2 ? 3'000'000 : -5'000'000);
      const int64_t q = 1 + static_cast<int64_t>(rng() % 9);
      const uint8_t side = rng() % 2 ? 1 : 2;
      auto r = bar_series_apply_trade(s, t, p, q, side);
      if (bt.kind == 1) {
        ASSERT_EQ(r.current, static_cast<uint64_t>(i) / bt.param) << "tick bar of trade " << i;
      } else if (bt.kind == 4) {
        if (i == 0) {
          ref_lo = ref_hi = p;
        } else if (std::max(ref_hi, p) - std::min(ref_lo, p) > static_cast<int64_t>(bt.param)) {
          ++ref_bar;
          ref_lo = ref_hi = p;
        } else {
          ref_lo = std::min(ref_lo, p), ref_hi = std::max(ref_hi, p);
        }
        ASSERT_EQ(r.current, ref_bar) << "range bar of trade " << i;
      }
      if (ref.size() <= r.current) ref.resize(r.current + 1);
      cell_add_event(ref[r.current][p], q, t, side);
      total += q;
    }
    ASSERT_EQ(ref.size(), s.bars.size());
    int64_t vol = 0;
    for (size_t b = 0; b < s.bars.size(); ++b) {
      vol += s.bars[b].volume;
      std::map<int64_t, FootprintCell> got;
      const CellWindow& w = s.windows[b];
      for (uint32_t k = 0; k < w.rows; ++k)
        if (!s.cells[w.first_cell + k].empty()) got[w.base_price + k] = s.cells[w.first_cell + k];
      for (size_t j = 0; j < s.sparse.size(); ++j)
        if (s.sparse_owner[j] == b) {
          ASSERT_EQ(got.count(s.sparse[j].price), 0u) << "price in both places";
          got[s.sparse[j].price] = s.sparse[j].cell;
        }
      ASSERT_EQ(got.size(), ref[b].size()) << bar_type_text(bt) << " bar " << b;
      for (auto& [p, c] : ref[b]) {
        const FootprintCell& g = got[p];
        ASSERT_EQ(g.buy_volume, c.buy_volume);
        ASSERT_EQ(g.sell_volume, c.sell_volume);
        ASSERT_EQ(g.trades, c.trades);
        ASSERT_EQ(g.largest, c.largest);
        ASSERT_EQ(g.last_time, c.last_time);
      }
      if (b + 1 < s.bars.size()) {
        ASSERT_EQ(s.bars[b].forming, 0);
        ASSERT_LE(w.first_cell + w.rows, s.windows[b + 1].first_cell);
      }
    }
    EXPECT_EQ(vol, total);
    ASSERT_TRUE(std::is_sorted(s.sparse_owner.begin(), s.sparse_owner.end()));
  }
}

// The cell arena keeps a day's windows in blocks: every bar still reads exactly the
// cells its trades made, each window as one run of cells, and the memory held
// follows the cells held instead of doubling.
struct ArenaCase {
  const char* name;
  int bars;
  int trades;       // a bar
  int64_t step;     // largest price move a trade
  int64_t drift;    // added to every move
  int outlier_pct;  // trades far from the price
  uint64_t trim;    // oldest bars removed at the end
};

void expect_bars_read_their_trades(const BarSeries& s, const std::vector<std::map<int64_t, FootprintCell>>& ref,
                                   size_t from, const char* name) {
  ASSERT_EQ(s.bars.size(), ref.size() - from) << name;
  for (size_t b = 0; b < s.bars.size(); ++b) {
    const BarCells c = footprint_bar_cells(s, b);
    const CellWindow& w = s.windows[b];
    ASSERT_EQ(c.dense_count, w.rows) << name;
    ASSERT_EQ(c.base_price, w.base_price) << name;
    std::map<int64_t, FootprintCell> got;
    for (uint64_t k = 0; k < c.dense_count; ++k) {
      // The window is one run of cells: the pointer a reader gets walks the same cells.
      ASSERT_EQ(std::memcmp(&c.dense[k], &s.cells[w.first_cell + k], sizeof(FootprintCell)), 0) << name;
      if (!c.dense[k].empty()) got[c.base_price + static_cast<int64_t>(k)] = c.dense[k];
    }
    for (uint64_t k = 0; k < c.overflow_count; ++k) {
      ASSERT_EQ(got.count(c.overflow[k].price), 0u) << name;
      got[c.overflow[k].price] = c.overflow[k].cell;
    }
    const auto& want = ref[from + b];
    ASSERT_EQ(got.size(), want.size()) << name << " bar " << b;
    for (const auto& [p, x] : want) {
      const FootprintCell& g = got[p];
      ASSERT_EQ(g.buy_volume, x.buy_volume) << name << " bar " << b << " price " << p;
      ASSERT_EQ(g.sell_volume, x.sell_volume) << name;
      ASSERT_EQ(g.trades, x.trades) << name;
      ASSERT_EQ(g.largest, x.largest) << name;
      ASSERT_EQ(g.last_size, x.last_size) << name;
      ASSERT_EQ(g.last_time, x.last_time) << name;
      ASSERT_EQ(g.last_side, x.last_side) << name;
    }
    if (b + 1 < s.bars.size()) ASSERT_LE(w.first_cell + w.rows, s.windows[b + 1].first_cell) << name;
  }
}

// Memory held by the cells: what they use, the unused end of each block (less than
// the open window and its headroom that moved on), and at most two blocks more (the
// last block's room and the part of the first one before the oldest bar kept).
void expect_cells_memory_follows_use(const BarSeries& s, uint64_t widest, const char* name) {
  const uint64_t bound = s.cells.size() + s.cells.block_count() * (widest + 1'024) + 2 * CellArena::kBlockCells;
  EXPECT_LE(s.cells.bytes_held(), bound * sizeof(FootprintCell)) << name;
}

TEST(CellArena, EveryBarReadsItsTradesAcrossBlocksAndTheMemoryFollowsTheCells) {
  const ArenaCase cases[] = {
      {"minute bars of a wide walk", 40, 1'500, 60, 0, 0, 0},
      {"one bar wider than a block", 2, 12'000, 7, 6, 0, 0},
      {"falling prices move the window down", 20, 1'500, 9, -5, 0, 0},
      {"outliers replan the window", 20, 1'500, 30, 0, 30, 0},
      {"the oldest bars trimmed", 40, 1'500, 60, 0, 0, 30},
  };
  for (const ArenaCase& tc : cases) {
    // An engine subscription's first room, small enough that the day outgrows it.
    auto made = series_new_from_bar_spec({0, 60, 0}, utc_day_calendar(), 64, 1'024);
    ASSERT_TRUE(made.has_value());
    BarSeries s = std::move(*made);
    std::mt19937_64 rng(2026);
    std::vector<std::map<int64_t, FootprintCell>> ref;
    int64_t price = 50'000'000;
    const int64_t t0 = 20'000 * kDay + 3'600 * kSec;
    for (int b = 0; b < tc.bars; ++b) {
      for (int i = 0; i < tc.trades; ++i) {
        const int64_t t = t0 + b * kMin + (static_cast<int64_t>(i) * (kMin - 1'000)) / tc.trades;
        price += static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * tc.step + 1)) - tc.step + tc.drift;
        int64_t p = price;
        if (tc.outlier_pct > 0 && static_cast<int>(rng() % 100) < tc.outlier_pct)
          p += (rng() % 2 == 0 ? 1 : -1) * static_cast<int64_t>(3'000'000 + rng() % 1'000);
        const int64_t q = 1 + static_cast<int64_t>(rng() % 9);
        const uint8_t side = rng() % 2 == 0 ? 1 : 2;
        const ApplyResult r = bar_series_apply_trade(s, t, p, q, side);
        if (ref.size() <= r.current) ref.resize(r.current + 1);
        cell_add_event(ref[r.current][p], q, t, side);
      }
    }
    uint64_t widest = 0;
    for (const CellWindow& w : s.windows) widest = std::max<uint64_t>(widest, w.rows);
    size_t from = 0;
    if (tc.trim > 0) {
      const uint64_t before = s.cells.bytes_held();
      from = static_cast<size_t>(series_trim_front(s, tc.trim));
      ASSERT_EQ(from, tc.trim) << tc.name;
      EXPECT_LT(s.cells.bytes_held(), before) << tc.name << ": blocks of trimmed bars are given back";
    }
    expect_bars_read_their_trades(s, ref, from, tc.name);
    expect_cells_memory_follows_use(s, widest, tc.name);
    // A copy reads the same, and goes on: one more bar reads its trades.
    BarSeries more = s;
    expect_bars_read_their_trades(more, ref, from, tc.name);
    const ApplyResult r = bar_series_apply_trade(more, t0 + tc.bars * kMin, price, 5, 1);
    ASSERT_EQ(r.current + 1, more.bars.size()) << tc.name;
    const BarCells c = footprint_bar_cells(more, r.current);
    ASSERT_EQ(c.dense_count, 1u) << tc.name;
    EXPECT_EQ(c.dense[0].buy_volume, 5) << tc.name;
    EXPECT_EQ(c.base_price, price) << tc.name;
  }
}

}  // namespace
}  // namespace qx::bars
