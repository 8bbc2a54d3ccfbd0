#include "gui/hover.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace qx::gui {

bool begin_menu_hovered(const char* label, bool& hovered) {
  const ImGuiID id = ImGui::GetID(label);  // the entry's id in the window that holds it
  const bool open = ImGui::BeginMenu(label);
  hovered = open ? ImGui::GetCurrentContext()->HoveredId == id : ImGui::IsItemHovered();
  return open;
}

}  // namespace qx::gui
