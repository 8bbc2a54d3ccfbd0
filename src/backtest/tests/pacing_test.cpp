// Pacing rules on a fake clock: due times at a multiple of market time,
// shortened quiet stretches, prints-per-second deadlines and candle steps.
#include <gtest/gtest.h>

#include "backtest/pacing.hpp"

namespace qx::backtest {
namespace {

constexpr int64_t kS = 1'000'000'000;

TEST(Pacing, DueAtAMultipleOfMarketTime) {
  const PaceAnchor a{100, 50 * kS};
  EXPECT_EQ(pacing_due(a, 50 * kS, 1.0), 100);
  EXPECT_EQ(pacing_due(a, 52 * kS, 2.0), 100 + kS);
  EXPECT_EQ(pacing_due(a, 50 * kS + 1, 4.0), 101);  // rounded up
  EXPECT_EQ(pacing_due(a, 49 * kS, 1.0), 100 - kS);
  EXPECT_EQ(pacing_due(a, INT64_MAX, 0.125), INT64_MAX);  // saturates
}

TEST(Pacing, QuietStretchesFallDueHalfASecondFromNow) {
  const PaceAnchor a{0, 0};
  const int64_t now = 10;
  // Ten minutes of nothing at 1x with a 5 s gap: the next event falls due in 0.5 s.
  const auto moved = skip_quiet(a, now, 600 * kS, 1.0, 5 * kS, 1 * kS);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(pacing_due(*moved, 600 * kS, 1.0), now + 500'000'000);
  // Not when skipping is off, the speed is above 64, the gap is not exceeded or nothing was applied yet.
  EXPECT_FALSE(skip_quiet(a, now, 600 * kS, 1.0, 0, 1 * kS).has_value());
  EXPECT_FALSE(skip_quiet(a, now, 600 * kS, 128.0, 5 * kS, 1 * kS).has_value());
  EXPECT_FALSE(skip_quiet(a, now, 600 * kS, 1.0, 5 * kS, 599 * kS).has_value());
  EXPECT_FALSE(skip_quiet(a, now, 600 * kS, 1.0, 5 * kS, INT64_MIN).has_value());
  // Due within half a second: nothing to shorten.
  EXPECT_FALSE(skip_quiet(a, now, kS / 4, 1.0, 1, 0).has_value());
}

TEST(Pacing, PrintsPerSecondDeadlines) {
  // 4 prints a second: a period of 250 ms after the old deadline.
  EXPECT_EQ(prints_next_deadline(1'000, 1'000, -4.0), 1'000 + 250'000'000);
  EXPECT_EQ(prints_next_deadline(1'000 + 900'000'000, 1'000, -4.0), 1'000 + 250'000'000);
  // More than four periods behind: start again from now.
  EXPECT_EQ(prints_next_deadline(1'000 + 1'100'000'000, 1'000, -4.0), 1'000 + 1'100'000'000 + 250'000'000);
  EXPECT_EQ(prints_next_deadline(0, 0, -1000.0), 1'000'000);
  EXPECT_EQ(prints_next_deadline(0, 0, -0.005), 200 * kS);
}

TEST(Pacing, CandleStepTargets) {
  const int64_t day = 19'786LL * 86'400 * kS;
  const int64_t open = day + 14 * 3600 * kS + 30 * 60 * kS;  // 14:30 UTC
  const int64_t close = day + 21 * 3600 * kS;
  // Five-minute candles aligned to the session open.
  EXPECT_EQ(candle_step_target({0, 300, 0}, open + 301 * kS, open, close, true), open + 600 * kS);
  EXPECT_EQ(candle_step_target({0, 300, 0}, open, open, close, true), open + 300 * kS);
  // The last candle stops at the session end.
  EXPECT_EQ(candle_step_target({0, 7 * 3600, 0}, open + kS, open, close, true), close);
  // Second and nanosecond frames align to the epoch.
  EXPECT_EQ(candle_step_target({8, 7, 0}, open + 1, open, close, true), (open / (7 * kS)) * 7 * kS + 7 * kS);
  EXPECT_EQ(candle_step_target({9, 0, 1000}, open + 1, open, close, true), open + 1000);
  // No session, an event outside it, or a frame that is not time-based: none.
  EXPECT_FALSE(candle_step_target({0, 300, 0}, open + kS, open, close, false).has_value());
  EXPECT_FALSE(candle_step_target({0, 300, 0}, close, open, close, true).has_value());
  EXPECT_FALSE(candle_step_target({1, 25, 0}, open + kS, open, close, true).has_value());
}

}  // namespace
}  // namespace qx::backtest
