#pragma once
// The chart's drawing toolbar without a window: its twenty buttons in layout
// order with their labels, commands, icons and states, the grid they are laid
// out in, their tooltips, and whether the strip is open or folded to its
// handle. The toolbar owns no drawing state: the chart reports it and receives
// every press as a command.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::shell {
struct KeyBinding;
}

namespace qx::app {

// What the chart reports for its toolbar.
struct ToolbarInput {
  std::string tool;            // the active tool's name ("trend" ... "position"); empty: none
  std::string magnet = "off";  // "off", "weak", "strong"
  uint32_t drawings = 0;
  bool hidden = false, locked = false, remove_all_pending = false, undo_available = false;
};

struct DrawToolButton {
  std::string label;
  std::string_view command;
  bool active = false;
  uint8_t icon = 0;  // the kind `drawing_tool_icon` paints
  bool enabled = true;
};
inline constexpr size_t kToolbarButtons = 20;

std::vector<DrawToolButton> toolbar_buttons(const ToolbarInput& in);
// The remove-all button's text while it waits for the answer: "Delete all 3 drawings on
// this chart?", "Delete all 1 drawing on this chart?" (the prompt under it keeps its own words).
std::string remove_all_question(uint32_t drawings);

// The button size in points of the setting "appearance.drawing_toolbar_size".
float toolbar_button_size(std::string_view setting);

// Where the buttons go on a chart (all in points); none when the chart is too small.
struct ToolbarGrid {
  float x0 = 0, y0 = 0;  // the strip's top-left corner
  int rows = 0, columns = 0;
  float size = 0;
  // The open strip's width, margins included, and its rectangle (x0, y0, x1, y1).
  float strip_width() const { return float(columns) * size + 8; }
  std::array<float, 4> strip() const { return {x0, y0, x0 + strip_width(), y0 + float(rows) * size + 8}; }
  // Button i's square (x0, y0, x1, y1): columns are filled top to bottom, then left to right.
  std::array<float, 4> button(size_t i) const;
};
std::optional<ToolbarGrid> toolbar_grid(std::array<float, 4> chart, float size, std::optional<float> header_bottom);

// "{label}  ({chord})" with the chord the user's key map gives the button's command
// (shell::command_shortcut_text); the label alone when the command table does not know it
// or the map binds it none (the table's default would then run another command or nothing).
std::string toolbar_tooltip(const DrawToolButton& b, std::span<const shell::KeyBinding> bindings);

// Open or folded. `seen` is what the toolbar covered in the previous frame;
// `open_flag` was set by a click on the handle. A click away from the toolbar
// clears the flag; the strip is open while a tool is selected, a removal waits,
// the pointer is near or the flag holds.
struct ToolbarFold {
  bool open = false;       // draw the open strip
  bool open_flag = false;  // the flag after this frame's outside click
};
ToolbarFold toolbar_fold(const ToolbarInput& in, std::optional<std::array<float, 2>> pointer,
                         std::optional<std::array<float, 4>> seen, bool open_flag, bool clicked);

}  // namespace qx::app
