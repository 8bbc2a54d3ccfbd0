#pragma once
// The supply graph picture of a chokepoint shock: the chokepoint on the left, the
// importers that lose supply in the middle, the US sector proxies that lean on those
// imports on the right, joined by curved edges whose width follows the stopped value.
// Every box has a hover text; a click selects an importer or a sector box and lights
// up what is connected to it.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/graph/shock.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/workers/graph.hpp"

namespace qx::macro_ui {

inline constexpr size_t kGraphMaxImporters = 8;
inline constexpr float kGraphRowPitch = 54, kGraphBoxH = 46, kGraphTooltipWidth = 420;
inline constexpr std::string_view kGraphNothing =
    "this shock stops no recorded flow, so there is nothing to draw (move the sliders, or archive Comtrade trade "
    "files).";

enum class EdgeLook : uint8_t { Normal = 0, Highlight = 1, Dim = 2 };

struct GraphBoxShape {
  std::array<float, 4> rect{};  // x, y, width, height
  std::string title, subtitle, hover;
  float fill = 0;
  Rgba bar = 0;
  bool selected = false;
};
struct GraphEdgeShape {
  std::array<float, 4> from{}, to{};  // the source and target boxes
  float width = 0;
  EdgeLook look = EdgeLook::Normal;
};
struct GraphLayout {
  std::array<float, 4> area{};
  float column = 0, box_w = 0;
  GraphBoxShape chokepoint;
  std::vector<GraphBoxShape> importers, sectors;
  std::vector<size_t> sector_of;  // each drawn sector's position in the estimate's sectors
  std::vector<GraphEdgeShape> chokepoint_edges, sector_edges;
};

// H = 54 x max(3, importers, sectors) + 30.
float graph_view_height(size_t importers, size_t sectors);
// The sectors the graph draws: a covered or a US-imports share above 0, in list order.
std::vector<size_t> graph_drawn_sectors(const macro::ShockEstimate& shock);
// A drawn sector's value: the covered share when present, else the US-imports share.
double graph_sector_value(const macro::SectorLink& s);
// The boxes and edges at (x, y) in `width`; none when nothing is drawn.
std::optional<GraphLayout> supply_graph_layout(const macro::ShockEstimate& shock,
                                               const std::optional<GraphSelection>& selection, float x, float y,
                                               float width, const MacroPalette& pal);

// One box: fill, outline (2 pt blue when selected), value bar, title and subtitle.
void graph_box(MacroPainter& p, const MacroPalette& pal, const GraphBoxShape& box);
// One edge: a cubic from the source's right middle to the target's left middle.
void graph_edge(Rgba highlight, Rgba normal, MacroPainter& p, std::array<float, 4> from, std::array<float, 4> to,
                float width, bool highlighted, bool dimmed);

// The click at a point: "graph:pick:imp:<i>", "graph:pick:sec:<j>" (importers tested
// first) or "graph:pick:none"; and the hover text there (chokepoint, importers, sectors).
std::string graph_pick_at(const GraphLayout& layout, float x, float y);
std::string graph_hover_at(const GraphLayout& layout, float x, float y);
// Applies a pick: the selected box again or no box clears, another box selects.
bool graph_view_click(std::optional<GraphSelection>& selection, std::string_view id);

struct GraphViewResult {
  float height = 0;
  std::optional<std::string> text;  // the selected box's hover text
};
// Paints the graph (or the unavailable line) and, while the pointer is over it, one hit
// area whose id is the click there and whose tooltip is the hover text there.
GraphViewResult supply_graph_view(MacroPainter& p, float x, float y, float width, const macro::ShockEstimate& shock,
                                  const std::optional<GraphSelection>& selection, const MacroPalette& pal);

}  // namespace qx::macro_ui
