#pragma once
// How a chart reacts to raw pointer and key input. Each event is offered in a
// fixed order to the trade overlay (candle and footprint modes without a drawing
// tool), the drawings, the keys and the chart's own navigation, and produces one
// `PanelResponse`: 13 nothing, 14 redraw, an order intent, 17 a command to run,
// or what a command answers. In heat-map mode the heat view navigates itself.
#include <cstdint>
#include <optional>
#include <span>

#include "core/instrument.hpp"
#include "sdk/host/panel.hpp"
#include "sdk/panels/chart/gesture_chart.hpp"
#include "sdk/panels/chart/trade_state.hpp"

namespace qx::sdk {

// What the input handler asks of the chart's current layout.
class ChartInputHost {
 public:
  virtual ~ChartInputHost() = default;
  virtual ChartHit hit(float x, float y) const = 0;
  // The price at the legend's plus button's vertical centre when (x, y) is on it.
  virtual std::optional<double> plus_button(float x, float y) const = 0;
  // The fractional bar index under x and the price (ticks) under y of the main pane.
  virtual double bar_at(float x) const = 0;
  virtual double price_at(float y) const = 0;
  virtual int64_t visible_bars() const = 0;
  virtual double now_ms() const = 0;
  // The place in the order book's column order under x.
  virtual uint8_t column_slot(float) const { return 0; }
  // The chart's own hit tag at the point (0/1 plot, 3 plot item, 5 price axis,
  // 6 time axis, 7 divider, 9 pane title, 18/19 legend, 23 strip, 24 edge, 25 nothing).
  virtual uint32_t hit_tag(float x, float y) const { return uint32_t(hit(x, y).zone); }
};

// The quick measure: two (bar index, price) points.
struct MeasureRecord {
  double bar0 = 0, price0 = 0, bar1 = 0, price1 = 0;
};
struct HoverRecord {
  bool on = false;
  float x = 0, y = 0;
};
// A running fling of the candle view.
struct FlingRecord {
  double start_offset = 0;
  float start_x = 0, x = 0;
  double velocity = 0;  // px per ms
  double t0_ms = 0;
};
// A drag of the heat view: 0 plot, 1 price axis, 2 time axis.
struct HeatDragRecord {
  uint8_t kind = 255;
  float x = 0, y = 0;
  double lo = 0, hi = 0;
  double ns_per_px = 0;
  int64_t right_edge_ns = 0;
  bool prices_follow = false;
};
// The heat view's price range.
struct HeatPriceRange {
  double lo = 0, hi = 0;
  bool auto_range = true;
};

struct ChartInputState {
  ChartNavState* nav = nullptr;
  TradeOverlay* overlay = nullptr;
  HeatViewNav* heat = nullptr;
  HeatPriceRange heat_range;
  HeatDragRecord heat_drag;
  scene::DragTrack heat_velocity;
  const core::Instrument* instrument = nullptr;
  MeasureRecord measure;  // its state is the navigation state's `measure` byte
  HoverRecord hover;
  FlingRecord fling;
  bool rebuild = false;  // an axis was resized: the scene lays out again
};

PanelResponse chart_input_event(ChartInputState& st, const ChartInputHost& host, const PanelEvent& e);

// The drawings' share of an event; none when the drawings do not take it.
std::optional<PanelResponse> chart_drawing_input(DrawState& d, const PanelEvent& e, const core::Instrument* inst);

// The pointer's cursor: drawings first (while they are in use), then the heat
// view's or the chart's hit.
PanelCursor chart_cursor_at(const ChartInputState& st, const ChartInputHost& host, float x, float y);

// An event marker of the chart's events lane.
struct EventMarker {
  float x = 0;
  float half_width = 0;
  uint64_t key = 0;
};
// The nearest marker within its half-width + 3 px of x, inside the band [top, bottom].
std::optional<uint64_t> event_marker_at(std::span<const EventMarker> markers, float top, float bottom, float x,
                                        float y);
// The divider (at most 5) within max(3 x line width, 2) px of y.
std::optional<uint8_t> divider_at(std::span<const float> divider_ys, float line_width, float y);

// An overlay outcome as the panel's response (NotMine never leaves the chart).
PanelResponse overlay_response(const OverlayOutcome& o);

}  // namespace qx::sdk
