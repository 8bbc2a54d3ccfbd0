// The dock menus' widgets on ImGui.
#include "app/dock/menu_ui.hpp"

#include <imgui.h>

#include "gui/least_width.hpp"

namespace qx::app {

// Passes each menu call straight to ImGui, drawing into whichever popup or menu is current, so the
// calls belong between that popup's begin and end. Nothing is kept between calls; the answers hold
// for the frame being drawn.
bool ImGuiMenuUi::button(const char* label, const char* hover) {
  const bool clicked = ImGui::MenuItem(label);
  if (hover && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
  return clicked;
}

bool ImGuiMenuUi::selectable(const char* label, bool selected, std::optional<uint32_t> color) {
  if (color) ImGui::PushStyleColor(ImGuiCol_Text, *color);
  // The flag keeps the menu open after a click, whereas the MenuItem in button closes it.
  const bool clicked = ImGui::Selectable(label, selected, ImGuiSelectableFlags_DontClosePopups);
  if (color) ImGui::PopStyleColor();
  return clicked;
}

bool ImGuiMenuUi::begin_menu(const char* label) {
  return ImGui::BeginMenu(label);
}
void ImGuiMenuUi::end_menu() {
  ImGui::EndMenu();
}
void ImGuiMenuUi::separator() {
  ImGui::Separator();
}

void ImGuiMenuUi::text(const char* line, bool weak) {
  if (weak)
    ImGui::TextDisabled("%s", line);
  else
    ImGui::TextUnformatted(line);
}

void ImGuiMenuUi::min_width(float points) {
  gui::least_width(points);
}
void ImGuiMenuUi::close() {
  ImGui::CloseCurrentPopup();
}

}  // namespace qx::app
