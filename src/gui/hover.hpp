#pragma once
// A submenu entry that also says whether the pointer rests on it: once its submenu is
// open the toolkit answers hover questions for the submenu's window, not the entry's.
// UI thread only.
namespace qx::gui {

// ImGui::BeginMenu(label); `hovered` tells whether the pointer is on the entry itself.
bool begin_menu_hovered(const char* label, bool& hovered);

}  // namespace qx::gui
