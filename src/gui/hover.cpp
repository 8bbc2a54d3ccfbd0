/*
 * Opens submenus while recording where the menu, the entry and the submenu stand, and uses that
 * record to place the entry's hover text clear of both menus. begin_menu_hovered fills a
 * SubmenuHover, and submenu_tooltip reads it afterwards in the same frame.
 */
#include "gui/hover.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace qx::gui {

WindowMargin::WindowMargin(float margin) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
}

WindowMargin::~WindowMargin() {
  ImGui::PopStyleVar();
}

bool begin_menu_hovered(const char* label, SubmenuHover& hover, std::optional<float> margin) {
  const ImGuiID id = ImGui::GetID(label);  // the entry's id in the window that holds it
  // Read before BeginMenu: once it opens the submenu, these calls would answer for the submenu's
  // window.
  hover.menu_left = ImGui::GetWindowPos().x;
  hover.menu_right = hover.menu_left + ImGui::GetWindowWidth();
  hover.menu_top = ImGui::GetWindowPos().y;
  hover.entry_top = ImGui::GetCursorScreenPos().y;
  {
    // The block ends the margin right after BeginMenu, so the submenu's contents see the usual
    // style again.
    std::optional<WindowMargin> given;
    if (margin) given.emplace(*margin);
    hover.open = ImGui::BeginMenu(label);
  }
  // Open, the current window is the submenu's own.
  if (hover.open) hover.submenu_left = ImGui::GetWindowPos().x;
  hover.hovered = hover.open ? ImGui::GetCurrentContext()->HoveredId == id : ImGui::IsItemHovered();
  return hover.open;
}

namespace {
float wrap_width() {
  return ImGui::GetFontSize() * 30;
}
}  // namespace

void wrapped_tooltip(std::string_view text) {
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(wrap_width());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void submenu_tooltip(std::string_view text, const SubmenuHover& hover) {
  if (hover.open) {
    const float room = wrap_width() + 2 * ImGui::GetStyle().WindowPadding.x + 4;
    const bool submenu_right = hover.submenu_left >= hover.menu_left + 1;
    // The pivot (1, 0) puts the text's right edge 4 left of the menu. With a font size of 13 and
    // padding of 8, room is 390 + 16 + 4 = 410.
    if (submenu_right && hover.menu_left >= room)
      ImGui::SetNextWindowPos(ImVec2(hover.menu_left - 4, hover.entry_top), ImGuiCond_Always, ImVec2(1, 0));
    else if (!submenu_right && ImGui::GetIO().DisplaySize.x - hover.menu_right >= room)
      ImGui::SetNextWindowPos(ImVec2(hover.menu_right + 4, hover.entry_top), ImGuiCond_Always, ImVec2(0, 0));
    else  // kept inside the window's right edge
      ImGui::SetNextWindowPos(
          ImVec2(std::max(0.0f, std::min(hover.menu_left, ImGui::GetIO().DisplaySize.x - room)), hover.menu_top - 4),
          ImGuiCond_Always, ImVec2(0, 1));
  }
  wrapped_tooltip(text);
}

}  // namespace qx::gui
