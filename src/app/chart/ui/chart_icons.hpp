#pragma once
// The drawing toolbar's vector icons and the question asked before every
// drawing of a chart is deleted. UI thread, inside an ImGui frame.
#include <array>
#include <cstdint>
#include <vector>

struct ImDrawList;

namespace qx::app {

struct UiAction;

// Paints the icon of a toolbar entry into the square (x0, y0, x1, y1): tools
// 0-13 by the chart's tool number, 14 the cursor, 16 magnet, 17 padlock, 18
// eye, 19 delete all, 20 undo; any other kind the trend line (0, 15) or the
// cursor (21 and up). `active` fills the magnet, closes the padlock and strikes
// the eye. `color` is RGBA with red in the lowest byte (ImGui's order).
void drawing_tool_icon(ImDrawList* dl, std::array<float, 4> rect, uint8_t kind, uint32_t color, bool active);

// "Delete all {n} drawings on this chart?" with "Delete all" (the chart's
// remove-all command, a second time) and "Keep them" (the cursor command).
void delete_all_drawings_prompt(uint32_t drawings, uint64_t panel, std::vector<UiAction>& queue);
// The prompt's row: "Delete all" and "Keep them", each queued to the chart panel.
void delete_all_drawings_buttons(uint64_t panel, std::vector<UiAction>& queue);

}  // namespace qx::app
