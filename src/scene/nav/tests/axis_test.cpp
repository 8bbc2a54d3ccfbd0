/*
 * Checks the mapping between prices and pixel rows, the bar axis with its automatic fitting, and
 * the velocity estimate of a drag. Hand-worked cases pin exact numbers, and seeded random loops
 * check properties such as shared row edges and bounded offsets. The axis tests build a plain
 * view, pass it with its automatic state through the update call, then read both back, so the
 * order of calls within a test matters. Bar positions count from the last bar: the right edge of
 * the pane, pixel width - 1, lies at index last + offset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "scene/nav/price_scale.hpp"
#include "scene/nav/time_axis.hpp"

namespace qx::scene {
namespace {

using Span = std::pair<float, float>;

TEST(PriceScale, RowSpansFromTheExamples) {
  // Height 400, tick 100 at the top, 10 pixels per tick. Ticks 98 and 99 have their centres at 20
  // and 10, so with half a row added on either side the pair spans 5 to 25.
  PriceScale s{0, 400, 100, 10, 0, 0};
  EXPECT_EQ(price_scale_row_span(s, 100, 1), Span(-5, 5));
  EXPECT_EQ(price_scale_row_span(s, 98, 2), Span(5, 25));
  EXPECT_EQ(price_scale_row_span(s, 100, 0), Span(-5, 5));  // n = 0 reads as 1
  s.density = 0.5;
  // Tick 90 is centred at 5 and only half a pixel high; the span is widened to one full pixel.
  EXPECT_EQ(price_scale_row_span(s, 90, 1), Span(5, 6));
  // Inverted: the mirrored rows, still upper edge first.
  PriceScale inv{0, 400, 100, 10, 0, 1};
  EXPECT_EQ(price_scale_row_span(inv, 100, 1), Span(-5, 5));
  EXPECT_EQ(price_scale_row_span(inv, 98, 2), Span(-25, -5));
  // Log scale with a zero top value stays finite.
  PriceScale lg{0, 400, 0, 50, 1, 0};
  const Span r = price_scale_row_span(lg, 10, 1);
  EXPECT_TRUE(std::isfinite(r.first) && std::isfinite(r.second));
  EXPECT_LT(r.first, r.second);
  EXPECT_TRUE(std::isfinite(price_scale_y(lg, 0)));
  // Extreme ticks saturate instead of overflowing.
  const Span far = price_scale_row_span(s, std::numeric_limits<int64_t>::max(), 7);
  EXPECT_TRUE(std::isfinite(far.first) && std::isfinite(far.second));
}

// Neighbouring rows share their edges on every kind of scale, and the mapping
// inverts.
TEST(PriceScale, RowsTileAndMappingInverts) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 300; ++trial) {
    // The last two fields step through the four pairings of linear or log with normal or inverted,
    // repeating every four trials.
    PriceScale s{u(rng) * 100,
                 200 + u(rng) * 800,
                 1000 + u(rng) * 5000,
                 0.2 + u(rng) * 30,
                 static_cast<uint8_t>(trial % 2),
                 static_cast<uint8_t>((trial / 2) % 2)};
    // On a log scale density is pixels per unit of natural logarithm, so it has to be far larger
    // to give rows of a visible height.
    if (s.log) s.density = 2000 + u(rng) * 50000;
    const int64_t first = 900 + static_cast<int64_t>(rng() % 4000);
    const uint32_t n = 1 + static_cast<uint32_t>(rng() % 5);
    const Span a = price_scale_row_span(s, first, n);
    const Span b = price_scale_row_span(s, first + n, n);
    // A log scale far from its middle may squeeze a row to nothing, never turn it over.
    ASSERT_LE(a.first, a.second);
    if (!s.log) ASSERT_LT(a.first, a.second);
    double c = s.density;
    // Pixels per tick at the middle of the pane: density divided by the price there. With density
    // 2000, height 400 and top value 1000 the middle price is 1000 * exp(-0.1) = 905, giving about
    // 2.2 pixels. Inverted scales grow downward, hence the flipped sign.
    if (s.log) c = s.density / (s.top_value * std::exp((s.inverted ? 1 : -1) * s.height / 2 / s.density));
    // Shared edges are only expected from rows at least a pixel high, because thinner ones are
    // widened and may overlap their neighbour.
    if (c * n >= 1.0) {
      // Normal: the higher ticks sit above; inverted: below.
      if (s.inverted)
        EXPECT_EQ(a.second, b.first) << trial;
      else
        EXPECT_EQ(b.second, a.first) << trial;
    }
    const double v = 1000 + u(rng) * 5000;
    // The tolerance is relative: 0.001 at a price of 1000.
    EXPECT_NEAR(price_scale_value_at_y(s, price_scale_y(s, v)), v, 1e-6 * v);
  }
}

// Bars run from 0 to bars - 1, so zero bars gives last = -1, an empty view. The offset keeps its
// default.
TimeAxisView view(int64_t bars, double width) {
  TimeAxisView v;
  v.spacing = 6;
  v.min_spacing = 1;
  v.max_spacing = 400;
  v.width = width;
  v.first = 0;
  v.last = bars - 1;
  return v;
}

TEST(TimeAxis, ShortHistoryFitsThenLiveEdge) {
  const double inf = std::numeric_limits<double>::infinity();
  TimeAxisView v = view(100, 1000);
  TimeAxisAuto a;
  a.enabled = a.pending = true;
  time_axis_update_view(a, v, 0, 0, 6, 3, inf);
  // The 100 bars plus 3 bars of offset share the 999 pixels between the first and last pixel
  // column. At the default spacing of 6 they would fill only 618.
  EXPECT_NEAR(v.spacing, 999.0 / 103.0, 1e-12);
  // The left edge of the first bar sits on the pane's left edge.
  EXPECT_NEAR(time_axis_bar_x(v, 0, 0) - v.spacing / 2, 0.0, 1e-9);
  EXPECT_TRUE(a.pending);

  TimeAxisView big = view(1000, 1000);
  TimeAxisAuto b;
  b.enabled = b.pending = true;
  time_axis_update_view(b, big, 0, 0, 6, 3, inf);
  // A thousand bars at spacing 6 overfill the pane, so the default spacing and offset apply and
  // the pending fit is finished.
  EXPECT_EQ(big.spacing, 6.0);
  EXPECT_EQ(big.offset, 3.0);
  EXPECT_FALSE(b.pending);

  // A foreign change hands the view to the user; the next call changes nothing.
  big.spacing = 8;
  big.last += 1;
  time_axis_update_view(b, big, 0, 0, 6, 3, inf);
  EXPECT_FALSE(b.enabled);
  EXPECT_EQ(big.spacing, 8.0);
  EXPECT_EQ(big.offset, 3.0);
  time_axis_update_view(b, big, 0, 0, 6, 3, inf);
  EXPECT_EQ(big.spacing, 8.0);

  // Degenerate panes and views are left alone.
  TimeAxisAuto c;
  c.enabled = c.pending = true;
  TimeAxisView narrow = view(100, 1.5);
  time_axis_update_view(c, narrow, 0, 0, 6, 3, inf);
  EXPECT_EQ(narrow.spacing, 6.0);
  EXPECT_FALSE(c.recorded);
  TimeAxisView empty = view(0, 1000);
  time_axis_update_view(c, empty, 0, 0, 6, 3, inf);
  EXPECT_FALSE(c.recorded);
}

TEST(TimeAxis, WholeBarsFollowResizes) {
  TimeAxisView v = view(5000, 800);
  v.spacing = 50;
  TimeAxisAuto a;
  a.enabled = a.whole_bars = true;
  time_axis_update_view(a, v, 0, 0, 50, 4, 0);
  // Bars left of the empty offset l when F pixels hold F / s positions. A spacing of 799 / 16 =
  // 49.9375, for instance, gives 12 whole bars beside an offset of 4.
  const auto whole = [](double F, double s, double l) {
    const double bars = F / s - l;
    return std::fabs(bars - std::round(bars)) < 1e-9;
  };
  EXPECT_TRUE(whole(799, v.spacing, 4));
  v.width = 900;
  time_axis_update_view(a, v, 0, 0, 50, 4, 0);
  EXPECT_TRUE(whole(899, v.spacing, 4));
  EXPECT_EQ(v.offset, 4.0);
  EXPECT_EQ(a.fit_width, 900.0);
}

TEST(TimeAxis, ZoomScrollStayInBounds) {
  TimeAxisView v = view(500, 1000);
  time_axis_zoom(v, -10);
  EXPECT_EQ(v.spacing, 1.0);
  TimeAxisView one = view(1, 1000);
  time_axis_pan_bars(one, -50);
  EXPECT_EQ(one.offset, 0.0);  // first - last with one bar

  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 2000; ++i) {
    const double x = (u(rng) + 1) * 500;
    // Fractional bar index under pixel x. Zooming at x must keep it fixed, so it is taken before
    // the call and again with the new spacing and offset.
    const double under = v.last + v.offset - (v.width - 1 - x) / v.spacing;
    switch (i % 3) {
      case 0: {
        time_axis_zoom_at(v, x, u(rng) * 3);
        const double after = v.last + v.offset - (v.width - 1 - x) / v.spacing;
        const int64_t n = v.last - v.first + 1;
        const double lo = 2.0 - n;
        const double hi = std::max(v.width / v.spacing - 2, lo);
        // An offset stopped at either bound can no longer hold the anchor, so those steps are left
        // out.
        if (v.offset > lo + 1e-9 && v.offset < hi - 1e-9) EXPECT_NEAR(after, under, 1e-5) << i;
        break;
      }
      case 1:
        time_axis_pan_px(v, u(rng) * 4000);
        break;
      case 2:
        time_axis_pan_bars(v, u(rng) * 300);
        break;
    }
    // The lower bound keeps two bars left of the right edge: -498 for 500 bars.
    const double lo = 2.0 - static_cast<double>(v.last - v.first + 1);
    ASSERT_GE(v.offset, lo);
    ASSERT_LE(v.offset, std::max(v.width / v.spacing - 2, lo) + 1e-9);
    ASSERT_GE(v.spacing, v.min_spacing);
    ASSERT_LE(v.spacing, v.max_spacing);
  }
}

TEST(TimeAxis, MarginsHandBackControlOnce) {
  TimeAxisView v = view(1000, 1000);
  TimeAxisAuto a;
  ChartMargins stored;
  EXPECT_TRUE(chart_set_margins(stored, a, v, {0, 10, 0, 0}, 3));
  EXPECT_TRUE(a.enabled);
  // The margin of 10 is a percentage of the width: 100 pixels at spacing 6 are 16.67 bars, plus
  // the offset of 3.
  EXPECT_NEAR(v.offset, 0.1 * 1000 / 6 + 3, 1e-12);
  a.pending = true;
  // A value the margins would not produce, so a repeated call that recomputed the offset would
  // show.
  v.offset = 1;
  EXPECT_FALSE(chart_set_margins(stored, a, v, {0, 10, 0, 0}, 3));
  EXPECT_TRUE(a.pending);
  EXPECT_EQ(v.offset, 1.0);
}

TEST(DragTrack, WigglesReversalsAndRests) {
  DragTrack t;
  drag_track_push(t, 0, 0);
  drag_track_push(t, 20, 10);
  drag_track_push(t, 40, 20);
  drag_track_push(t, 35, 22);  // back by 5: dropped
  EXPECT_EQ(t.count, 3);
  // From 0 at time 0 to 40 at time 20; the dropped sample has no part in it.
  EXPECT_NEAR(drag_track_velocity(t, 22).value(), 2.0, 1e-12);
  EXPECT_FALSE(drag_track_velocity(t, 80).has_value());  // rested before release
  drag_track_push(t, 10, 30);                            // reversal of 30: the track restarts at its last sample
  EXPECT_EQ(t.count, 2);
  // Only 40 at time 20 and 10 at time 30 remain: -30 over 10.
  EXPECT_NEAR(drag_track_velocity(t, 30).value(), -3.0, 1e-12);
  // Six fast samples overrun the track, which holds on to four. They move 100 per time unit, far
  // beyond the limit of 7.
  for (int i = 0; i < 6; ++i) drag_track_push(t, -100.0 * (i + 1), 31 + i);
  EXPECT_EQ(t.count, 4);
  EXPECT_EQ(drag_track_velocity(t, 36).value(), -7.0);  // capped
  DragTrack slow;
  drag_track_push(slow, 0, 0);
  drag_track_push(slow, 15, 100);
  // 15 in 100 time units is too slow a drag to yield a velocity.
  EXPECT_FALSE(drag_track_velocity(slow, 100).has_value());
}

}  // namespace
}  // namespace qx::scene
