#pragma once
// What the strips over a chart show, from the chart's settings object: the
// chips strip at the top left (one chip per overlay switched on, each with the
// patch that switches it off and the popover card of its settings, then the
// chart's indicators) and the tick-trace frames strip near the bottom of the
// candle pane (only while a candle chart shows its live tick trace), with
// where each strip sits.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::app {

struct ChartChip {
  core::JsonValue off_patch;  // merged into the chart's settings, switches the overlay off
  uint8_t card = 0;           // the popover kind that opens the overlay's settings
  std::string_view label;
};

struct ChipGroup {
  std::vector<ChartChip> chips;
  std::vector<core::JsonValue> indicators;  // the settings' "indicators", copied unchanged
  bool empty() const { return chips.empty() && indicators.empty(); }
};

// The switches of a chart's settings that the strips read, as the chart's
// settings object holds them.
struct ChartStripSettings {
  std::string_view chart_type = "candle";  // "chart_type" ("candle" when missing or not a text)
  bool liq_on = false;                     // "liq" "on" is true
  bool tick_trace_on = false;              // "tick_trace" "on" is true
  bool tick_trace_strip = false;           // "tick_trace" reads whole and is on
  bool show_iceberg = false, show_orderbook = false, show_heat = false, show_prints = false;
  bool events_shown = true;                                  // unless "events" "show" is false
  const std::vector<core::JsonValue>* indicators = nullptr;  // the "indicators" array, when there is one
};

// The switches of a settings object; settings that are not an object count as
// an object without members. `indicators` points into `settings`.
ChartStripSettings chart_strip_settings(const core::JsonValue& settings);

// The overlay chips of a chart, and the indicators its strip shows (none on a footprint chart).
std::vector<ChartChip> chart_overlay_chips(const ChartStripSettings& s);
const std::vector<core::JsonValue>& chart_chip_indicators(const ChartStripSettings& s);

// The chips of a chart; settings that are not an object count as an object without members.
ChipGroup chart_chips(const core::JsonValue& settings);

// The strip's top-left corner in points: right of the drawing toolbar (30
// points when none was drawn yet), 40 points down or 4 points under the
// chart's status block (`status_bottom_px`, pixels from the panel's top).
std::array<float, 2> chip_strip_origin(std::array<float, 4> rect, float toolbar_width,
                                       std::optional<float> status_bottom_px, float pixels_per_point);

// Whether a chart shows the frames strip: a candle chart whose "tick_trace" reads with "on".
bool tick_trace_strip_wanted(const core::JsonValue& settings);
bool tick_trace_strip_wanted(const ChartStripSettings& s);

// The frames strip's top-left corner, from the candle pane in pixels (plot left,
// plot width, pane top, pane height): 92 points left of the plot's centre line
// and 34 points above the pane's bottom.
std::array<float, 2> tick_trace_strip_origin(std::array<float, 2> panel_top_left, float pixels_per_point,
                                             std::array<float, 4> pane_px);

}  // namespace qx::app
