// The per-trade upkeep the shard relies on: bar series of every kind through
// series_apply_trade, TPO letters and volume-profile rows.
#include <gtest/gtest.h>

#include "bars/tpo.hpp"
#include "engine/agg/profile_upkeep.hpp"
#include "engine/agg/series.hpp"

namespace qx::engine {
namespace {

constexpr int64_t kSec = 1'000'000'000;

// Sessions of 09:30 to 16:00 UTC every day.
struct OpenAt0930 final : bars::SessionCalendar {
  int64_t day_index(int64_t t) const override { return bars::floor_div(t - 16 * 3'600 * kSec, 86'400 * kSec) + 1; }
  bars::SessionBounds bounds_for_day(int64_t day) const override {
    return {day * 86'400 * kSec + 570 * 60 * kSec, day * 86'400 * kSec + 960 * 60 * kSec};
  }
};

SeriesSlot slot_of(uint32_t kind, uint32_t a, int64_t b, const bars::SessionCalendar& cal = bars::utc_day_calendar()) {
  BarSpec spec;
  spec.kind = kind;
  spec.param = a;
  spec.param2 = b;
  auto s = series_slot_new(spec, cal, 64, 256);
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

TEST(BarUpkeep, TimeBarsAlignToTheSessionStart) {
  static const OpenAt0930 cal;
  SeriesSlot s = slot_of(0, 60, 0, cal);
  const int64_t open = 570 * 60 * kSec;
  series_apply_trade(s, open - 60 * kSec, 100, 1, 1);  // 09:29: the bar at the session start
  series_apply_trade(s, open + 59 * kSec, 100, 1, 1);
  series_apply_trade(s, open + 60 * kSec, 100, 1, 1);
  ASSERT_EQ(s.series.bars.size(), 2u);
  EXPECT_EQ(s.series.bars[0].open_time, open);
  EXPECT_EQ(s.series.bars[0].trades, 2u);
  EXPECT_EQ(s.series.bars[1].open_time, open + 60 * kSec);
}

TEST(BarUpkeep, CountAndRangeKinds) {
  SeriesSlot volume = slot_of(2, 0, 10);
  const bars::ApplyResult r = series_apply_trade(volume, 1, 100, 25, 1);
  EXPECT_TRUE(r.opened);
  ASSERT_EQ(volume.series.bars.size(), 3u);
  EXPECT_EQ(volume.series.bars[0].volume, 10);
  EXPECT_EQ(volume.series.bars[1].volume, 10);
  EXPECT_EQ(volume.series.bars[2].volume, 5);
  EXPECT_EQ(volume.series.stamps[0].spill, 15);
  EXPECT_EQ(volume.series.stamps[1].spill, 5);
  EXPECT_EQ(volume.series.bars[0].trades, 1u);  // the trade counts once, in the first bar
  EXPECT_EQ(volume.series.bars[1].trades, 0u);
  EXPECT_EQ(volume.series.bars[2].forming, 1);

  SeriesSlot range = slot_of(4, 4, 0);
  series_apply_trade(range, 1, 100, 1, 1);
  series_apply_trade(range, 2, 104, 1, 1);
  EXPECT_EQ(range.series.bars.size(), 1u);
  EXPECT_TRUE(series_apply_trade(range, 3, 105, 1, 1).opened);
  EXPECT_EQ(range.series.bars.size(), 2u);

  SeriesSlot tick = slot_of(1, 3, 0);
  for (int i = 0; i < 3; ++i) series_apply_trade(tick, i, 100, 1, 1);
  EXPECT_EQ(tick.series.bars[0].forming, 0);  // the third trade closed it
  EXPECT_TRUE(series_apply_trade(tick, 4, 100, 1, 1).opened);
  EXPECT_EQ(tick.series.bars.size(), 2u);
}

TEST(BarUpkeep, RenkoBricksAndReversal) {
  SeriesSlot s = slot_of(5, 10, 0);
  series_apply_trade(s, 1, 90, 1, 1);   // reference 90
  series_apply_trade(s, 2, 100, 1, 1);  // up: reference 100
  series_apply_trade(s, 3, 125, 1, 1);  // box (100, 120), reference 120
  ASSERT_EQ(s.series.bricks.size(), 2u);
  EXPECT_EQ(s.series.bricks[1].from, 100);
  EXPECT_EQ(s.series.bricks[1].to, 120);
  EXPECT_TRUE(series_apply_trade(s, 4, 105, 1, 1).opened);  // stays open: above 100, below 130
  EXPECT_EQ(s.series.bars.back().forming, 1);
  series_apply_trade(s, 5, 100, 1, 1);  // reverses: box (120, 100)
  EXPECT_EQ(s.series.bricks.back().from, 120);
  EXPECT_EQ(s.series.bricks.back().to, 100);
  EXPECT_EQ(s.series.bars.back().forming, 0);
}

TEST(ProfileUpkeep, TpoLettersAndInitialBalance) {
  bars::TpoProfile p = bars::tpo_new(0, 0, 1, 4, 2);  // one-minute periods, 4 ticks a row, 2 IB periods
  bars::tpo_add_trade(p, 0, 100);
  bars::tpo_add_trade(p, kSec, 101);  // same row, same period: one letter
  EXPECT_EQ(p.letters.size(), 1u);
  bars::tpo_add_trade(p, 61 * kSec, 102);  // next period: a second letter
  EXPECT_EQ(p.letters.size(), 2u);
  bars::tpo_add_trade(p, 121 * kSec, 500);  // period 2 lies past the initial balance
  EXPECT_EQ(p.ib_low, 100);
  EXPECT_EQ(p.ib_high, 102);
  bars::TpoProfile neg = bars::tpo_new(0, 0, 1, 4, 0);
  for (int64_t price : {-1, -4, -5}) bars::tpo_add_trade(neg, 0, price);
  EXPECT_EQ(neg.low_row, -2);
  EXPECT_EQ(neg.high_row, -1);
  EXPECT_EQ(neg.letters.size(), 2u);
}

TEST(ProfileUpkeep, VolumeProfileFarRowsAndNewestTrade) {
  bars::VolumeProfile p = bars::profile_new();
  bars::profile_add_trade(p, 10, 1, 1, 50);
  bars::profile_add_trade(p, 12, 2, 2, 50);              // same time, higher row: the newest
  bars::profile_add_trade(p, 10 + 3'000'000, 4, 1, 40);  // past the 2,097,151-row window
  bars::profile_recompute_summary(p);
  EXPECT_EQ(p.totals.buy_volume, 5);
  EXPECT_EQ(p.totals.sell_volume, 2);
  EXPECT_EQ(p.overflow.size(), 1u);
  EXPECT_EQ(p.last_trade_price, 12);
}

}  // namespace
}  // namespace qx::engine
