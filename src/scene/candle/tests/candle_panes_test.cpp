#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "scene/candle/candle_chart.hpp"
#include "scene/candle/candle_parts.hpp"
#include "scene_dump.hpp"

namespace qx::scene {
namespace {
using testing::text_of;
CandleChartState state(float w, float h) {
  return testing::candle_state(w, h, 10, 0);
}
CandleChartInput ready(const std::vector<CandleBar>& bars) {
  CandleChartInput in = testing::candle_ready(bars);
  in.last_price.reset();
  in.clock_data_ns = 0;
  return in;
}

constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kT0 = 1'760'000'400'000'000'000;

core::Instrument instrument() {
  core::Instrument i;
  i.id = 7;
  i.symbol.len = 3;
  std::memcpy(i.symbol.bytes, "ETH", 3);
  i.price_exp = 2;
  return i;
}

std::vector<CandleBar> flat_bars(size_t n) {
  std::vector<CandleBar> bars(n);
  for (size_t i = 0; i < n; ++i) {
    bars[i].index = i;
    bars[i].open_ns = kT0 + static_cast<int64_t>(i) * kMin;
    bars[i].end_ns = bars[i].open_ns + kMin;
    bars[i].open = bars[i].close = 1000 + static_cast<int64_t>(i);
    bars[i].high = bars[i].open + 5;
    bars[i].low = bars[i].open - 5;
  }
  return bars;
}

ChartStyle style() {
  return chart_style_from_theme(builtin_themes()[0], false);
}

TEST(CandleSeries, HistogramAndConstantLineInSubPanes) {
  CandleChartState st = state(400, 600);
  const auto bars = flat_bars(3);
  IndicatorSeries hist;
  hist.kind = 1;
  hist.pane = 50;
  hist.points = {{0, 3}, {1, 5}, {2, 2}};
  IndicatorSeries line;
  line.kind = 0;
  line.pane = 60;
  line.points = {{0, 7}, {1, 7}, {2, 7}};
  st.series = {hist, line};
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const CandleLayout& l = *st.layout;
  ASSERT_EQ(l.key.sub_pane_count, 2u);
  EXPECT_EQ(l.key.kinds[0], 50);
  const float top = l.header_h + l.main_h + l.pane_splits[0];
  const float bottom = l.header_h + l.main_h + l.pane_splits[1];
  ASSERT_EQ(st.bar_count, 3u);
  // Range [0, 5]: bars rise from bottom - 4 px; the 5 reaches top + 4 px.
  const Quad& q5 = scene.quads[l.q_hist + 1];
  EXPECT_FLOAT_EQ(q5.rect[1], top + 4);
  EXPECT_FLOAT_EQ(q5.rect[1] + q5.rect[3], bottom - 4);
  EXPECT_EQ(q5.color >> 24, static_cast<uint32_t>(0xFF * 0.6 + 0.5));
  // Range [7, 8]: the constant line runs at the bottom of the inner range.
  ASSERT_EQ(st.line_count, 2u);
  const float bottom2 = l.header_h + l.main_h + l.pane_splits[2];
  EXPECT_FLOAT_EQ(scene.lines[l.l_ind].p0[1], bottom2 - 4);
}

TEST(CandleSeries, GapsBreakLinesAndColoursRepeat) {
  CandleChartState st = state(400, 400);
  const auto bars = flat_bars(6);
  IndicatorSeries a;
  a.points = {{0, 1000}, {1, 1001}, {2, NAN}, {3, 1003}, {4, 1004}, {99, 1005}};
  a.palette_index = 1;
  IndicatorSeries b = a;
  b.palette_index = 7;
  b.points = {{0, 1000}, {1, 1000}};
  IndicatorSeries dots;
  dots.kind = 2;
  dots.points = {{0, 5000}, {1, 5000}};  // above the visible prices
  st.series = {a, b, dots};
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const CandleLayout& l = *st.layout;
  EXPECT_EQ(st.line_count, 3u);  // 0-1, 3-4 and b's one segment
  EXPECT_EQ(scene.lines[l.l_ind].color, scene.lines[l.l_ind + 2].color);
  EXPECT_EQ(st.bar_count, 0u);
}

// Points on consecutive bars take their slots by counting; every other point
// looks its slot up. Both ways must draw the same segments, quads and marks for
// any series, from a scene that held the frame before (a new bar moved the
// series one bar on).
TEST(CandleSeries, CountedSlotsDrawAsLookedUpSlots) {
  const double inf = INFINITY;
  struct Case {
    std::string name;
    std::vector<int64_t> bars;  // one point each; values follow from the bar
    std::vector<size_t> not_finite;
    bool first_drawn_gone = false;
  };
  const auto span = [](int64_t from, int64_t to) {
    std::vector<int64_t> v;
    for (int64_t b = from; b <= to; ++b) v.push_back(b);
    return v;
  };
  const auto join = [](std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Case> cases = {
      {"one a bar over every bar", span(0, 59), {}},
      {"starts before the first drawn bar", span(-4, 59), {}},
      {"starts after the first drawn bar", span(40, 59), {}},
      {"ends before the newest bar", span(0, 45), {}},
      {"goes past the newest bar", span(0, 70), {}},
      {"a bar out of order", join(join(span(0, 50), {44}), span(51, 59)), {}},
      {"values not finite", span(0, 59), {3, 40, 41, 59}},
      {"the first drawn value not finite", span(0, 59), {}, true},
      {"one point", {50}, {}},
      {"no points", {}, {}},
      {"far past the newest bar", {58, 59, INT64_MAX}, {}},
  };
  // A break at each place of a few steps of points, whatever bar the pane starts at.
  for (int64_t at = 30; at < 38; ++at) {
    cases.push_back({"bar " + std::to_string(at) + " left out", join(span(0, at - 1), span(at + 1, 59)), {}});
    cases.push_back({"bar " + std::to_string(at) + " twice", join(span(0, at), span(at, 59)), {}});
  }
  const auto bars = flat_bars(60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CandleChartState st = state(400, 700);
    // The series as the frame before drew it, then one bar on with new values;
    // `gone_bar` loses its value in every series.
    const auto series_of = [&](int64_t moved, double lift, int64_t gone_bar) {
      std::vector<IndicatorSeries> out;
      const struct {
        uint8_t kind, pane;
        double base, step;
      } looks[] = {{0, 0, 1030, 3.5}, {0, 0, 9000, 1}, {0, 50, 0, 0.25}, {1, 51, -2, 0.5}, {2, 0, 1040, -1}};
      for (const auto& look : looks) {
        IndicatorSeries s;
        s.kind = look.kind;
        s.pane = look.pane;
        for (size_t i = 0; i < c.bars.size(); ++i) {
          const int64_t b = c.bars[i] == INT64_MAX ? INT64_MAX : c.bars[i] + moved;
          const double v = look.base + look.step * static_cast<double>((c.bars[i] % 11) * 7 % 11) + lift;
          const bool gone =
              b == gone_bar || std::find(c.not_finite.begin(), c.not_finite.end(), i) != c.not_finite.end();
          s.points.push_back({b, gone ? (i % 2 ? inf : NAN) : v});
        }
        out.push_back(std::move(s));
      }
      return out;
    };
    st.series = series_of(0, 0, INT64_MIN);
    PanelScene scene;
    candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
    ASSERT_TRUE(st.layout);
    ASSERT_FALSE(st.drawn_bars.empty());
    const auto first = static_cast<int64_t>(st.drawn_bars.front());
    ASSERT_GT(first, 0);  // some bars lie left of the pane
    const int64_t gone_bar = c.first_drawn_gone ? first : INT64_MIN;
    for (int64_t moved : {0, 1}) {
      CandleChartState counted = st, looked = st;
      PanelScene a, b;
      for (PanelScene* copy : {&a, &b}) {
        copy->quads = scene.quads;
        copy->lines = scene.lines;
        copy->size[0] = scene.size[0], copy->size[1] = scene.size[1];
        copy->clip = scene.clip;
      }
      counted.series = looked.series = series_of(moved, 0.75 * static_cast<double>(moved + 1), gone_bar);
      candle_detail::draw_series(counted, *counted.layout, style(), a, true);
      candle_detail::draw_series(looked, *looked.layout, style(), b, false);
      EXPECT_EQ(counted.line_count, looked.line_count);
      EXPECT_EQ(counted.bar_count, looked.bar_count);
      ASSERT_EQ(a.lines.size(), b.lines.size());
      ASSERT_EQ(a.quads.size(), b.quads.size());
      EXPECT_EQ(std::memcmp(a.lines.data(), b.lines.data(), a.lines.size() * sizeof(Line)), 0);
      EXPECT_EQ(std::memcmp(a.quads.data(), b.quads.data(), a.quads.size() * sizeof(Quad)), 0);
      EXPECT_EQ(a.line_dirty.ranges, b.line_dirty.ranges);
      EXPECT_EQ(a.quad_dirty.ranges, b.quad_dirty.ranges);
      // The table must reach the segments and quads it is about.
      if (c.bars.size() > 20) EXPECT_GT(counted.line_count, 0u);
    }
  }
}

TEST(CandleSeries, FifthKindGetsNoPane) {
  CandleChartState st = state(400, 1200);
  st.sub_panes = {10, 11, 12, 13};
  IndicatorSeries s;
  s.pane = 5;
  s.points = {{0, 1}};
  st.series = {s};
  PanelScene scene;
  candle_chart_scene(st, ready(flat_bars(3)), instrument(), style(), 0, scene);
  // Series kinds come first, so 5 takes a pane and 13 does not.
  EXPECT_EQ(st.layout->key.sub_pane_count, 4u);
  EXPECT_EQ(st.layout->key.kinds[0], 5);
  EXPECT_EQ(st.layout->key.kinds[3], 12);
}

TEST(CandlePaneTitles, SameTitlesKeepTheLayoutAndNineKeepEight) {
  CandleChartState st = state(400, 600);
  st.sub_panes = {1, 2};
  const auto bars = flat_bars(5);
  PanelScene scene;
  const std::vector<PaneTitle> two = {{1, "RSI"}, {2, "MACD"}};
  candle_set_pane_titles(st, two);
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  EXPECT_EQ(text_of(scene, st.layout->t_titles), ":: RSI");
  EXPECT_EQ(text_of(scene, st.layout->t_titles + 1), ":: MACD");
  const uint64_t v = scene.version;
  candle_set_pane_titles(st, two);
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  EXPECT_EQ(scene.version, v);
  const std::vector<PaneTitle> swapped = {{2, "MACD"}, {1, "RSI"}};
  candle_set_pane_titles(st, swapped);
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  EXPECT_EQ(scene.version, v + 1);
  std::vector<PaneTitle> nine;
  for (uint8_t k = 0; k < 9; ++k) nine.push_back({k, "t" + std::to_string(k)});
  candle_set_pane_titles(st, nine);
  EXPECT_EQ(st.pane_titles.size(), 8u);
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const uint64_t v9 = scene.version;
  for (int i = 0; i < 3; ++i) {
    candle_set_pane_titles(st, nine);
    candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  }
  EXPECT_EQ(scene.version, v9);
}

TEST(CandlePaneHits, SubPaneAtAndTitleLabel) {
  const std::array<float, 5> splits = {0, 50, 200, 0, 0};
  EXPECT_EQ(sub_pane_at(0, 2, 50, splits), 1u);
  EXPECT_EQ(sub_pane_at(0, 2, 49.9f, splits), 0u);
  EXPECT_EQ(sub_pane_at(0, 2, 200, splits), std::nullopt);
  CandleLayout l;
  l.key.sub_pane_count = 2;
  l.key.kinds = {1, 2, 0, 0};
  l.scale = 1;
  l.pad = 4;
  l.font = 12;
  l.row = 18;
  const std::vector<PaneTitle> titles = {{1, "RSI"}, {1, "a much longer title"}, {2, ""}};
  double adv = 0;
  for (char c : std::string("RSI")) adv += ASCII_ADVANCE[c - 0x20];
  const double w = 3 * 0.01 + 12 * adv / 10000 + 12 * 0.72 + 0.03;
  PanelHit legend0;
  legend0.kind = PanelHitKind::PaneLegend;
  legend0.row = 0;
  EXPECT_EQ(sub_pane_title_hit(titles, l, 0, 40, 5), legend0);
  EXPECT_EQ(sub_pane_title_hit(titles, l, 0, 39.9f, 5), std::nullopt);
  EXPECT_EQ(sub_pane_title_hit(titles, l, 0, static_cast<float>(52 + w - 0.01), 5), legend0);
  EXPECT_EQ(sub_pane_title_hit(titles, l, 0, static_cast<float>(52 + w + 0.01), 5), std::nullopt);
  EXPECT_EQ(sub_pane_title_hit(titles, l, 0, 45, 22), std::nullopt);
  EXPECT_EQ(sub_pane_title_hit(titles, l, 1, 45, 5), std::nullopt);  // empty title
  EXPECT_EQ(sub_pane_title_hit(titles, l, 2, 45, 5), std::nullopt);  // no such pane
  // The label box is measured with the advances the title is drawn with.
  std::array<uint16_t, 95> wide{};
  wide.fill(9000);
  set_text_advances(wide);
  const double drawn = 3 * 0.01 + 12 * 27000.0 / 10000 + 12 * 0.72 + 0.03;
  EXPECT_EQ(sub_pane_title_hit(titles, l, 0, static_cast<float>(52 + drawn - 0.01), 5), legend0);
  EXPECT_EQ(sub_pane_title_hit(titles, l, 0, static_cast<float>(52 + drawn + 0.01), 5), std::nullopt);
  set_text_advances({});

  // The chart panel's answer over the whole block: title, body or nothing.
  CandleChartState st;
  st.pane_titles = titles;
  l.pane_splits = splits;
  struct Case {
    float x, y;
    PanelHitKind kind;
    uint32_t row;
  };
  const Case cases[] = {
      {45, 5, PanelHitKind::PaneLegend, 0},  // on the title of pane 0
      {45, 30, PanelHitKind::PaneBody, 0},   // below it
      {20, 5, PanelHitKind::PaneBody, 0},    // left of the label
      {45, 55, PanelHitKind::PaneBody, 1},   // pane 1's title is empty
      {45, 200, PanelHitKind::Nothing, 0},   // below the last pane
      {45, -1, PanelHitKind::Nothing, 0},    // above the block
  };
  for (const Case& c : cases) {
    const PanelHit h = candle_sub_pane_hit(st, l, c.x, c.y);
    EXPECT_EQ(h.kind, c.kind) << c.x << "," << c.y;
    EXPECT_EQ(h.row, c.row) << c.x << "," << c.y;
  }
}

TEST(CandleFeeds, BlocksTitlesAndSpinner) {
  CandleChartState st = state(1200, 500);
  st.feed_columns = 1 | 2 | 4;  // Net, Total, Sold
  const auto bars = flat_bars(40);
  const int64_t rows[] = {990, 991, 1050};
  std::vector<CandleFeed> feeds(3);
  feeds[0].row_prices = rows;
  feeds[0].state = 3;
  feeds[2].row_prices = rows;  // feed 1 never had rows: it takes no room
  CandleChartInput in = ready(bars);
  in.feeds = feeds;
  in.status_flags = kStatusLoading;
  PanelScene scene;
  candle_chart_scene(st, in, instrument(), style(), 250'000'000, scene);
  const CandleLayout& l = *st.layout;
  EXPECT_EQ(l.header_h, 2 * l.row);
  const FeedBlock& b0 = l.feeds[0];
  const FeedBlock& b2 = l.feeds[2];
  EXPECT_FALSE(l.feeds[1].present);
  EXPECT_FLOAT_EQ(b0.x, l.pane_w + std::round(6.0f));
  EXPECT_FLOAT_EQ(b2.x, b0.x + b0.width + 6);
  EXPECT_FLOAT_EQ(b2.x + b2.width, l.axis_x);
  EXPECT_EQ(text_of(scene, b0.t_titles), "Net");
  EXPECT_EQ(text_of(scene, b0.t_titles + 1), "Total");
  EXPECT_EQ(text_of(scene, b0.t_titles + 2), "Sold");
  // A quarter turn: the spinner stands upright; it keeps the chart repainting.
  const Line& sp = scene.lines[b0.l_lines + 2];
  EXPECT_NEAR(sp.p0[0], sp.p1[0], 1e-3);
  EXPECT_TRUE(st.repaint);
  EXPECT_EQ(scene.lines[b2.l_lines + 2].width, 0);
  // No columns: the blocks have no width and no titles.
  st.feed_columns = 0;
  candle_chart_scene(st, in, instrument(), style(), 0, scene);
  EXPECT_EQ(st.layout->feeds[0].width, 0);
  EXPECT_EQ(text_of(scene, st.layout->feeds[0].t_titles), "");
}

TEST(CandleFlashes, FadeAndDrop) {
  CandleChartState st = state(400, 300);
  ChartStyle sty = style();
  sty.flash_ms = 1000;
  const auto bars = flat_bars(5);
  CandleChartInput in = ready(bars);
  in.clock_data_ns = 10'000'000'000;
  PanelScene scene;
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  candle_flash_add(st, Rect{10, 40, 20, 10}, st.layout->q_hist, 0xC8112233u);
  // The data clock runs at real speed from its anchor.
  in.clock_speed = 1000;
  in.clock_wall_ns = 0;
  st.built_speed = 1000;  // the same anchors as the last build: a cheap update
  candle_chart_scene(st, in, instrument(), sty, 400'000'000, scene);
  ASSERT_EQ(st.flashes.size(), 1u);
  EXPECT_EQ(scene.quads[st.layout->q_hist].color >> 24, static_cast<uint32_t>(200 * 0.6 + 0.5));
  candle_chart_scene(st, in, instrument(), sty, 1'000'000'000, scene);
  EXPECT_TRUE(st.flashes.empty());
  EXPECT_EQ(scene.quads[st.layout->q_hist].rect[2], 0);
}

TEST(CandleBadge, TrackFillAndPlacement) {
  CandleChartState st = state(800, 400);
  st.view.spacing = 62.3;
  st.view.offset = 3;  // room for the box right of the last bar
  st.bar_progress = {3, 12, 0};
  const auto bars = flat_bars(6);
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const CandleLayout& l = *st.layout;
  EXPECT_FLOAT_EQ(scene.quads[l.q_badge + 1].rect[2], 56);
  EXPECT_FLOAT_EQ(scene.quads[l.q_badge + 2].rect[2], 14);
  EXPECT_EQ(text_of(scene, l.t_badge), "ticks 3 / 12");
  // A last bar at the pane's bottom puts the box above its high.
  std::vector<CandleBar> low = bars;
  low.back().low = 900;
  low.front().high = 1100;
  st.dirty = true;
  candle_chart_scene(st, ready(low), instrument(), style(), 0, scene);
  const Quad& box = scene.quads[l.q_badge];
  EXPECT_LE(box.rect[1] + box.rect[3], l.header_h + l.main_h);
  EXPECT_LT(box.rect[1], static_cast<float>(price_scale_y(st.scale, static_cast<double>(low.back().high))));
  // Its track would run past the pane's bottom into the time axis: neither the track
  // nor its fill is drawn there.
  EXPECT_EQ(scene.quads[l.q_badge + 1].rect[2], 0);
  EXPECT_EQ(scene.quads[l.q_badge + 2].rect[2], 0);
  // With the last bar against the price axis the box stands as far right as the axis
  // leaves room for (4 s before it), over the last candles; the track stays under the bar.
  st.view.offset = 0;
  st.dirty = true;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const Quad& moved = scene.quads[l.q_badge];
  EXPECT_GT(moved.rect[2], 0);
  EXPECT_FLOAT_EQ(moved.rect[0], std::round(l.axis_x - moved.rect[2] - 4 * l.scale));
  EXPECT_FALSE(text_of(scene, l.t_badge).empty());
  EXPECT_FLOAT_EQ(scene.quads[l.q_badge + 2].rect[2], 14);
}

TEST(CandleHelpers, PriceRangeSpanAndAppearance) {
  PriceScale fine{0, 400, 1000, 10, 0, 0};
  auto [a0, a1] = price_range_span(fine, 990, 990, 1);
  EXPECT_FLOAT_EQ(a1 - a0, 10);
  PriceScale coarse{0, 400, 1000, 0.1, 0, 0};
  auto [b0, b1] = price_range_span(coarse, 990, 990, 1);
  EXPECT_GE(b1 - b0, 1);
  EXPECT_EQ(price_range_span(coarse, 900, 990, 5), price_range_span(coarse, 990, 900, 5));
  EXPECT_EQ(price_range_span(fine, 900, 990, 1), price_range_span(fine, 990, 900, 1));
  PriceScale inv = fine;
  inv.inverted = 1;
  auto [c0, c1] = price_range_span(inv, 990, 995, 1);
  EXPECT_FLOAT_EQ(c1 - c0, 60);
  CandleAppearance x, y;
  x.wick_px = y.wick_px = NAN;
  EXPECT_FALSE(candle_appearance_eq(x, y));
  y.wick_px = x.wick_px = 1.5f;
  EXPECT_TRUE(candle_appearance_eq(x, y));
}

TEST(TickTraceHandOver, OnceSwitchedOnTheListStays) {
  TickTraceState st;
  st.capacity = 5;
  st.ring.resize(5);
  st.len = 3;
  TickTraceSettings on;
  on.on = true;
  tick_trace_apply_settings(st, on);
  EXPECT_EQ(st.capacity, kTraceCapacity);
  EXPECT_EQ(st.ring.size(), kTraceCapacity);
  EXPECT_EQ(st.len, 0u);
  st.len = 4;
  const void* kept = st.ring.data();
  tick_trace_apply_settings(st, on);
  EXPECT_EQ(st.ring.data(), kept);
  EXPECT_EQ(st.len, 4u);
  TickTraceSettings off;
  tick_trace_apply_settings(st, off);
  EXPECT_FALSE(st.settings.on);
}

// The chart style's options are stored as the chart takes them: a line-break count of
// 0 as 1, a baseline above 100 % as 100 %, the rest unchanged; a change rebuilds the
// chart, and the same options given again (unclamped) change nothing.
TEST(CandleStyleOptions, CountAndPercentAreClampedBeforeTheComparison) {
  struct Case {
    uint8_t count, percent, want_count, want_percent;
  };
  for (Case k : {Case{0, 250, 1, 100}, {1, 100, 1, 100}, {5, 101, 5, 100}, {255, 0, 255, 0}}) {
    SCOPED_TRACE(int(k.count));
    CandleChartState st = state(600, 400);
    st.built = true;
    StyleOptions o;
    o.box_ticks = 40, o.line_break = k.count, o.baseline_pct = k.percent, o.source = 4, o.color_by_delta = true;
    candle_scene_set_style(st, 18, o);
    EXPECT_EQ(st.line_break, k.want_count);
    EXPECT_EQ(st.baseline_pct, k.want_percent);
    EXPECT_EQ(st.box_ticks, 40u);
    EXPECT_EQ(st.chart_style, 18);
    EXPECT_EQ(st.source, 4);
    EXPECT_TRUE(st.color_by_delta);
    EXPECT_FALSE(st.built);
    st.built = true;
    candle_scene_set_style(st, 18, o);
    EXPECT_TRUE(st.built) << "the same options are no change";
  }
}

}  // namespace
}  // namespace qx::scene
