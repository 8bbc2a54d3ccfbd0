/*
 * Checks how chart drawings become segments, fills, areas, labels and handles, working up from the
 * parts to the whole. Clipping is compared with a second implementation, then the text helpers
 * with literal strings. The geometry tests next share one small bar-axis frame, Fixture, and one
 * drawing builder, make, and pass both to drawing_geometry. Expected pixels follow from the
 * frame's round numbers: 10 px per slot, 2 px per tick, price 200 at y 0. The last test writes
 * quads into a scene block and checks the clip and the block's limit.
 */
#include "scene/nav/drawing_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "scene/nav/quad_util.hpp"
#include "scene/scene.hpp"

namespace qx::scene {
namespace {

// Uses the stored length, so it doesn't depend on a terminator after the bytes.
std::string text_of(const TextBuf& b) {
  return std::string(reinterpret_cast<const char*>(b.bytes), b.len);
}

// Textbook Liang-Barsky in its p/q form, written apart from the code under test.
std::optional<std::array<double, 4>> liang_barsky(double x0, double y0, double x1, double y1, double xmin, double ymin,
                                                  double xmax, double ymax, bool ea, bool eb) {
  // u1 and u2 bound the visible part, with 0 at the first point and 1 at the second. An extended
  // end starts at infinity, so only the rectangle's edges limit it.
  double u1 = ea ? -INFINITY : 0.0, u2 = eb ? INFINITY : 1.0;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - xmin, xmax - x0, y0 - ymin, ymax - y0};
  for (int i = 0; i < 4; ++i) {
    // The line is parallel to this edge pair, so it never crosses them: q below 0 means it lies
    // wholly outside, while q of 0 is on the edge and counts as inside.
    if (p[i] == 0) {
      if (q[i] < 0) return std::nullopt;
      continue;
    }
    // Negative p enters through this edge and raises u1; positive p leaves and lowers u2. For
    // (10,10) to (20,10) in a 0..100 box with the second end extended, the right edge gives 90 /
    // 10 = 9, so the line ends at x 10 + 9 * 10 = 100.
    const double r = q[i] / p[i];
    if (p[i] < 0) {
      if (r > u1) u1 = r;
    } else {
      if (r < u2) u2 = r;
    }
  }
  // A bound stays infinite only when both differences are 0 and an end is extended: a point has no
  // direction to extend in, so there is no result.
  if (u1 > u2 || !std::isfinite(u1) || !std::isfinite(u2)) return std::nullopt;
  return std::array<double, 4>{x0 + u1 * dx, y0 + u1 * dy, x0 + u2 * dx, y0 + u2 * dy};
}

TEST(ClipSegment, MatchesLiangBarskyReference) {
  // The fixed seed repeats the same points on each run.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> pos(-60.0, 160.0);
  // Times 10 this gives -20 to 120 in steps of 10, so points often land exactly on the edges at 0
  // and 100.
  std::uniform_int_distribution<int> grid(-2, 12);
  const Rect r{0, 0, 100, 100};
  int visible = 0;
  for (int i = 0; i < 20000; ++i) {
    double c[4];
    // Mix free points with grid points so that axis-parallel and edge cases occur.
    for (double& v : c) v = (i % 3 == 0) ? grid(rng) * 10.0 : pos(rng);
    // Bits 2 and 3 of i run through the four extension pairs every 16 rounds. Since 16 and 3 share
    // no factor, each pair meets both grid and free points.
    const bool ea = (i & 4) != 0, eb = (i & 8) != 0;
    const auto got = clip_segment(c[0], c[1], c[2], c[3], r, ea, eb);
    const auto want = liang_barsky(c[0], c[1], c[2], c[3], 0, 0, 100, 100, ea, eb);
    // Must stop the test on a mismatch, because the lines below dereference both results.
    ASSERT_EQ(got.has_value(), want.has_value()) << c[0] << "," << c[1] << " " << c[2] << "," << c[3];
    if (!got) continue;
    ++visible;
    EXPECT_NEAR(got->x0, (*want)[0], 1e-9);
    EXPECT_NEAR(got->y0, (*want)[1], 1e-9);
    EXPECT_NEAR(got->x1, (*want)[2], 1e-9);
    EXPECT_NEAR(got->y1, (*want)[3], 1e-9);
  }
  // Guards against a run in which nearly everything is clipped away and hardly any coordinates are
  // compared.
  EXPECT_GT(visible, 2000);
}

TEST(ClipSegment, EdgeCases) {
  const Rect r{0, 0, 100, 100};
  auto s = clip_segment(10, 10, 20, 10, r, false, true);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->x0, 10);
  EXPECT_EQ(s->x1, 100);
  EXPECT_EQ(s->y1, 10);
  EXPECT_FALSE(clip_segment(150, 10, 150, 90, r, false, false));  // vertical, outside
  EXPECT_FALSE(clip_segment(50, 50, 50, 50, r, true, true));      // a point cannot be extended
  auto pt = clip_segment(50, 50, 50, 50, r, false, false);        // a point inside stays
  ASSERT_TRUE(pt);
  EXPECT_EQ(pt->x0, 50);
  EXPECT_TRUE(clip_segment(100, 0, 100, 100, r, false, false));  // edges count as inside
}

TEST(TextHelpers, DecimalsDurationsPrices) {
  struct Dur {
    // Two units at most are shown, with minutes and seconds padded after a larger unit but hours
    // not: 90000 s is 86400 + 3600, so "1d 1h". The sign is dropped, so -61 reads like 61.
    int64_t s;
    const char* want;
  } durs[] = {{59, "59s"}, {61, "1m 01s"}, {3660, "1h 01m"}, {90000, "1d 1h"}, {-61, "1m 01s"}, {0, "0s"}};
  for (const auto& c : durs) {
    TextBuf b;
    textbuf_push_duration(b, c.s * 1'000'000'000);
    EXPECT_EQ(text_of(b), c.want) << c.s;
  }
  TextBuf b;
  textbuf_push_decimal(b, -250, 2);
  textbuf_push_str(b, " ");
  // INT64_MIN has no positive counterpart in 64 bits, so negating it before printing the digits
  // would overflow.
  textbuf_push_int(b, INT64_MIN);
  EXPECT_EQ(text_of(b), "-2.50 -9223372036854775808");

  TextBuf full;
  textbuf_push_str(full, std::string(94, 'x'));
  textbuf_push_decimal(full, 12345, 0);  // does not fit: nothing written
  // A number is written whole or not at all; a cut "123" would read as a different value.
  EXPECT_EQ(full.len, 94);

  core::Instrument inst;
  // One tick is 25 units of 0.01, so 100 ticks are 2500 units, "25.00". Halves round away from
  // zero to whole ticks first: -2.5 becomes -3 ticks, or -75 units, "-0.75". Without an instrument
  // the rounded ticks are printed as they are.
  inst.tick_units = 25;
  inst.price_exp = 2;
  struct Price {
    const core::Instrument* inst;
    double ticks;
    const char* want;
  } prices[] = {
      {&inst, 100.0, "25.00"}, {&inst, -2.5, "-0.75"}, {nullptr, 2.5, "3"}, {nullptr, NAN, "0"}, {&inst, 1e300, ""}};
  for (const auto& c : prices) {
    TextBuf t;
    textbuf_push_price(t, c.inst, c.ticks);
    EXPECT_EQ(text_of(t), c.want) << c.ticks;
  }
}

// A bar-axis frame: bars of 5 minutes at slots 0..29, 10 px apart, plot 0..300 x 0..400,
// price 200 at the top, 2 px per tick.
struct Fixture {
  std::vector<BarAnchor> anchors;
  ChartFrame f;
  Fixture() {
    // The anchors must be complete before chart_frame_new runs, as it works out bar_duration from
    // the step between them.
    for (int64_t i = 0; i < 30; ++i) anchors.push_back({i, 1'000'000'000'000 + i * 300'000'000'000, 0, 0, 0, 0});
    ChartFrame base;
    base.time_mode = 0;
    base.view.spacing = 10;
    base.view.width = 301;
    base.view.last = 29;
    base.view.offset = 0;
    base.plot = {0, 0, 300, 400};
    base.scale.top = 0;
    base.scale.height = 400;
    base.scale.top_value = 200;
    base.scale.density = 2;
    f = chart_frame_new(base, anchors);
  }
  // Accepts fractional slots and slots without a bar, such as 40 or -40, by extending the 5-minute
  // step.
  int64_t t(double slot) const { return 1'000'000'000'000 + static_cast<int64_t>(slot * 300'000'000'000); }
};

// Sets both anchors, also for kinds that use one. The colour holds alpha in the top byte and red
// in the lowest, so this is opaque red.
Drawing make(DrawingKind k, int64_t t0, double p0, int64_t t1, double p1) {
  Drawing d;
  d.kind = k;
  d.t0 = t0;
  d.p0 = p0;
  d.t1 = t1;
  d.p1 = p1;
  d.style.color = 0xFF0000FFu;
  d.style.width = 1;
  return d;
}

TEST(DrawingGeometry, FrameMapsSlotsAndTimes) {
  Fixture fx;
  EXPECT_EQ(fx.f.bar_duration, 300'000'000'000);
  EXPECT_DOUBLE_EQ(frame_slot_x(fx.f, 29), 290);  // the last bar starts one spacing left of the edge
  EXPECT_DOUBLE_EQ(frame_x_slot(fx.f, 295), 29.5);
  EXPECT_EQ(*slot_to_time(fx.f, 2.5), fx.t(2.5));
  EXPECT_DOUBLE_EQ(*time_to_slot(fx.f, fx.t(7.25)), 7.25);
  // 50 ticks below the 200 at the top, at 2 px each, is y 100.
  EXPECT_DOUBLE_EQ(frame_price_y(fx.f, 150), 100);
}

TEST(DrawingGeometry, EmptyWhenTimeCannotBeMapped) {
  Fixture fx;
  ChartFrame none = fx.f;
  none.anchors = {};
  const auto g = drawing_geometry(make(DrawingKind::Trend, fx.t(1), 150, fx.t(2), 150), none, nullptr, 1);
  // Without anchors no time has a position, and the result is empty rather than drawn at some
  // fallback x.
  EXPECT_TRUE(g.segments.empty() && g.handles.empty());
}

// A horizontal line's price label never reaches the price tags at the plot's
// right edge (the price's own tag, the pointer's "+" button beside it), at any
// plot width and UI scale; it starts at the line's left end inside the plot.
TEST(DrawingGeometry, HorizontalLineLabelsKeepClearOfThePriceTags) {
  struct Case {
    DrawingKind kind;
    bool extend_left;
    float width;
    float scale;
    double slot;  // the anchor's bar
  } cases[] = {
      {DrawingKind::HLine, true, 120, 1, 10},  {DrawingKind::HLine, true, 300, 1, 10},
      {DrawingKind::HLine, true, 900, 2, 10},  {DrawingKind::HLine, true, 160, 1.5f, -40},
      {DrawingKind::HRay, false, 300, 1, 10},  {DrawingKind::HRay, false, 600, 1, 3},
      {DrawingKind::HRay, false, 300, 2, -40}, {DrawingKind::HLine, false, 300, 1, 5},
  };
  core::Instrument inst;
  inst.tick_units = 1;
  inst.price_exp = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.kind) << " width " << c.width << " scale " << c.scale);
    Fixture fx;
    ChartFrame f = fx.f;
    f.plot.w = c.width;
    // Keeps the view 1 px wider than the plot, as in Fixture.
    f.view.width = c.width + 1;
    Drawing d = make(c.kind, fx.t(c.slot), 15025, fx.t(c.slot), 15025);
    d.style.extend_left = c.extend_left;
    d.style.extend_right = 1;
    d.style.labels = 1;
    const auto g = drawing_geometry(d, f, &inst, c.scale);
    ASSERT_EQ(g.texts.size(), 1u);
    const DrawingLabel& l = g.texts[0];
    const std::string text = text_of(l.text);
    EXPECT_EQ(text, "150.25");
    const float size = 12 * c.scale;
    // With align 2 the label's x is its right end, so the left end is found by subtracting the
    // text width.
    const float left = l.align == 2 ? l.x - scene_text_width(text, size, false) : l.x;
    const float right = left + scene_text_width(text, size, false);
    // The tag of the same price, with its padding, and the "+" button before it.
    const float tag_left = f.plot.x + f.plot.w - scene_text_width(text, size, false) - 8 * c.scale - 18 * c.scale;
    EXPECT_GE(left, f.plot.x);
    // At scale 1 and width 300 the label must end before 300 - 8 - 18 = 274 less the tag's own
    // text width.
    EXPECT_LT(right, tag_left);
  }
}

TEST(DrawingGeometry, LinesAndBoxes) {
  Fixture fx;
  // hline without extension: a zero-length segment at x0 and a price label starting just after it.
  auto h = make(DrawingKind::HLine, fx.t(10), 150, fx.t(10), 150);
  auto g = drawing_geometry(h, fx.f, nullptr, 1);
  ASSERT_EQ(g.segments.size(), 1u);
  EXPECT_EQ(g.segments[0].x0, g.segments[0].x1);
  ASSERT_EQ(g.texts.size(), 1u);
  // No instrument is passed, so the price shows as whole ticks.
  EXPECT_EQ(text_of(g.texts[0].text), "150");
  EXPECT_EQ(g.texts[0].align, 0);
  EXPECT_EQ(g.texts[0].x, g.segments[0].x0 + 4);

  // rect without fill: four edges, no fill, no area; with fill: a fill inside the plot and the whole box as area.
  auto r = make(DrawingKind::Rect, fx.t(5), 150, fx.t(40), 100);
  g = drawing_geometry(r, fx.f, nullptr, 1);
  // Slot 40 is at x 400, past the plot's right edge at 300, so the box runs from 50 to 400 and
  // that side is clipped away. All four handles remain.
  EXPECT_EQ(g.segments.size(), 3u);  // the right edge lies beyond the plot
  EXPECT_TRUE(g.fills.empty() && g.areas.empty());
  EXPECT_EQ(g.handles.size(), 4u);
  r.style.fill = 1;
  g = drawing_geometry(r, fx.f, nullptr, 1);
  ASSERT_EQ(g.fills.size(), 1u);
  EXPECT_EQ(g.fills[0].x + g.fills[0].w, 300);
  EXPECT_EQ(g.fills[0].color >> 24, 36u);  // 255 * 0.14 rounded
  ASSERT_EQ(g.areas.size(), 1u);
  // Unlike the fill, the area isn't cut to the plot and reaches x 400.
  EXPECT_GT(g.areas[0].x + g.areas[0].w, 300);

  // arrow: barbs only when longer than 2 px.
  g = drawing_geometry(make(DrawingKind::Arrow, fx.t(5), 150, fx.t(5.1), 150), fx.f, nullptr, 1);
  // 0.1 slot is 1 px, too short for barbs. The next arrow spans 5 slots, 50 px, and gets its shaft
  // plus two.
  EXPECT_EQ(g.segments.size(), 1u);
  g = drawing_geometry(make(DrawingKind::Arrow, fx.t(5), 150, fx.t(10), 150), fx.f, nullptr, 1);
  EXPECT_EQ(g.segments.size(), 3u);
}

TEST(DrawingGeometry, MeasureLabel) {
  Fixture fx;
  core::Instrument inst;
  inst.tick_units = 25;
  inst.price_exp = 2;
  // 14 bars of 5 minutes = 70 minutes.
  auto m = make(DrawingKind::Measure, fx.t(2), 100, fx.t(16), 110);
  auto g = drawing_geometry(m, fx.f, &inst, 1);
  ASSERT_EQ(g.texts.size(), 1u);
  // The rise of 10 ticks is 250 units of 0.01, "+2.50", and 10% of the first anchor's price of
  // 100.
  EXPECT_EQ(text_of(g.texts[0].text), "+2.50 (+10.00%)  14 bars  1h 10m");
  EXPECT_EQ(g.texts[0].boxed, 1);
  EXPECT_EQ(g.segments.size(), 7u);

  ChartFrame lin = fx.f;
  // In this mode x follows time directly and there are no slots to count, so the bar count drops
  // out of the label while the duration stays. At 1e9 ns, or one second, per px the box runs from
  // x -2300 to 1900 and still covers the plot.
  lin.time_mode = 1;
  lin.ref_x = 100;
  lin.ref_time = fx.t(10);
  lin.time_per_px = 1e9;
  g = drawing_geometry(m, lin, &inst, 1);
  ASSERT_EQ(g.texts.size(), 1u);
  EXPECT_EQ(text_of(g.texts[0].text), "+2.50 (+10.00%)  1h 10m");
}

TEST(DrawingGeometry, FibTwoLevels) {
  Fixture fx;
  auto d = make(DrawingKind::Fib, fx.t(2), 100, fx.t(10), 150);
  d.levels = {0.0, 1.0};
  d.style.fill = 1;
  const auto g = drawing_geometry(d, fx.f, nullptr, 1);
  ASSERT_EQ(g.segments.size(), 3u);  // the diagonal and two levels
  EXPECT_EQ(g.segments[0].dash, 1);
  // Levels use a colour of their own here, not the red set by make.
  EXPECT_EQ(g.segments[1].color, 0xFF90857Du);
  EXPECT_EQ(g.segments[2].color, 0xFF90857Du);
  // Two levels enclose one band, so there is one fill.
  EXPECT_EQ(g.fills.size(), 1u);
  ASSERT_EQ(g.texts.size(), 2u);
  EXPECT_EQ(text_of(g.texts[0].text), "0 (150)");  // level 0 at the second anchor
  EXPECT_EQ(text_of(g.texts[1].text), "1 (100)");
  ASSERT_EQ(g.areas.size(), 1u);
  // Prices 150 and 100 are 50 ticks apart, at 2 px each.
  EXPECT_EQ(g.areas[0].h, 100);
}

// A level's label reads in plain digits, as the level list does: small levels too.
TEST(DrawingGeometry, FibLevelLabelsReadInPlainDigits) {
  Fixture fx;
  auto d = make(DrawingKind::Fib, fx.t(2), 100, fx.t(10), 150);
  // A level's price is p1 + level * (p0 - p1): 12.5 gives 150 - 625 = -475. The three small levels
  // move it by at most 0.05 ticks, so they still show 150.
  d.levels = {0.000005, 0.0001, 0.001, 12.5};
  const auto g = drawing_geometry(d, fx.f, nullptr, 1);
  ASSERT_EQ(g.texts.size(), 4u);
  EXPECT_EQ(text_of(g.texts[0].text), "0.000005 (150)");
  EXPECT_EQ(text_of(g.texts[1].text), "0.0001 (150)");
  EXPECT_EQ(text_of(g.texts[2].text), "0.001 (150)");
  EXPECT_EQ(text_of(g.texts[3].text), "12.5 (-475)");
}

TEST(DrawingGeometry, PositionLabels) {
  Fixture fx;
  struct Case {
    // The stop lies half the target's distance on the other side of the entry: 100 to 120 puts it
    // at 90, and 20 / 10 gives R 2.00. With no distance to the target it falls back to 0.2% below
    // the entry. An entry of 0 leaves no risk to divide by, hence "R -".
    double p0, p1;
    const char* centre;
    const char* target;
    const char* stop;
  } cases[] = {
      {100, 120, "Long  R 2.00", "120  (+20.00%)", "90  (-10.00%)"},
      {100, 100, "Long  R 0.00", "100  (+0.00%)", "100  (-0.20%)"},  // stop 99.8 shows as 100 ticks
      {0, 0, "Long  R -", "0  (+0.00%)", "0  (+0.00%)"},
      {100, 80, "Short  R 2.00", "80  (-20.00%)", "110  (+10.00%)"},
  };
  for (const auto& c : cases) {
    const auto g = drawing_geometry(make(DrawingKind::Position, fx.t(2), c.p0, fx.t(10), c.p1), fx.f, nullptr, 1);
    ASSERT_EQ(g.texts.size(), 3u);
    // Labels come in the order target, stop, centre.
    EXPECT_EQ(text_of(g.texts[0].text), c.target) << c.p0 << " " << c.p1;
    EXPECT_EQ(text_of(g.texts[1].text), c.stop) << c.p0 << " " << c.p1;
    EXPECT_EQ(text_of(g.texts[2].text), c.centre) << c.p0 << " " << c.p1;
    EXPECT_EQ(g.handles.size(), 3u);
  }
}

TEST(DrawingGeometry, TextAndChannel) {
  Fixture fx;
  auto t = make(DrawingKind::Text, fx.t(5), 150, fx.t(5), 150);
  t.text = "héllo";
  auto g = drawing_geometry(t, fx.f, nullptr, 2);
  ASSERT_EQ(g.areas.size(), 1u);
  // Width counts characters, not bytes: "héllo" is six bytes but five characters. Scale 2 gives 24
  // px text, so 72 px plus 16 px of padding.
  EXPECT_FLOAT_EQ(g.areas[0].w, 0.6f * 24 * 5 + 16);
  EXPECT_EQ(text_of(g.texts[0].text), "héllo");

  auto c = make(DrawingKind::Channel, fx.t(5), 150, fx.t(10), 160);
  g = drawing_geometry(c, fx.f, nullptr, 1);
  ASSERT_EQ(g.segments.size(), 3u);
  EXPECT_EQ(g.segments[2].dash, 2);
  // The second line starts 5 ticks under the first anchor's 150.
  EXPECT_FLOAT_EQ(g.segments[1].y0, static_cast<float>(frame_price_y(fx.f, 145)));
}

}  // namespace
}  // namespace qx::scene

namespace qx::scene {
namespace {

TEST(DrawingQuadPut, ClipsAndStopsAfterTheFrameLimit) {
  PanelScene s;
  // More slots than the limit of 384, so the slot after the last permitted one can be inspected.
  const uint32_t first = scene_alloc_quads(s, 400).first;
  s.clip = Rect{0, 0, 100, 100};
  DrawingQuadBlock b{&s, first, 0};
  s.quad_dirty = {};
  drawing_quad_put(b, make_quad(10, 10, 20, 20, 0xFFFFFFFFu));   // inside: unchanged
  drawing_quad_put(b, make_quad(90, 10, 20, 20, 0xFFFFFFFFu));   // cut to the band
  // A quad outside the clip still takes a slot, which is why the loop below starts at 3 and needs
  // 381 more to reach 384.
  drawing_quad_put(b, make_quad(200, 10, 20, 20, 0xFFFFFFFFu));  // outside: all zero
  EXPECT_EQ(s.quads[first].rect[2], 20);
  EXPECT_EQ(s.quads[first + 1].rect[2], 10);
  EXPECT_EQ(s.quads[first + 2].rect[2], 0);
  EXPECT_EQ(s.quads[first + 2].color, 0u);
  for (uint32_t i = 3; i < 384; ++i) drawing_quad_put(b, make_quad(1, 1, 1, 1, 0xFFu));
  EXPECT_EQ(b.count, 384u);
  drawing_quad_put(b, make_quad(1, 1, 1, 1, 0xFFu));
  EXPECT_EQ(b.count, 384u);
  // The refused quad neither raised the count nor wrote to the next slot.
  EXPECT_EQ(s.quads[first + 384].color, 0u);
}

}  // namespace
}  // namespace qx::scene
