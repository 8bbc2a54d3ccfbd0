/*
 * Works out the drawing toolbar's content and geometry purely from its arguments: which buttons
 * exist and how they look, where they sit, and whether the strip shows. Nothing is remembered
 * between calls, so the caller carries the open flag and the covered rectangle from one frame to
 * the next. The button list and the grid are tied by index alone: button i of the list takes
 * square i of the grid.
 */
#include "app/chart/toolbar_model.hpp"

#include <algorithm>
#include <cmath>

#include "core/helpers.hpp"
#include "shell/commands.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
namespace {

struct ToolRow {
  std::string_view command, label, tool;
  uint8_t icon;
};
// The tools in the strip's order; each icon kind is the tool's number in the chart's tool list.
constexpr ToolRow kTools[] = {
    {"chart.draw_trend", "Trend line", "trend", 0},
    {"chart.draw_hline", "Horizontal line", "hline", 1},
    {"chart.draw_hray", "Horizontal ray", "hray", 9},
    {"chart.draw_vline", "Vertical line", "vline", 2},
    {"chart.draw_ray", "Ray", "ray", 3},
    {"chart.draw_extended", "Extended line", "extended", 4},
    {"chart.draw_arrow", "Arrow", "arrow", 10},
    {"chart.draw_channel", "Parallel channel", "channel", 11},
    {"chart.draw_rect", "Rectangle", "rect", 5},
    {"chart.draw_fib", "Fibonacci retracement", "fib", 6},
    {"chart.draw_fibext", "Fibonacci extension", "fibext", 12},
    {"chart.draw_position", "Long / short position", "position", 13},
    {"chart.draw_measure", "Price range", "measure", 7},
    {"chart.draw_text", "Text note", "text", 8},
};

}  // namespace

// The question the remove-all button names while it waits is the prompt's own, with the
// count filled in as it is ("Delete all 1 drawings ..."), so the two never read apart.
std::string remove_all_question(uint32_t drawings) {
  return "Delete all " + std::to_string(drawings) + " drawings on this chart?";
}

// The cursor, the fourteen rows of kTools and five actions make up the twenty of kToolbarButtons.
// toolbar_grid counts with that constant and not with this list, so adding a tool means changing
// both.
std::vector<DrawToolButton> toolbar_buttons(const ToolbarInput& in) {
  std::vector<DrawToolButton> out;
  out.reserve(kToolbarButtons);
  out.push_back({"Cursor (stop drawing)", "chart.draw_cursor", in.tool.empty(), 14, true});
  for (const ToolRow& t : kTools) out.push_back({std::string(t.label), t.command, in.tool == t.tool, t.icon, true});
  out.push_back({"Magnet: " + in.magnet + " (click to change)", "chart.draw_magnet", in.magnet != "off", 16, true});
  out.push_back({in.locked ? "Unlock all drawings" : "Lock all drawings", "chart.draw_lock", in.locked, 17, true});
  out.push_back({in.hidden ? "Show all drawings" : "Hide all drawings", "chart.draw_hide", in.hidden, 18, true});
  out.push_back({"Undo the last drawing change", "chart.draw_undo", false, 20, in.undo_available});
  out.push_back({in.remove_all_pending ? remove_all_question(in.drawings) : "Delete all drawings on this chart",
                 "chart.draw_remove_all", in.remove_all_pending, 19, true});
  return out;
}

float toolbar_button_size(std::string_view setting) {
  // Any other text, an empty one included, gives the largest size.
  return setting == "small" ? 28.0f : setting == "medium" ? 34.0f : 40.0f;
}

std::array<float, 4> ToolbarGrid::button(size_t i) const {
  // Needs rows above zero, which toolbar_grid ensures but a default-made grid does not. With 7
  // rows, button 9 lands in column 1, row 2.
  const int column = int(i) / rows, row = int(i) % rows;
  const float x = x0 + 4 + float(column) * size, y = y0 + 4 + float(row) * size;
  return {x, y, x + size, y + size};
}

std::optional<ToolbarGrid> toolbar_grid(std::array<float, 4> chart, float size, std::optional<float> header_bottom) {
  const float w = chart[2] - chart[0], h = chart[3] - chart[1];
  // The negated test also refuses a NaN size, before the division below.
  if (h < 170 || w < 220 || !(size > 0)) return std::nullopt;
  const float top = header_bottom ? std::max(42.0f, *header_bottom + 6) : 42.0f;
  // With a 400 point high chart, no header and size 40, (400 - 42 - 30) / 40 gives n = 8.
  int n = int(std::floor(std::max(0.0f, (h - top - 22 - 8) / size)));
  if (n < 5) n = 4;
  ToolbarGrid g;
  g.size = size;
  g.columns = std::max(1, int((kToolbarButtons + size_t(n) - 1) / size_t(n)));
  // Dividing again by the column count evens out the columns: n = 8 needs 3 columns, and 20
  // buttons in 3 columns need only 7 rows.
  g.rows = std::max(1, int((kToolbarButtons + size_t(g.columns) - 1) / size_t(g.columns)));
  g.x0 = chart[0] + 4;
  g.y0 = chart[1] + top;
  return g;
}

std::string toolbar_tooltip(const DrawToolButton& b, std::span<const shell::KeyBinding> bindings) {
  const std::string chord = shell::command_shortcut_text(bindings, b.command);
  if (chord.empty()) return b.label;
  return b.label + "  (" + chord + ")";
}

ToolbarFold toolbar_fold(const ToolbarInput& in, std::optional<std::array<float, 2>> pointer,
                         std::optional<std::array<float, 4>> seen, bool open_flag, bool clicked) {
  bool near = false;
  if (pointer && seen) {
    const auto& r = *seen;
    const float x = (*pointer)[0], y = (*pointer)[1];
    // The 6 point margin is inclusive: with a right edge at 52, x = 58 is still near. Without a
    // pointer or a rectangle nothing is near, so a click then clears the flag.
    near = x >= r[0] - 6 && x <= r[2] + 6 && y >= r[1] - 6 && y <= r[3] + 6;
  }
  ToolbarFold f;
  f.open_flag = open_flag && !(clicked && !near);
  f.open = !in.tool.empty() || in.remove_all_pending || near || f.open_flag;
  return f;
}

}  // namespace qx::app
