/*
 * Drives a tracker with random trades and, after each one, compares its nearest run with a summary
 * computed afresh from the bar's column. A second test sets and clears rows by hand to check the
 * run and imbalance counts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "features/stacked.hpp"
#include "features/tests/expect_summary.hpp"

using namespace qx::features;
namespace bars = qx::bars;
// The forming bar's tracker, kept trade by trade, equals the column built for the bar.
TEST(StackedTracker, EqualsTheBarColumnAfterEveryTrade) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937_64 rng(seed);
    const uint32_t h = seed % 2 ? 1 : 3;
    // Seed 5, for example, gives {2, 200, 4, 70} with h = 1.
    bars::FootprintSettings fs{static_cast<int64_t>(seed % 3), 150 + 50 * (seed % 4),
                               static_cast<uint8_t>(2 + seed % 3), 70};
    auto s = bars::series_new_from_bar_spec({1, 400, 0}, bars::utc_day_calendar(), 64, 1024);
    ASSERT_TRUE(s.has_value());
    StackedTracker t;
    int64_t p = 1000, tm = 1'700'000'000'000'000'000;
    for (int n = 0; n < 1200; ++n) {
      p += static_cast<int64_t>(rng() % 5) - 2;
      tm += 1000;
      bars::ApplyResult r = bars::bar_series_apply_trade(*s, tm, p, 1 + static_cast<int64_t>(rng() % 12),
                                                         static_cast<uint8_t>(1 + rng() % 2));
      // The series already holds this trade, so a rebuild takes it in and stacked_on_trade must
      // not follow.
      if (r.opened || !t.valid || t.bar != r.current)
        stacked_rebuild(t, *s, r.current, fs, h);
      else
        stacked_on_trade(t, *s, fs, h, p);
      ASSERT_TRUE(t.valid);
      expect_same_summary(stacked_nearest_run(t, *s, h), footprint_summary_of_column(*s, r.current, fs, h),
                          std::to_string(n));
    }
  }
}

TEST(StackedTracker, RunCountsWhenRowsJoinAndSplit) {
  StackedTracker t;
  t.stack_rows = 3;
  stacked_bitmaps_cover(t, 0, 200);
  for (int64_t r : {10, 11, 13, 14}) stacked_set_row(t, 1, r, true);
  EXPECT_EQ(t.runs[1], 0u);
  stacked_set_row(t, 1, 12, true);  // joins two runs of two
  EXPECT_EQ(t.runs[1], 1u);
  // Rows 10-15 are still one run: the count is of unbroken stretches, not of every three adjacent
  // rows.
  stacked_set_row(t, 1, 15, true);
  EXPECT_EQ(t.runs[1], 1u);
  stacked_set_row(t, 1, 12, false);  // 10-11 and 13-15: one part reaches 3
  EXPECT_EQ(t.runs[1], 1u);
  EXPECT_EQ(t.imbalances[1], 5);
  // Five of the six rows set remain, and a repeated clear must not subtract again.
  stacked_set_row(t, 1, 12, false);  // already clear
  EXPECT_EQ(t.imbalances[1], 5);
  stacked_bitmaps_cover(t, -500, 900);  // growth keeps the bits
  stacked_set_row(t, 1, 12, true);
  EXPECT_EQ(t.runs[1], 1u);
  EXPECT_EQ(t.imbalances[1], 6);
}
