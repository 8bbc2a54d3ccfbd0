// The dated line chart (grid steps, ticks that always end, date labels, crosshair) and
// the quadrant scatter (scale, nearest head dot, ties, pointer outside the plot).
#include <gtest/gtest.h>

#include <cmath>

#include "macro/ui/kit/charts.hpp"

namespace qx::macro_ui {
namespace {

MacroPalette dark() {
  return macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
}

std::vector<std::string> texts_of(const MacroPainter& p) {
  std::vector<std::string> out;
  for (const auto& o : p.ops)
    if (o.kind == PaintKind::Text) out.push_back(o.text);
  return out;
}

constexpr int64_t kDay = 86'400'000'000'000;

TEST(LineChart, TicksDatesAndBaselineOfTwoPoints) {
  MacroPainter p;
  const int64_t dates[] = {19723 * kDay, 19724 * kDay};
  const float v[] = {100, 110};
  const LineSeries s[] = {{"XLE", v, rgba(0, 0, 255)}};
  macro_line_chart(p, 0, 0, 400, 170, dates, s, 100.0f, "(100 = start)", dark(), "chart");
  const std::vector<std::string> want = {"100.0",      "102.0",      "104.0",      "106.0",      "108.0", "110.0",
                                         "2024-01-01", "2024-01-01", "2024-01-01", "2024-01-02", "XLE"};
  EXPECT_EQ(texts_of(p), want);
  const ChartTicks t = chart_ticks(99.4f, 110.6f);
  EXPECT_EQ(t.step, 2.0);
  // The tick at 100 sits where the baseline is drawn: y(100) with lo 99.4, hi 110.6 on a
  // plot from 8 to 148.
  const std::string dump = macro_paint_dump(p);
  EXPECT_NE(dump.find("line 46,141 to 390,141 n2 w1 "), std::string::npos) << dump;
  EXPECT_TRUE(p.hits.empty()) << "no pointer, no tooltip";
}

TEST(LineChart, TicksAlwaysEndWithinTheCap) {
  struct Case {
    float lo, hi;
    size_t min_ticks;
  };
  const Case cases[] = {
      {100.0f, 100.0000076f, 1},  // a step below half an ulp of the values
      {100.0f, 100.0f, 0},        // no range at all (the chart widens it first)
      {1e30f, 1.0000001e30f, 1}, {-3.4e38f, 3.4e38f, 1}, {0.0f, 1.0f, 4},
  };
  for (const auto& c : cases) {
    const ChartTicks t = chart_ticks(c.lo, c.hi);
    EXPECT_LE(t.values.size(), kChartMaxTicks) << c.lo << " " << c.hi;
    EXPECT_GE(t.values.size(), c.min_ticks) << c.lo << " " << c.hi;
    for (size_t i = 1; i < t.values.size(); ++i) EXPECT_GT(t.values[i], t.values[i - 1]);
  }
  // Through the chart: equal values widen to one either side, a hair-thin range ends.
  for (float second : {100.0f, 100.0000076f}) {
    MacroPainter p;
    const int64_t dates[] = {0, kDay, 2 * kDay};
    const float v[] = {100, second, 100};
    const LineSeries s[] = {{"a", v, rgba(1, 2, 3)}};
    macro_line_chart(p, 0, 0, 300, 110, dates, s, std::nullopt, "", dark(), "c");
    size_t ticks = 0;
    for (const auto& o : p.ops) ticks += o.kind == PaintKind::Line && o.size == 0.5f;
    EXPECT_GE(ticks, 1u);
    EXPECT_LE(ticks, 64u);
    if (second == 100.0f) EXPECT_EQ(texts_of(p).front(), "99.0") << "the empty range widens to 99..101";
  }
}

TEST(LineChart, EmptyShortAndHover) {
  MacroPainter one;
  const int64_t d1[] = {0};
  const float v1[] = {1};
  const LineSeries s1[] = {{"a", v1, 0}};
  macro_line_chart(one, 0, 0, 300, 110, d1, s1, std::nullopt, "", dark(), "c");
  EXPECT_EQ(texts_of(one), std::vector<std::string>{"not enough recorded history"});

  MacroPainter nan;
  const int64_t d2[] = {0, kDay};
  const float vn[] = {NAN, NAN};
  const LineSeries sn[] = {{"a", vn, 0}};
  macro_line_chart(nan, 0, 0, 300, 110, d2, sn, std::nullopt, "", dark(), "c");
  EXPECT_EQ(nan.ops.size(), 2u) << "the frame alone";

  // Hover: a short series and a gap; the tooltip lists what has a value at the index.
  const int64_t d3[] = {0, kDay, 2 * kDay, 3 * kDay};
  const float a[] = {100, NAN, 104, 103};
  const float b[] = {100, 101};
  const LineSeries two[] = {{"XLE", a, rgba(0, 0, 255)}, {"SPY", b, rgba(9, 9, 9)}};
  MacroPainter h;
  // plot from 46 to 290: index 1 sits at 46 + 244 / 3
  h.pointer = std::array<float, 2>{46 + 244.0f / 3 + 10, 60};
  macro_line_chart(h, 0, 0, 300, 170, d3, two, 100.0f, "(100 = start)", dark(), "chart:price");
  ASSERT_EQ(h.hits.size(), 1u);
  EXPECT_EQ(h.hits[0].tooltip, "1970-01-02\nXLE: NaN (100 = start)\nSPY: 101.00 (100 = start)");
  EXPECT_TRUE(h.hits[0].tooltip_heading) << "the date line is strong";
  EXPECT_EQ(h.hits[0].tooltip_colours, (std::vector<Rgba>{rgba(0, 0, 255), rgba(9, 9, 9)}))
      << "each series' line in the series' colour";
  h = MacroPainter{};
  h.pointer = std::array<float, 2>{20, 60};  // over the value labels
  macro_line_chart(h, 0, 0, 300, 170, d3, two, 100.0f, "", dark(), "chart:price");
  EXPECT_TRUE(h.hits.empty());
}

// Four series with long names: the legend stays on one row and runs off the plot's right
// edge, and everything the chart paints is cut to its rectangle, not to the card's.
TEST(LineChart, ALongLegendRunsOffTheRightEdgeCutToTheChart) {
  const int64_t dates[] = {0, kDay, 2 * kDay};
  const float v[] = {100, 101, 102};
  const std::string names[] = {"Consumer Discretionary Select Sector", "Consumer Staples Select Sector",
                               "Communication Services Select Sector", "Health Care Select Sector"};
  const LineSeries s[] = {{names[0], v, rgba(0, 0, 255)},
                          {names[1], v, rgba(0, 255, 0)},
                          {names[2], v, rgba(255, 0, 0)},
                          {names[3], v, rgba(9, 9, 9)}};
  MacroPainter p;
  macro_line_chart(p, 20, 30, 300, 110, dates, s, std::nullopt, "", dark(), "c");
  float last_x = 0;
  for (const std::string& n : names) {
    const PaintOp* o = nullptr;
    for (const PaintOp& q : p.ops)
      if (q.kind == PaintKind::Text && q.text == n) o = &q;
    ASSERT_NE(o, nullptr) << n;
    EXPECT_FLOAT_EQ(o->rect[1], 30 + 8 + 1) << n << ": one row at the plot's top";
    EXPECT_GT(o->rect[0], last_x) << n;
    last_x = o->rect[0];
  }
  EXPECT_GT(last_x, 20 + 300) << "the legend runs past the chart";
  ASSERT_FALSE(p.ops.empty());
  for (const PaintOp& o : p.ops) {
    ASSERT_TRUE(o.clip) << o.text;
    EXPECT_EQ(*o.clip, (std::array<float, 4>{20, 30, 300, 110})) << o.text;
  }
}

QuadrantChartSpec spec() {
  QuadrantChartSpec s;
  s.x_axis = "x";
  s.y_axis = "y";
  s.labels[0] = "LEADING";
  s.labels[1] = "IMPROVING";
  s.labels[2] = "LAGGING";
  s.labels[3] = "WEAKENING";
  s.cx = 100;
  s.cy = 100;
  return s;
}

TEST(QuadrantScatter, ScaleCentreAndNearestHead) {
  // Plot of a 400 x 300 chart: 28..388 by 10..274, middle (208, 142).
  std::vector<QuadrantSeries> centre(1);
  centre[0].name = "XLB";
  centre[0].points = {{100, 100}};
  EXPECT_EQ(quadrant_half_ranges(centre, 100, 100), (std::pair<double, double>{0.000001, 0.000001}));
  MacroPainter p;
  p.pointer = std::array<float, 2>{210, 143};
  EXPECT_EQ(quadrant_scatter_chart(p, 0, 0, 400, 300, spec(), centre, dark(), "dot:"), 0u);
  ASSERT_EQ(p.hits.size(), 1u);
  EXPECT_EQ(p.hits[0].id, "dot:0");

  // Two heads the same distance from the pointer: the earlier wins; an empty series
  // keeps its index.
  std::vector<QuadrantSeries> s(3);
  s[0].name = "EMPTY";
  s[1].name = "A";
  s[1].points = {{95, 100}, {90, 100}};
  s[2].name = "B";
  s[2].points = {{110, 100}};
  const auto [hx, hy] = quadrant_half_ranges(s, 100, 100);
  EXPECT_DOUBLE_EQ(hx, 11.8);
  EXPECT_DOUBLE_EQ(hy, 0.000001);
  // A at x = 208 - 10 / 11.8 * 180, B at 208 + 10 / 11.8 * 180: the middle is equidistant
  MacroPainter t;
  t.pointer = std::array<float, 2>{208, 142};
  EXPECT_EQ(quadrant_scatter_chart(t, 0, 0, 400, 300, spec(), s, dark(), "dot:"), std::nullopt) << "far from both";
  t = MacroPainter{};
  const float ax = 208 - 10 / 11.8f * 180;
  t.pointer = std::array<float, 2>{ax + 3, 142};
  EXPECT_EQ(quadrant_scatter_chart(t, 0, 0, 400, 300, spec(), s, dark(), "dot:"), 1u);
  EXPECT_EQ(t.hits.at(0).tooltip, "A\n");
  EXPECT_TRUE(t.hits.at(0).tooltip_heading) << "the series name is bold";
  std::vector<QuadrantSeries> tie(2);
  tie[0].name = "P";
  tie[0].points = {{100, 100}};
  tie[1].name = "Q";
  tie[1].points = {{100, 100}};
  t = MacroPainter{};
  t.pointer = std::array<float, 2>{208, 145};
  EXPECT_EQ(quadrant_scatter_chart(t, 0, 0, 400, 300, spec(), tie, dark(), "dot:"), 0u);
  // Inside the chart but outside the plot (over the x-axis text): nothing.
  t = MacroPainter{};
  t.pointer = std::array<float, 2>{208, 290};
  EXPECT_EQ(quadrant_scatter_chart(t, 0, 0, 400, 300, spec(), tie, dark(), "dot:"), std::nullopt);

  // One point: no trail, a head and a name; light themes tint at 0.12.
  MacroPainter one;
  quadrant_scatter_chart(one, 0, 0, 400, 300, spec(), centre, dark(), "dot:");
  size_t lines = 0;
  for (const auto& o : one.ops) lines += o.kind == PaintKind::Line;
  EXPECT_EQ(lines, 2u) << "the two axes only";
  const std::string dump = macro_paint_dump(one);
  EXPECT_NE(dump.find("text 3,"), std::string::npos);
  EXPECT_NE(dump.find(" up "), std::string::npos) << "the y-axis text reads upwards";

  // A head at the right edge: its name would run past the chart, so every shape is cut to
  // the chart's rectangle, and what was painted before the chart is left alone.
  std::vector<QuadrantSeries> edge(2);
  edge[0].name = "FAR RIGHT NAME";
  edge[0].points = {{120, 100}};
  edge[1].name = "L";
  edge[1].points = {{80, 100}};
  MacroPainter e;
  e.fill({0, 0, 10, 10}, dark().text);
  quadrant_scatter_chart(e, 50, 40, 400, 300, spec(), edge, dark(), "dot:");
  EXPECT_FALSE(e.ops[0].clip);
  const PaintOp* name = nullptr;
  for (const PaintOp& o : e.ops)
    if (o.kind == PaintKind::Text && o.text == "FAR RIGHT NAME") name = &o;
  ASSERT_NE(name, nullptr);
  EXPECT_GT(name->rect[0] + e.measure("FAR RIGHT NAME", 12.5f, FontFamily::Proportional), 450.0f);
  for (size_t i = 1; i < e.ops.size(); ++i) {
    ASSERT_TRUE(e.ops[i].clip) << i;
    EXPECT_EQ(*e.ops[i].clip, (std::array<float, 4>{50, 40, 400, 300})) << i;
  }
}

}  // namespace
}  // namespace qx::macro_ui
