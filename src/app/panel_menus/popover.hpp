#pragma once
// A panel's settings popover: what it is about (the target), its title, the name
// override of named targets, the process-wide memory of where each kind was last
// dragged, and the frame drawn inside it (a drag strip, the title with its close
// button, and a scrolling body for the target's rows).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "core/json.hpp"

namespace qx::app {

// Popover kinds by value: 0 profile, 1 chart, 2 footprint, 3 tpo, 4 heatmap, 5 pane,
// 6 chart_book, 7 dom, 8 tape, 9 watchlist, 10 asset, 11 price_axis, 12 time_axis,
// 13 drawing, 14 icebergs, 15 liq_map, 16 appearance; any other value opens nothing.
inline constexpr uint8_t kPopoverNone = 255;

struct PopoverTarget {
  uint8_t kind = kPopoverNone;
  uint8_t from_header = 0;            // dom: from the column header row
  uint32_t instrument = 0;            // asset: 1-based index into the layout's instrument table
  uint64_t index = 0;                 // profile column, pane or drawing
  std::optional<std::string> column;  // dom: the column's key
};

// A chart's vertical price mapping: y = o + (m − p)·s (minus when inverted), or
// y = o ± ln(max(m, 1e-9) / max(p, 1e-9))·s when logarithmic.
struct PriceToY {
  double o = 0, m = 0, s = 1;
  bool inverted = false, logarithmic = false;
};

// What the iceberg test reads of a chart: its view mode (0 candles), its marker switch
// (tested only when 1), whether its price mapping is set (all ones: not yet), the
// mapping, the plot rectangle (x0, y0, x1, y1; left and top edges inside, right and
// bottom outside), the two marker lists' prices and the markers' two sizes.
struct ChartMarkerView {
  uint8_t view_mode = 0;
  uint8_t markers_on = 0;
  uint16_t mapping = 0xFFFF;
  PriceToY map;
  std::array<float, 4> plot{0, 0, 0, 0};
  std::span<const int64_t> markers[2];
  double a = 0, b = 0;
};
// Whether an iceberg marker of the chart lies under the point (panel pixels).
bool chart_iceberg_under(const ChartMarkerView& v, float x, float y);

// What lies under a point of a panel, as the panel reports it (panel coordinates in pixels).
struct PopoverPoint {
  std::string_view panel_kind;               // "chart", "dom", "tape", "watchlist", ...
  bool live = false;                         // the entry holds a live panel object
  std::optional<uint32_t> asset;             // the instrument label's index, when the point is on it
  std::optional<uint64_t> drawing;           // chart: the drawing under the point
  const ChartMarkerView* markers = nullptr;  // chart: the fields the iceberg test reads
  float x = 0, y = 0;                        // the point
  bool liq = false;                          // chart: a liquidation-map level under the point
  uint32_t tag = 25;                         // the panel's hit target: its zone or kind
  uint64_t a = 0, b = 0;                     // and its two numbers (a DOM: the price, then row << 8 | column kind)
  std::string_view chart_type;               // the settings' "chart_type"
};
// The popover a secondary click at the point opens; none when nothing opens.
std::optional<PopoverTarget> popover_kind_at(const PopoverPoint& at);

double price_to_y(const PriceToY& map, int64_t price);
// An iceberg marker at `price` is under `y` when y_p − 1.3·a ≤ y ≤ y_p + 4·b.
bool iceberg_marker_hit(const PriceToY& map, int64_t price, double y, double a, double b);

// The DOM's 20 columns by index: key and title.
struct DomColumnName {
  std::string_view key, title;
};
std::span<const DomColumnName> dom_column_names();
// The title of a pane kind ("cvd_trades" is "Cumulative delta (every trade)"); empty for others.
std::string_view pane_kind_title(std::string_view pane_kind);

// The header's title: "Buying and selling: Today", "Pane 3", "DOM: Buyers", "BTCUSDT settings", "Chart", ...
// `symbols` are the layout's instruments' symbols in table order; `pane_kind` the pane's kind key when known.
std::string popover_title(const PopoverTarget& t, std::span<const std::string_view> symbols,
                          const core::JsonValue& settings, std::string_view pane_kind = {});

// A named target's kind after the name: "iceberg…" icebergs, "appearance…" appearance, "liq" liq_map.
uint8_t popover_kind_by_target_name(std::string_view name, uint8_t kind);

// Where a popover of each kind was last dragged (its top-left corner), for the
// whole process and never saved; none forgets the kind.
void remember_popover_position(std::string_view key, std::optional<std::array<float, 2>> corner);
std::optional<std::array<float, 2>> remembered_popover_position(std::string_view key);

// The body's height: max(H − used − 28, 100).
inline float popover_body_height(float max_height, float used) {
  const float h = max_height - used - 28;
  return h > 100 ? h : 100;
}

struct PopoverFrameIn {
  uint64_t panel = 0;
  uint8_t flag = 0;  // the open record's placement flag (in the scroll area's id)
  std::string title;
  float max_height = 120;
  // The target's rows, queuing their actions; clearing the flag closes the popover.
  std::function<void(std::vector<UiAction>&, bool& keep_open)> rows;
};
struct PopoverFrameOut {
  bool open = true;
  bool dragging = false;
  std::array<float, 2> drag_delta{0, 0};
  bool double_clicked = false;
  bool faded = false;  // the rows went on below the body, whose bottom faded out
};
// Draws the frame into the current ImGui window: 440 px of content, strip, header and rows
// in the dense style (drawn by the App side, panel_menus/ui/).
PopoverFrameOut popover_frame(const PopoverFrameIn& in, std::vector<UiAction>& actions);

}  // namespace qx::app
