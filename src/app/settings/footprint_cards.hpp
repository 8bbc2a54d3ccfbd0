#pragma once
// The footprint "Cells" card without drawing: the values it shows from a chart's
// "footprint" object (defaults for anything missing or mistyped), whether it differs,
// its twelve-member reset and the names of contents and colourings it does not offer.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qx::app {

struct FootprintCells {
  std::string content = "bid_ask", box_size = "delta", box_scale = "visible", box_grow = "left", coloring = "bars";
  bool fixed_rows = false;  // "row_size" a number or a text other than "auto"
  int64_t ticks_per_row = 1;
  bool show_summary = false, show_poc = true, spine = true, dim_wicks = true;
  std::string imbalance = "quiet";
  bool footer = true;
};
FootprintCells footprint_cells(const core::JsonValue& settings);
// Unless content, colouring, row mode, summary, busiest price and the three box members are the defaults.
bool footprint_cells_changed(const FootprintCells& c);
core::JsonValue footprint_cells_reset_patch();
// {"footprint": {key: value}}.
core::JsonValue footprint_patch(std::string_view key, core::JsonValue value);
// "Trades", "Volume / delta", "Delta %" / "Bid x ask proportion", "Heat: volume", …; else the text itself.
std::string_view footprint_content_label(std::string_view content);
std::string_view footprint_coloring_label(std::string_view coloring);

}  // namespace qx::app
