#pragma once
// Pointer gestures of the chart's bar views: a press starts the gesture that
// fits the place under the pointer (pan, price or time axis, pane heights and
// splits, pane titles, the on-chart order book's width, columns and place), a
// move with the button held carries it out, a double click resets the part
// under the pointer and the wheel zooms or scrolls. The heat view's own time
// navigation is at the end. Every handler answers a `PanelResponse` tag: 14
// redraw, 13 nothing, or an order or price pick for the host.
#include <cstdint>
#include <optional>

#include "scene/nav/price_scale.hpp"
#include "scene/scene.hpp"
#include "sdk/panels/chart/cmd_chart.hpp"

namespace qx::sdk {

// What lies under the pointer, as the chart's hit test answers.
enum class ChartZone : uint8_t {
  Plot = 0,
  PlotBar = 1,
  PlotItem = 3,
  ProfileColumn = 4,
  PriceAxis = 5,
  TimeAxis = 6,
  PaneDivider = 7,
  PaneBody = 8,  // a lower pane away from its title: the pane
  PaneTitle = 9,
  LegendEntry = 18,  // an indicator line of the legend: its index in the indicator list
  LegendItem = 19,   // an item of the legend's first rows: its place there
  HeatPlot = 20,
  EventMark = 21,  // an event marker: its key
  BookRow = 22,
  // The strip above the plot, found by x: the order book's titles stand there.
  BookHeader = 23,
  BookEdge = 24,
  Nothing = 25,
  BookBody = 26,  // never answered: the book's rows and edge cover all of it
  ProfileTitle = 27,   // a value column's title in a profile column beside the candles
  ProfileHeader = 28,  // a profile column's scope header beside the candles
};
struct ChartHit {
  ChartZone zone = ChartZone::Nothing;
  int64_t key = 0;    // plot zones: the bar's key
  int64_t price = 0;  // profile column, book row, heat plot: ticks
  int64_t time = 0;   // heat plot: ns
  uint8_t side = 0;   // book row: 1 buy, 2 sell, 0 none
  uint8_t index = 0;  // divider: split index (0 above the lower panes); title: pane; header: column;
                      // profile columns beside the candles: the column's place in the scene
};

PanelResponse chart_pointer_down(ChartNavState& s, const ChartHit& hit, float x, float y, uint8_t mods);
// A move with the button held. `column_slot` is the place in the order book's
// column order under the pointer (the first place left of all columns, the
// last right of all), used by a column drag.
uint32_t chart_pointer_drag(ChartNavState& s, float x, float y, uint8_t column_slot = 0);
uint32_t chart_double_click(ChartNavState& s, const ChartHit& hit);
// Wheel deltas with their unit (0 steps, 1 pixels, 2 pages).
uint32_t chart_wheel(ChartNavState& s, const ChartHit& hit, float x, float dx, float dy, uint8_t unit, uint8_t mods);
// Zooms time smoothly (an animation target) or at once, about the right edge or x.
void chart_zoom_time(ChartNavState& s, bool anchored, float x, uint8_t unit, double dy);
uint32_t chart_set_anchored_scope(ChartNavState& s, int64_t key);
// The zoom step of a wheel delta: steps clamped to ±1, pixels / 100 clamped, pages ±1.
double wheel_step(double d, uint8_t unit);

// --- the resting-orders heat view ---------------------------------------------------
struct HeatViewNav {
  scene::Rect plot{0, 0, 0, 0};
  float axis_x = 0;  // left edge of the price axis
  float volume_top = 0, volume_bottom = 0;
  scene::PriceScale price;  // the plot's price mapping, ticks
  int64_t row_ticks = 1;
  double ns_per_px = 1e9;
  double min_ns_per_px = 1e6, max_ns_per_px = 1e12;
  int64_t right_edge_ns = 0;
  int64_t data_now_ns = 0;
  float right_margin = 0;
  bool follow_live = true;
  ZoomAnimation zoom;
};

ChartHit heat_hit_test(const HeatViewNav& h, float x, float y);
// Pans from a drag's start (right edge and x when pressed).
void heat_drag_time(HeatViewNav& h, int64_t saved_right_ns, float saved_x, float x);
void heat_zoom_time(HeatViewNav& h, bool smooth, bool anchored, float x, uint8_t unit, double dy);
// Scrolls by d pixels (positive to the past); returns data-now minus the right edge.
int64_t heat_scroll_time(HeatViewNav& h, double d);

}  // namespace qx::sdk
