#pragma once
// The Graph page's tables as painted grids: the recorded chokepoint traffic, and below
// the graph the same shock as commodities, importers, exporters and sector proxies.
// Every number that an estimate stands behind carries the estimate's full text
// (formula, inputs, "STRUCTURAL ESTIMATE, not a forecast") as its hover text.
#include <string>
#include <string_view>
#include <vector>

#include "macro/graph/shock.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/workers/graph.hpp"

namespace qx::macro_ui {

inline constexpr size_t kGraphTableRows = 10;
inline constexpr Rgba kGraphWarning = rgba(230, 170, 60);
inline constexpr std::string_view kGraphNoSector =
    "No sector input is routed through this chokepoint under the written rules.";

// One cell: its text, its hover text and its colour (0: the text colour).
struct GraphCell {
  std::string text;
  std::string tip;
  Rgba colour = 0;
};
using GraphRows = std::vector<std::vector<GraphCell>>;  // the first row is the header

// Striped rows, columns as wide as their widest cell; a last cell wider than the room
// left is cut with "..." and keeps its whole text as its hover text. Answers the height.
float graph_grid(MacroPainter& p, float x, float y, float width, const GraphRows& rows, std::string_view salt,
                 const MacroPalette& pal);

// The missing share 1 - 7-day mean / baseline clamped to 0..1; none without a baseline above 0.
std::optional<double> traffic_missing_share(const macro::ChokepointState& s);
GraphRows traffic_table_rows(const SupplyGraph& graph);
GraphRows graph_commodity_rows(const macro::ShockEstimate& shock);
// "name 1.2 bn, name 0.4 bn": an importer's largest exposed suppliers with their USD a year.
std::string graph_suppliers_text(const macro::ImporterExposure& e);
GraphRows graph_importer_rows(const macro::ShockEstimate& shock);
GraphRows graph_exporter_rows(const macro::ShockEstimate& shock);
GraphRows graph_sector_rows(const macro::ShockEstimate& shock);

}  // namespace qx::macro_ui
