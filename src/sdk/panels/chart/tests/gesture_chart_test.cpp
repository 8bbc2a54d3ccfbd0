#include <gtest/gtest.h>

#include <cmath>

#include "sdk/panels/chart/gesture_chart.hpp"
#include "sdk/panels/chart/tests/chart_fixtures.hpp"

namespace qx::sdk {
namespace {

struct FakePanes final : ChartPanes {
  bool laid = true;
  std::array<float, 4> w{1, 1, 1, 1};
  PaneLayout l;
  std::optional<uint8_t> selected;
  float last_delta = 0;
  bool laid_out() const override { return laid; }
  std::array<float, 4> weights() const override { return w; }
  void split_apply(uint8_t, float delta, const std::array<float, 4>& saved) override {
    last_delta = delta;
    w = saved;
  }
  PaneLayout layout() const override { return l; }
  bool layout_apply(const PaneLayout& n) override {
    const bool changed = n != l;
    l = n;
    return changed;
  }
  uint8_t slot_at(float y) const override { return uint8_t(std::clamp(y / 100, 0.0f, 3.0f)); }
  bool select(std::optional<uint8_t> p) override {
    const bool changed = p != selected;
    selected = p;
    return changed;
  }
};

struct Chart {
  BarViewState candle;
  FakePanes panes;
  ChartNavState s;
  Chart() {
    test::candle_view(candle);
    s.views = {&candle, nullptr, nullptr};
    s.panes = &panes;
    s.instrument = 7;
  }
};

ChartHit at(ChartZone z, uint8_t index = 0) {
  ChartHit h;
  h.zone = z;
  h.index = index;
  return h;
}

TEST(ChartGestures, PanEngagesPricesAfterTwelvePixels) {
  Chart c;
  EXPECT_EQ(chart_pointer_down(c.s, at(ChartZone::Plot), 300, 200, 0).tag, kResponseNothing);
  ASSERT_EQ(c.s.drag.kind, DragKind::Pan);
  EXPECT_EQ(chart_pointer_drag(c.s, 280, 211), kResponseHandled);
  EXPECT_DOUBLE_EQ(c.candle.axis.offset, 2);  // 20 px at 10 px per bar
  EXPECT_TRUE(c.candle.scale.auto_scale);
  EXPECT_EQ(c.candle.scale.lo, 100);
  chart_pointer_drag(c.s, 280, 212);
  EXPECT_FALSE(c.candle.scale.auto_scale);
  EXPECT_DOUBLE_EQ(c.candle.scale.lo, 100 + 12 * 100 / 400.0);
  chart_pointer_drag(c.s, 280, 201);  // back within 12 px: still following
  EXPECT_DOUBLE_EQ(c.candle.scale.lo, 100 + 1 * 100 / 400.0);
  c.candle.scale.inverted = true;
  chart_pointer_drag(c.s, 280, 240);
  EXPECT_DOUBLE_EQ(c.candle.scale.lo, 100 - 40 * 100 / 400.0);
  // A pan far into the future stops with two bars in view.
  chart_pointer_drag(c.s, -1e6f, 200);
  EXPECT_DOUBLE_EQ(c.candle.axis.offset, 60 - 2);
}

TEST(ChartGestures, AxisDragsAndTheirLimits) {
  Chart c;
  chart_pointer_down(c.s, at(ChartZone::PriceAxis), 610, 100, 0);
  ASSERT_EQ(c.s.drag.kind, DragKind::PriceAxis);
  chart_pointer_drag(c.s, 610, -1e6f);  // cannot shrink below a tenth of the start
  EXPECT_DOUBLE_EQ(c.candle.scale.lo, 150 - 5);
  EXPECT_DOUBLE_EQ(c.candle.scale.hi, 150 + 5);
  chart_pointer_drag(c.s, 610, 200);  // dragging down widens
  const double w = 0.2 * 399;
  const double ratio = (w + 400 - 100) / (w + 400 - 200);
  EXPECT_DOUBLE_EQ(c.candle.scale.hi, 150 + ratio * 50);

  c.candle.scale.mode = kScalePercent;
  c.s.drag.kind = DragKind::None;
  chart_pointer_down(c.s, at(ChartZone::PriceAxis), 610, 100, 0);
  EXPECT_EQ(c.s.drag.kind, DragKind::None);  // no drag in percent mode
  c.candle.scale.lo = 100;
  c.candle.scale.hi = 200;
  EXPECT_EQ(chart_wheel(c.s, at(ChartZone::PriceAxis), 610, 0, 1, 0, 0), kResponseHandled);  // the wheel still zooms
  EXPECT_DOUBLE_EQ(c.candle.scale.hi, 150 + 50 * 0.9);

  chart_pointer_down(c.s, at(ChartZone::TimeAxis), 300, 410, 0);
  chart_pointer_drag(c.s, 450, 410);  // anchor 600: (600 - 450) / (600 - 300)
  EXPECT_DOUBLE_EQ(c.candle.axis.spacing, 5);
  EXPECT_EQ(chart_double_click(c.s, at(ChartZone::TimeAxis)), kResponseHandled);
  EXPECT_EQ(c.candle.axis.spacing, 6);
  EXPECT_FALSE(c.candle.scale.auto_scale);  // the time axis reset leaves prices alone
  EXPECT_EQ(chart_double_click(c.s, at(ChartZone::PriceAxis)), kResponseHandled);
  EXPECT_TRUE(c.candle.scale.auto_scale);
  EXPECT_EQ(chart_double_click(c.s, at(ChartZone::Plot)), kResponseNothing);
}

// Where the pointer stands exactly at the drag's pole (0.2 x (h - 1) + h below the
// price area's top) the stretch has no finite ratio; the range stays finite.
TEST(ChartGestures, APriceAxisDragThroughItsPoleKeepsAFiniteRange) {
  Chart c;
  c.candle.plot.height = 401;  // pole at 0.2 x 400 + 401 = 481, a whole pixel
  const float pole = 481;
  chart_pointer_down(c.s, at(ChartZone::PriceAxis), 610, 100, 0);
  chart_pointer_drag(c.s, 610, pole);
  EXPECT_TRUE(std::isfinite(c.candle.scale.lo) && std::isfinite(c.candle.scale.hi));
  EXPECT_LT(c.candle.scale.lo, c.candle.scale.hi);
  chart_pointer_down(c.s, at(ChartZone::PriceAxis), 610, pole, 0);
  chart_pointer_drag(c.s, 610, pole);  // 0 / 0
  EXPECT_TRUE(std::isfinite(c.candle.scale.lo) && std::isfinite(c.candle.scale.hi));
}

// A time-axis drag that reaches or crosses the anchor (the plot's right edge, 600)
// asks for a spacing of zero, a negative one or, pressed on the anchor itself, an
// endless one: each is held to the spacing bounds (1 to 400 px a bar). Pressed on
// the anchor and brought back to it, the stretch is 0 / 0 and the spacing stays.
TEST(ChartGestures, ATimeAxisDragPastTheAnchorHoldsTheSpacingToItsBounds) {
  struct Case {
    const char* name;
    float press_x, x;
    double spacing;
  };
  const Case cases[] = {
      {"halfway to the anchor", 300, 450, 5},     {"onto the anchor", 300, 600, 1},
      {"past the anchor", 300, 700, 1},           {"from the anchor leftward", 600, 500, 400},
      {"from the anchor rightward", 600, 650, 1}, {"from the anchor back to it", 600, 600, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Chart c;
    chart_pointer_down(c.s, at(ChartZone::TimeAxis), k.press_x, 410, 0);
    ASSERT_EQ(c.s.drag.kind, DragKind::TimeAxis);
    EXPECT_EQ(chart_pointer_drag(c.s, k.x, 410), kResponseHandled);
    EXPECT_DOUBLE_EQ(c.candle.axis.spacing, k.spacing);
  }
}

TEST(ChartGestures, PanesAndTheOrderBook) {
  Chart c;
  c.s.lower_panes = 2;
  chart_pointer_down(c.s, at(ChartZone::PaneDivider, 0), 10, 300, 0);
  chart_pointer_drag(c.s, 10, 280);
  EXPECT_EQ(c.s.pane_height, 100);
  chart_pointer_drag(c.s, 10, -1e6f);
  EXPECT_EQ(c.s.pane_height, 400);
  chart_pointer_drag(c.s, 10, 1e6f);
  EXPECT_EQ(c.s.pane_height, 30);
  chart_pointer_drag(c.s, 10, NAN);
  EXPECT_EQ(c.s.pane_height, 90);

  chart_pointer_down(c.s, at(ChartZone::PaneDivider, 2), 10, 300, 0);
  ASSERT_EQ(c.s.drag.kind, DragKind::Split);
  chart_pointer_drag(c.s, 10, 290);
  EXPECT_EQ(c.panes.last_delta, -10);

  c.panes.l.pane = {0, 1, 2, 3};
  c.panes.l.weight = {1, 2, 3, 4};
  EXPECT_EQ(chart_pointer_down(c.s, at(ChartZone::PaneTitle, 0), 10, 10, 0).tag, kResponseHandled);
  EXPECT_EQ(c.panes.selected, 0);
  chart_pointer_drag(c.s, 10, 250);  // to slot 2, carrying its weight
  EXPECT_EQ((std::array<uint8_t, 4>{c.panes.l.pane[0], c.panes.l.pane[1], c.panes.l.pane[2], c.panes.l.pane[3]}),
            (std::array<uint8_t, 4>{1, 2, 0, 3}));
  EXPECT_EQ(c.panes.l.weight[2], 1);
  EXPECT_EQ(chart_double_click(c.s, at(ChartZone::PaneDivider)), kResponseHandled);
  EXPECT_EQ(c.panes.l.weight[1], 1);

  // Columns of the on-chart book move to the place under the pointer.
  chart_pointer_down(c.s, at(ChartZone::BookHeader, 1), 0, 0, 0);
  chart_pointer_drag(c.s, 0, 0, 4);
  EXPECT_EQ(c.s.orderbook_columns, (std::array<uint8_t, 8>{0, 2, 3, 4, 1, 5, 6, 7}));
  chart_pointer_drag(c.s, 0, 0, 0);
  EXPECT_EQ(c.s.orderbook_columns, (std::array<uint8_t, 8>{1, 0, 2, 3, 4, 5, 6, 7}));

  c.s.show_orderbook = true;
  c.s.orderbook_drawn_width = 440;
  chart_pointer_down(c.s, at(ChartZone::BookEdge), 100, 0, 0);
  chart_pointer_drag(c.s, 60, 0);  // 40 px at 2 drawn px per unit
  EXPECT_EQ(c.s.orderbook_width, 240);
  chart_pointer_drag(c.s, 1e6f, 0);
  EXPECT_EQ(c.s.orderbook_width, 60);

  struct Step {
    float dx;
    uint8_t placement;
  } steps[] = {{39, 0}, {-40, 1}, {-80, 1}, {-199, 1}, {-200, 2}, {500, 0}, {-1000, 2}};
  for (const Step& st : steps) {
    c.s.orderbook_placement = 0;
    chart_pointer_down(c.s, at(ChartZone::BookBody), 500, 0, 0);
    chart_pointer_drag(c.s, 500 + st.dx, 0);
    EXPECT_EQ(c.s.orderbook_placement, st.placement) << st.dx;
  }
  // Cancel puts the placement back.
  chart_run_command(c.s, "chart.draw_cancel");
  EXPECT_EQ(c.s.orderbook_placement, 0);
}

TEST(ChartGestures, BookRowsAnchorsAndPriceColumns) {
  Chart c;
  ChartHit row = at(ChartZone::BookRow);
  row.price = 12345;
  row.side = kSideSell;
  EXPECT_EQ(chart_pointer_down(c.s, row, 0, 0, 0).tag, kResponseHandled);  // one-click off: a ticket price only
  EXPECT_EQ(c.s.ticket_price, 12345);
  c.s.one_click = true;
  c.s.app_order_size = 3;
  PanelResponse r = chart_pointer_down(c.s, row, 0, 0, 0);
  ASSERT_EQ(r.tag, uint32_t(IntentKind::PlaceOrder));
  EXPECT_EQ(r.order->order, (OrderRequest{3, 12345, 0, 7, IntentOrderType::Limit, kSideSell}));
  row.side = 0;
  EXPECT_EQ(chart_pointer_down(c.s, row, 0, 0, 0).tag, kResponseNothing);

  ChartHit col = at(ChartZone::ProfileColumn);
  col.price = 500;
  r = chart_pointer_down(c.s, col, 0, 0, 0);
  EXPECT_EQ(r.tag, kResponseTradesAtPrice);
  EXPECT_EQ(r.price, 500);
  EXPECT_EQ(r.max_trades, 1000u);

  c.s.bar_anchors = {{11, 1000}, {12, 2000}};
  ChartHit bar = at(ChartZone::PlotBar);
  bar.key = 99;
  EXPECT_EQ(chart_pointer_down(c.s, bar, 0, 0, kPanelModAlt).tag, kResponseNothing);
  bar.key = 12;
  c.s.scopes.assign(8, DeltaScope{1, 0, 0});
  EXPECT_EQ(chart_pointer_down(c.s, bar, 0, 0, kPanelModAlt).tag, kResponseHandled);
  EXPECT_EQ(c.s.scopes.size(), 8u);  // the ninth replaces the last
  EXPECT_EQ(c.s.scopes.back(), (DeltaScope{3, 0, 2000}));
  EXPECT_EQ(chart_set_anchored_scope(c.s, 11), kResponseHandled);
  EXPECT_EQ(c.s.scopes.back().value, 1000);
}

TEST(ChartGestures, WheelZoomAndScroll) {
  struct Step {
    double d;
    uint8_t unit;
    double step;
  } steps[] = {{3, 0, 1}, {-0.5, 0, -0.5}, {50, 1, 0.5}, {-500, 1, -1}, {0.01, 2, 1}, {-7, 2, -1}};
  for (const Step& s : steps) EXPECT_DOUBLE_EQ(wheel_step(s.d, s.unit), s.step);
  EXPECT_TRUE(std::isnan(wheel_step(NAN, 2)));

  Chart c;
  c.s.nav.smooth_zoom = false;
  EXPECT_EQ(chart_wheel(c.s, at(ChartZone::Plot), 0, 0, 1, 0, 0), kResponseHandled);
  EXPECT_DOUBLE_EQ(c.candle.axis.spacing, 11);
  c.s.glide = true;
  chart_wheel(c.s, at(ChartZone::Plot), 0, 8, 0, 1, 0);  // 8 px sideways: 10 units, -8 px of offset
  EXPECT_FALSE(c.s.glide);
  EXPECT_DOUBLE_EQ(c.candle.axis.offset, -0.8 * 10 / 11);
  EXPECT_EQ(chart_wheel(c.s, at(ChartZone::Plot), 0, NAN, 0, 0, 0), kResponseNothing);
  EXPECT_EQ(chart_wheel(c.s, at(ChartZone::Plot), 0, 0, 0, 0, 0), kResponseNothing);

  // Smooth zoom keeps a target and stacks steps of the same kind.
  c.s.nav.smooth_zoom = true;
  chart_zoom_time(c.s, false, 0, 0, 1);
  chart_zoom_time(c.s, false, 0, 0, 1);
  EXPECT_EQ(c.s.zoom.state, 0);
  EXPECT_DOUBLE_EQ(c.s.zoom.target, 11 * 1.1 * 1.1);
  chart_zoom_time(c.s, true, 50, 0, -1);
  EXPECT_EQ(c.s.zoom.state, 1);
  EXPECT_DOUBLE_EQ(c.s.zoom.target, 11 * 0.9);
  chart_zoom_time(c.s, false, 0, 1, 1);  // pixel deltas zoom at once
  EXPECT_DOUBLE_EQ(c.candle.axis.spacing, 11 * (1 + 0.01 / 10));
}

TEST(HeatNavigation, HitDragZoomScroll) {
  HeatViewNav h;
  h.plot = {0, 0, 1001, 400};
  h.axis_x = 1001;
  h.volume_top = 400;
  h.volume_bottom = 440;
  h.price.top = 0;
  h.price.top_value = 1000;
  h.price.density = 1;
  h.row_ticks = 10;
  h.ns_per_px = 1e6;
  h.min_ns_per_px = 1e3;
  h.right_edge_ns = 10'000'000'000;
  h.data_now_ns = 10'000'000'000;
  ChartHit hit = heat_hit_test(h, 1000, 104);
  EXPECT_EQ(hit.zone, ChartZone::HeatPlot);
  EXPECT_EQ(hit.price, 900);
  EXPECT_EQ(hit.time, 10'000'000'000);
  EXPECT_EQ(heat_hit_test(h, 0, 100).time, 10'000'000'000 - 1000 * 1'000'000LL);
  EXPECT_EQ(heat_hit_test(h, 1005, 100).zone, ChartZone::PriceAxis);
  EXPECT_EQ(heat_hit_test(h, 10, 420).zone, ChartZone::TimeAxis);
  EXPECT_EQ(heat_hit_test(h, 10, 500).zone, ChartZone::Nothing);

  heat_drag_time(h, h.right_edge_ns, 500, 600);  // dragging right shows the past
  EXPECT_EQ(h.right_edge_ns, 10'000'000'000 - 100'000'000);
  EXPECT_FALSE(h.follow_live);
  heat_drag_time(h, h.right_edge_ns, 500, -1e6f);  // never past data-now plus the free plot width
  EXPECT_EQ(h.right_edge_ns, 10'000'000'000 + (1001 - 1 - 16) * 1'000'000LL);

  h.right_edge_ns = 10'000'000'000;
  EXPECT_EQ(heat_scroll_time(h, 100), 100'000'000);
  EXPECT_FALSE(h.follow_live);
  EXPECT_EQ(heat_scroll_time(h, -95), 5'000'000);
  EXPECT_TRUE(h.follow_live);  // within 8 px of the live edge

  heat_zoom_time(h, false, true, 500, 0, 1);  // anchored: the time under x stays put
  const double t_before = 10'000'000'000 - 5'000'000 - 500.0 * 1e6;
  EXPECT_NEAR(h.ns_per_px, 1e6 / 1.1, 1e-6);
  EXPECT_NEAR(double(h.right_edge_ns) - 500.0 * h.ns_per_px, t_before, 1);
  heat_zoom_time(h, true, false, 0, 0, 1);
  EXPECT_EQ(h.zoom.state, 0);
  EXPECT_NEAR(h.zoom.target, 1e6 / 1.1 / 1.1, 1e-6);
}

}  // namespace
}  // namespace qx::sdk
