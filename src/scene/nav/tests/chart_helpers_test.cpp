/*
 * Pins exact results of small chart functions for text, colour, row grouping and time position,
 * edge inputs included. The date and quantity functions write into a caller's buffer and return a
 * length, which two wrappers turn into strings. Quantity text also depends on a shared detail
 * mode, so its test sets the mode first and restores it afterwards.
 */
#include "scene/nav/chart_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/format.hpp"
#include "scene/style.hpp"

namespace qx::scene {
namespace {

std::string label(int64_t t, size_t room = 16) {
  char buf[16];
  return std::string(buf, date_time_label(t, buf, room));
}

std::string qty(double v) {
  char buf[96];
  return std::string(buf, fmt_quantity_f64(v, buf, sizeof buf));
}

TEST(ChartHelpers, DateLabelsQuantitiesAndLevels) {
  EXPECT_EQ(label(0), "01 Jan 00:00");
  EXPECT_EQ(label(-1), "31 Dec 23:59");
  // The label takes 12 characters, so a room of 11 gives no text rather than a cut one.
  EXPECT_EQ(label(0, 11), "");
  const NumberDetail saved = number_detail_mode();
  set_number_detail_mode(kDetailFull);
  EXPECT_EQ(qty(1.5), "1.5");
  EXPECT_EQ(qty(0.000000014), "0.00000001");
  EXPECT_EQ(qty(100), "100");
  EXPECT_EQ(qty(-2.25), "-2.25");
  EXPECT_EQ(qty(INFINITY), "0");
  set_number_detail_mode(saved);
  const std::vector<double> levels = {0, 0.5, 1, 2.618};
  EXPECT_EQ(fmt_level_list(levels), "0, 0.5, 1, 2.618");
  EXPECT_EQ(fmt_level_list({}), "");
  // Levels far from 1 keep their plain digits.
  const std::vector<double> far = {0.0001, 100000, 1e21, -0.5, 0.1 + 0.2};
  EXPECT_EQ(fmt_level_list(far), "0.0001, 100000, 1000000000000000000000, -0.5, 0.30000000000000004");
}

TEST(ChartHelpers, ColoursAndContrast) {
  const uint32_t stops[5] = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu};
  EXPECT_EQ(gradient5(stops, 0.5f), stops[2]);
  // Five stops make four segments of 0.25, so 0.125 is the middle of the first, and 255 / 2 =
  // 127.5 becomes 0x80.
  EXPECT_EQ(gradient5(stops, 0.125f), 0xFF000080u);  // half way from black to red, rounded half up
  EXPECT_EQ(gradient5(stops, 2.0f), stops[4]);
  EXPECT_EQ(gradient5(stops, NAN), stops[0]);
  // These two greys are one step apart, on either side of the switch from black to white.
  EXPECT_EQ(black_or_white_on(0xFF767676u), 0xFF000000u);
  EXPECT_EQ(black_or_white_on(0xFF757575u), 0xFFFFFFFFu);
  EXPECT_EQ(color_with_contrast(0x00FFFFFFu, 0xFF000000u), 0xFFFFFFFFu);  // already readable: made opaque
  // A dark grey on black is lifted toward white until it reads.
  const uint32_t lifted = color_with_contrast(0xFF202020u, 0xFF000000u);
  EXPECT_GT(lifted & 0xFF, 0x20u);
  EXPECT_GE(color_contrast_ratio(rgb_from_rgba(lifted), 0), 3.0);
}

TEST(ChartHelpers, RowFactorsAndBarTimes) {
  // At 3 px a tick, 14 px needs 4.67 ticks, raised to 5; a nonzero last argument is returned as
  // given, even when 4 yields just 12 px.
  EXPECT_EQ(nice_row_factor(3, 14, 0), 5u);
  EXPECT_EQ(nice_row_factor(3, 14, 4), 4u);
  EXPECT_EQ(nice_row_factor(0.001, 14, 0), 20000u);
  EXPECT_EQ(nice_row_factor(14.0 / 2.5e9, 14, 0), 2'500'000'000u);  // the top of the ladder
  EXPECT_EQ(nice_row_factor(14.0 / 3e9, 14, 0), UINT32_MAX);        // past it, never 5e9 wrapped
  EXPECT_EQ(nice_row_factor(1e-12, 14, 0), UINT32_MAX);
  EXPECT_EQ(nice_row_factor(NAN, 14, 0), 1u);
  EXPECT_EQ(nice_row_factor(-1, 14, 7), 7u);

  constexpr int64_t kSec = 1'000'000'000;
  std::vector<AxisBar> bars;
  for (int64_t i = 0; i < 5; ++i) bars.push_back({i, i * 60 * kSec, (i + 1) * 60 * kSec});
  TimeAxisView v;
  v.spacing = 10;
  v.width = 200;
  v.last = 4;
  v.offset = 0;
  const float left2 = bar_time_to_x(bars, v, 2 * 60 * kSec);
  // Bar 2 spans 120 to 180 s, so 30 s into it is half the 10 px spacing.
  EXPECT_FLOAT_EQ(bar_time_to_x(bars, v, 2 * 60 * kSec + 30 * kSec), left2 + 5);
  const float left4 = bar_time_to_x(bars, v, 4 * 60 * kSec);
  // 300 s is where the last bar ends, one full spacing past its start.
  EXPECT_FLOAT_EQ(bar_time_to_x(bars, v, 5 * 60 * kSec), left4 + 10);
  EXPECT_EQ(bar_time_to_x(bars, v, -1), 0.0f);
  EXPECT_EQ(bar_time_to_x({}, v, 5), 0.0f);
}

}  // namespace
}  // namespace qx::scene
