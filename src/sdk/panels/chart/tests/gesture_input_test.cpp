#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "sdk/panels/chart/gesture_input.hpp"
#include "sdk/panels/chart/tests/chart_fixtures.hpp"

namespace qx::sdk {
namespace {

// The chart's layout: a 600 x 400 plot, the price axis right of x 600, the
// time axis below y 400, a plus button at (590..600, 0..10).
struct Host final : ChartInputHost {
  int64_t visible = 10;
  double now = 1000;
  std::optional<ChartZone> zone;  // set: every point hits this zone
  ChartHit hit(float x, float y) const override {
    ChartHit h;
    if (zone)
      h.zone = *zone;
    else if (x > 600 && y <= 400)
      h.zone = ChartZone::PriceAxis;
    else if (y > 400)
      h.zone = ChartZone::TimeAxis;
    else
      h.zone = ChartZone::PlotBar;
    return h;
  }
  std::optional<double> plus_button(float x, float y) const override {
    if (x >= 590 && x <= 600 && y >= 0 && y <= 10) return 1234.0;
    return std::nullopt;
  }
  double bar_at(float x) const override { return x / 10.0; }
  double price_at(float y) const override { return 1000 - y; }
  int64_t visible_bars() const override { return visible; }
  double now_ms() const override { return now; }
};

struct Chart {
  BarViewState candle;
  DrawState draw;
  ChartNavState nav;
  TradeOverlay overlay;
  HeatViewNav heat;
  ChartInputState st;
  Host host;
  Chart() {
    test::candle_view(candle);
    nav.views = {&candle, nullptr, nullptr};
    nav.draw = &draw;
    st.nav = &nav;
    st.overlay = &overlay;
    st.heat = &heat;
    draw.has_pane = true;
    draw.view.time_mode = 1;
    draw.view.ref_time = 1'000'000'000'000;
    draw.view.time_per_px = 1e9;
    draw.view.plot = {0, 0, 600, 400};
    draw.view.scale.top_value = 1000;
    draw.view.scale.density = 1;
    draw.view.scale.height = 400;
  }
  PanelResponse send(PanelEventKind k, float x = 0, float y = 0, uint8_t button = 0, uint8_t mods = 0) {
    PanelEvent e;
    e.kind = k;
    e.x = x;
    e.y = y;
    e.button = button;
    e.mods = mods;
    return chart_input_event(st, host, e);
  }
  PanelResponse key(std::string_view name, uint8_t mods = 0) {
    PanelEvent e;
    e.kind = PanelEventKind::KeyChord;
    e.text = std::string(name);
    e.mods = mods;
    return chart_input_event(st, host, e);
  }
};

// The heat view: a 601 x 400 plot, its price axis right of it, the volume strip (its
// time axis) below it down to y 440, a price at each pixel row.
void heat_view(Chart& c) {
  c.nav.view_kind = ChartViewKind::RestingOrders;
  c.heat.plot = {0, 0, 601, 400};
  c.heat.axis_x = 601;
  c.heat.volume_top = 400;
  c.heat.volume_bottom = 440;
  c.heat.price.top_value = 1000;
  c.heat.price.density = 1;
  c.heat.ns_per_px = 1e6;
  c.heat.min_ns_per_px = 1;
  c.heat.max_ns_per_px = 1e15;
}

TEST(ChartInput, TheTradeOverlayComesFirst) {
  Chart c;
  TradeSnapshot s;
  s.position = OverlayPosition{1, 900, 1, std::nullopt, 1};
  s.account = "Paper";
  s.last_price = 950;
  s.armed = s.synced = s.can_protect = true;
  OverlayOrder o;
  o.id = 5;
  o.price = 900;  // y 100
  o.quantity = 1;
  s.orders = {o};
  c.overlay.snapshot = s;
  OverlayPane p;
  p.axis.top_value = 1000;
  p.axis.density = 1;
  p.rect = {0, 0, 600, 400};
  c.overlay.pane = p;
  c.overlay.rect = p.rect;
  core::Instrument inst;
  inst.id = 3;
  c.overlay.instrument = inst;

  EXPECT_EQ(c.send(PanelEventKind::RawPress, 100, 101).tag, kResponseHandled);
  EXPECT_EQ(c.nav.drag.kind, DragKind::None);  // the chart did not start a pan
  EXPECT_EQ(c.send(PanelEventKind::RawMove, 100, 120, 1).tag, kResponseHandled);
  const PanelResponse r = c.send(PanelEventKind::RawRelease, 100, 120);
  ASSERT_EQ(r.tag, uint32_t(IntentKind::ChangeOrder));
  EXPECT_EQ(r.order->change.price, 880);

  // Esc (the cancel command) drops a drag of the overlay, as its hint says.
  EXPECT_EQ(c.send(PanelEventKind::RawPress, 100, 101).tag, kResponseHandled);
  PanelEvent esc;
  esc.kind = PanelEventKind::Command;
  esc.text = "chart.draw_cancel";
  EXPECT_EQ(chart_input_event(c.st, c.host, esc).tag, kResponseHandled);
  EXPECT_EQ(c.overlay.state, OverlayState::Idle);
  EXPECT_EQ(c.send(PanelEventKind::RawRelease, 100, 120).tag, kResponseNothing);

  // Away from every line the chart pans as usual.
  EXPECT_EQ(c.send(PanelEventKind::RawPress, 100, 300).tag, kResponseNothing);
  EXPECT_EQ(c.nav.drag.kind, DragKind::Pan);
  EXPECT_EQ(c.send(PanelEventKind::RawRelease, 100, 300).tag, kResponseHandled);

  // With a drawing tool active the overlay is skipped and the press places a line.
  c.draw.active_tool = uint8_t(scene::DrawingKind::HLine);
  EXPECT_EQ(c.send(PanelEventKind::RawPress, 100, 101).tag, kResponseHandled);
  ASSERT_EQ(c.draw.set.items.size(), 1u);
  EXPECT_EQ(c.draw.set.items[0].p0, 899);
  EXPECT_EQ(c.draw.active_tool, kNoTool);
  EXPECT_EQ(c.overlay.state, OverlayState::Idle);
}

TEST(ChartInput, DrawingsCreateMoveAndDragHandles) {
  Chart c;
  c.draw.active_tool = uint8_t(scene::DrawingKind::Trend);
  c.send(PanelEventKind::RawPress, 100, 100);
  ASSERT_EQ(c.draw.gesture.tag, DrawGesture::Tag::Creating);
  c.send(PanelEventKind::RawMove, 200, 150, 1);  // drag creation
  EXPECT_TRUE(c.draw.gesture.moved);
  c.send(PanelEventKind::RawRelease, 200, 150);
  EXPECT_EQ(c.draw.gesture.tag, DrawGesture::Tag::None);
  ASSERT_EQ(c.draw.set.items.size(), 1u);
  const scene::Drawing d = c.draw.set.items[0];
  EXPECT_EQ(d.t1 - d.t0, 100 * 1'000'000'000LL);
  EXPECT_EQ(d.p1, 850);

  // Click creation: press and release without moving, then a second press.
  c.draw.active_tool = uint8_t(scene::DrawingKind::Rect);
  c.send(PanelEventKind::RawPress, 300, 300);
  c.send(PanelEventKind::RawRelease, 300, 300);
  EXPECT_EQ(c.draw.gesture.tag, DrawGesture::Tag::Creating);
  c.send(PanelEventKind::RawPress, 350, 320);
  EXPECT_EQ(c.draw.gesture.tag, DrawGesture::Tag::None);
  EXPECT_EQ(c.draw.set.items[1].p1, 680);

  // Outside the plot nothing is placed; moves without the button pass on.
  PanelEvent hover;
  hover.kind = PanelEventKind::RawMove;
  hover.x = hover.y = 10;
  EXPECT_FALSE(chart_drawing_input(c.draw, hover, nullptr));
}

TEST(ChartInput, KeysZoomAndThePlusButton) {
  Chart c;
  c.candle.axis.offset = 0;
  EXPECT_EQ(c.key("Left", kPanelModCtrl).tag, kResponseHandled);  // round(2.5) = 3 bars
  EXPECT_DOUBLE_EQ(c.candle.axis.offset, -3);
  c.host.visible = 2;
  c.key("Left", kPanelModCtrl);
  EXPECT_DOUBLE_EQ(c.candle.axis.offset, -4);
  c.key("Right");
  EXPECT_DOUBLE_EQ(c.candle.axis.offset, -3);
  c.nav.zoom.state = 0;
  c.key("Equals", kPanelModShift);
  EXPECT_DOUBLE_EQ(c.candle.axis.spacing, 11);
  EXPECT_EQ(c.nav.zoom.state, kAnimIdle);
  EXPECT_EQ(c.key("Q").tag, kResponseNothing);
  EXPECT_EQ(c.key("End").tag, kResponseHandled);
  EXPECT_TRUE(c.nav.scroll_to_now.active);

  PanelEvent z;
  z.kind = PanelEventKind::Zoom;
  z.zoom = 1.1f;
  z.x = 300;
  EXPECT_EQ(chart_input_event(c.st, c.host, z).tag, kResponseHandled);
  EXPECT_NEAR(c.candle.axis.spacing, 11 * 1.05, 1e-5);
  z.zoom = -1;
  EXPECT_EQ(chart_input_event(c.st, c.host, z).tag, kResponseNothing);

  const PanelResponse r = c.send(PanelEventKind::RawPress, 595, 5);
  EXPECT_EQ(r.tag, kResponseCommand);
  EXPECT_EQ(r.command, "chart.plus_menu");
  EXPECT_TRUE(c.nav.plus_pending);
  EXPECT_EQ(c.nav.plus_price, 1234);
}

// A running fling sets the offset from its drag start every frame: a key scroll or a
// zoom gesture that left it running would be undone by the next frame, so both stop it.
TEST(ChartInput, AKeyOrAZoomGestureStopsARunningFling) {
  Chart c;
  PanelEvent z;
  z.kind = PanelEventKind::Zoom;
  z.zoom = 1.1f;
  z.x = 300;
  const struct {
    const char* what;
    std::function<PanelResponse()> send;
  } cases[] = {{"Ctrl+Left", [&] { return c.key("Left", kPanelModCtrl); }},
               {"Minus", [&] { return c.key("Minus"); }},
               {"zoom gesture", [&] { return chart_input_event(c.st, c.host, z); }}};
  for (const auto& k : cases) {
    c.nav.glide = true;
    c.nav.stop_motion = false;
    EXPECT_EQ(k.send().tag, kResponseHandled) << k.what;
    EXPECT_FALSE(c.nav.glide) << k.what;
    EXPECT_TRUE(c.nav.stop_motion) << k.what;
  }
}

TEST(ChartInput, MeasureHoverAndLeave) {
  Chart c;
  EXPECT_EQ(c.send(PanelEventKind::RawPress, 101, 100, 0, kPanelModShift).tag, kResponseHandled);
  EXPECT_EQ(c.nav.measure, 1);
  EXPECT_EQ(c.st.measure.bar0, 11);  // the ceiling of 10.1
  c.send(PanelEventKind::RawMove, 200, 50);
  EXPECT_EQ(c.st.measure.price1, 950);
  c.send(PanelEventKind::RawPress, 300, 20, 0, kPanelModShift);
  EXPECT_EQ(c.nav.measure, 0);
  EXPECT_EQ(c.st.measure.bar1, 30);
  // A Shift-press on the price axis starts no measure; any other press hides the finished one.
  c.send(PanelEventKind::RawPress, 610, 20, 0, kPanelModShift);
  EXPECT_EQ(c.nav.measure, kAnimIdle);
  c.send(PanelEventKind::RawRelease, 610, 20);

  EXPECT_EQ(c.send(PanelEventKind::RawMove, 50, 50).tag, kResponseHandled);
  EXPECT_EQ(c.send(PanelEventKind::RawMove, 50, 50).tag, kResponseNothing);  // same place: no redraw
  c.nav.nav.crosshair = CrosshairMode::Off;
  EXPECT_EQ(c.send(PanelEventKind::RawMove, 60, 50).tag, kResponseNothing);
  EXPECT_EQ(c.send(PanelEventKind::Leave).tag, kResponseNothing);
  c.nav.nav.crosshair = CrosshairMode::Normal;
  c.send(PanelEventKind::RawMove, 70, 50);
  EXPECT_EQ(c.send(PanelEventKind::Leave).tag, kResponseHandled);
  EXPECT_EQ(c.send(PanelEventKind::RawRelease, 0, 0).tag, kResponseNothing);   // no gesture
  EXPECT_EQ(c.send(PanelEventKind::RawPress, 0, 0, 1).tag, kResponseNothing);  // secondary button
}

TEST(ChartInput, HeatViewDragsAndResets) {
  Chart c;
  heat_view(c);
  c.heat.right_edge_ns = 5'000'000'000;
  c.heat.data_now_ns = 5'000'000'000;
  c.st.heat_range = {500, 900, true};
  EXPECT_EQ(c.send(PanelEventKind::RawPress, 300, 200).tag, kResponseNothing);
  c.send(PanelEventKind::RawMove, 310, 205, 1);  // 5 px down: time only
  EXPECT_EQ(c.heat.right_edge_ns, 5'000'000'000 - 10'000'000);
  EXPECT_TRUE(c.st.heat_range.auto_range);
  c.send(PanelEventKind::RawMove, 310, 206, 1);  // 6 px: prices follow
  EXPECT_DOUBLE_EQ(c.st.heat_range.lo, 500 + 6 * 400 / 400.0);
  c.send(PanelEventKind::RawMove, 310, 201, 1);  // and keep following
  EXPECT_DOUBLE_EQ(c.st.heat_range.lo, 501);
  EXPECT_EQ(c.send(PanelEventKind::RawRelease, 310, 201).tag, kResponseHandled);
  EXPECT_FALSE(c.heat.follow_live);  // 10 px behind the live edge: more than 8
  EXPECT_EQ(c.send(PanelEventKind::RawDoublePress, 10, 420).tag, kResponseHandled);
  EXPECT_DOUBLE_EQ(c.heat.ns_per_px, 2.4e11 / 601);
  EXPECT_EQ(c.send(PanelEventKind::RawDoublePress, 610, 20).tag, kResponseHandled);
  EXPECT_TRUE(c.st.heat_range.auto_range);
  EXPECT_EQ(c.send(PanelEventKind::RawDoublePress, 300, 20).tag, kResponseNothing);
}

// The heat view's time-axis drag scales ns per px by (width - start x) / (width - x): the
// ratio runs to infinity at the plot's right edge and turns negative past it, so there the
// scale stays where the drag last left it instead of leaping to either bound. A price-axis
// drag never shrinks the range below a tenth of its start.
TEST(ChartInput, HeatAxisDragsStayWithinTheirBounds) {
  Chart c;
  heat_view(c);
  c.st.heat_range = {500, 900, true};
  c.send(PanelEventKind::RawPress, 301, 420);
  c.send(PanelEventKind::RawMove, 401, 420, 1);
  const double at_401 = 1e6 * 300 / 200;
  EXPECT_DOUBLE_EQ(c.heat.ns_per_px, at_401);
  for (const float past : {601.0f, 602.0f, 900.0f}) {
    c.send(PanelEventKind::RawMove, past, 420, 1);
    EXPECT_DOUBLE_EQ(c.heat.ns_per_px, at_401) << past;
  }
  c.send(PanelEventKind::RawMove, 1, 420, 1);
  EXPECT_DOUBLE_EQ(c.heat.ns_per_px, 1e6 * 300 / 600);
  c.send(PanelEventKind::RawRelease, 1, 420);

  c.send(PanelEventKind::RawPress, 610, 200);
  c.send(PanelEventKind::RawMove, 610, -5000, 1);
  EXPECT_DOUBLE_EQ(c.st.heat_range.lo, 700 - 0.1 * 200);
  EXPECT_DOUBLE_EQ(c.st.heat_range.hi, 700 + 0.1 * 200);
  EXPECT_FALSE(c.st.heat_range.auto_range);
}

// A running heat fling sets the right edge from where it was let go every frame: the
// wheel and the way back to the live edge stop it, so that what they move stays moved.
TEST(ChartInput, TheWheelAndTheLiveEdgeStopAHeatFling) {
  Chart c;
  heat_view(c);
  PanelEvent wheel;
  wheel.kind = PanelEventKind::RawScroll;
  wheel.x = 300, wheel.y = 200, wheel.dx = 3;
  PanelEvent now;
  now.kind = PanelEventKind::Command;
  now.text = "chart.scroll_to_now";
  for (const PanelEvent& e : {wheel, now}) {
    c.nav.heat.glide = true;
    EXPECT_EQ(chart_input_event(c.st, c.host, e).tag, kResponseHandled);
    EXPECT_FALSE(c.nav.heat.glide) << int(e.kind);
  }
}

// The heat view's drags and resets are the primary button's: the other buttons' releases
// and double presses answer 13 and change nothing.
TEST(ChartInput, TheHeatViewIgnoresTheOtherButtons) {
  Chart c;
  heat_view(c);
  c.send(PanelEventKind::RawPress, 300, 200);
  EXPECT_EQ(c.send(PanelEventKind::RawRelease, 300, 200, 1).tag, kResponseNothing);
  EXPECT_EQ(c.st.heat_drag.kind, 0) << "the plot drag runs on";
  EXPECT_EQ(c.send(PanelEventKind::RawRelease, 300, 200).tag, kResponseHandled);
  const double scale = c.heat.ns_per_px;
  EXPECT_EQ(c.send(PanelEventKind::RawDoublePress, 10, 420, 1).tag, kResponseNothing);
  EXPECT_EQ(c.heat.ns_per_px, scale);
  EXPECT_EQ(c.send(PanelEventKind::RawDoublePress, 10, 420).tag, kResponseHandled);
  EXPECT_DOUBLE_EQ(c.heat.ns_per_px, 2.4e11 / 601);
}

TEST(ChartInput, CursorsAndSmallHitTests) {
  Chart c;
  EXPECT_EQ(chart_cursor_at(c.st, c.host, 100, 100), PanelCursor::Crosshair);
  EXPECT_EQ(chart_cursor_at(c.st, c.host, 610, 100), PanelCursor::ResizeV);
  EXPECT_EQ(chart_cursor_at(c.st, c.host, 100, 410), PanelCursor::ResizeH);
  c.nav.nav.crosshair = CrosshairMode::Off;
  EXPECT_EQ(chart_cursor_at(c.st, c.host, 100, 100), PanelCursor::Grab);
  c.nav.drag.kind = DragKind::Pan;
  EXPECT_EQ(chart_cursor_at(c.st, c.host, 100, 100), PanelCursor::Grabbing);
  c.draw.active_tool = 0;
  EXPECT_EQ(chart_cursor_at(c.st, c.host, 100, 100), PanelCursor::Crosshair);
  c.draw.active_tool = kNoTool;
  c.draw.gesture.tag = DrawGesture::Tag::Moving;
  EXPECT_EQ(chart_cursor_at(c.st, c.host, 100, 100), PanelCursor::Grabbing);
  c.nav.view_kind = ChartViewKind::Tpo;
  c.draw.gesture.tag = DrawGesture::Tag::None;
  EXPECT_EQ(chart_cursor_at(c.st, c.host, 100, 100), PanelCursor::Arrow);

  const EventMarker markers[] = {{100, 4, 1}, {108, 4, 2}, {300, 4, 3}};
  EXPECT_EQ(event_marker_at(markers, 380, 400, 103, 390), 1u);
  EXPECT_EQ(event_marker_at(markers, 380, 400, 105, 390), 2u);  // nearer wins
  EXPECT_EQ(event_marker_at(markers, 380, 400, 307, 390), 3u);  // half-width + 3
  EXPECT_FALSE(event_marker_at(markers, 380, 400, 307.5f, 390));
  EXPECT_FALSE(event_marker_at(markers, 380, 400, 100, 379));
  const float ys[] = {100, 200, 300, 400, 500, 600};
  EXPECT_EQ(divider_at(ys, 1, 202), 1);
  EXPECT_FALSE(divider_at(ys, 0.5f, 203));
  EXPECT_EQ(divider_at(ys, 2, 306), 2);
  EXPECT_FALSE(divider_at(ys, 1, 600));  // a sixth divider does not exist
}

// Over the legend, its header items and the strip the cursor is a hand, and
// it closes only while a drag that moves a pane or the legend runs; a pan or
// an axis drag passing over them leaves the hand open.
TEST(ChartInput, TheLegendsCursorGrabsOnlyForAPaneDrag) {
  struct Case {
    DragKind drag;
    PanelCursor cursor;
  };
  const Case cases[] = {
      {DragKind::None, PanelCursor::Hand},
      {DragKind::Pan, PanelCursor::Hand},
      {DragKind::PriceAxis, PanelCursor::Hand},
      {DragKind::TimeAxis, PanelCursor::Hand},
      {DragKind::PaneTitle, PanelCursor::Grabbing},
      {DragKind::PaneHeight, PanelCursor::Grabbing},
      {DragKind::Split, PanelCursor::Grabbing},
      {DragKind::BookColumn, PanelCursor::Grabbing},
      {DragKind::BookPlacement, PanelCursor::Grabbing},
      {DragKind::BookWidth, PanelCursor::Grabbing},
  };
  for (const ChartZone z :
       {ChartZone::PaneTitle, ChartZone::LegendEntry, ChartZone::LegendItem, ChartZone::BookHeader}) {
    for (const Case& c : cases) {
      Chart chart;
      chart.host.zone = z;
      chart.nav.drag.kind = c.drag;
      EXPECT_EQ(chart_cursor_at(chart.st, chart.host, 100, 100), c.cursor) << int(z) << " " << int(c.drag);
    }
  }
  // On the plot every drag is a gesture that grabs.
  Chart chart;
  chart.nav.nav.crosshair = CrosshairMode::Off;
  chart.nav.drag.kind = DragKind::PaneHeight;
  EXPECT_EQ(chart_cursor_at(chart.st, chart.host, 100, 100), PanelCursor::Grabbing);
}

}  // namespace
}  // namespace qx::sdk
