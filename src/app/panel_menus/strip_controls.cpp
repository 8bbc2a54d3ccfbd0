#include "app/panel_menus/strip_controls.hpp"

#include <imgui.h>

#include <string>

#include "app/panel_menus/control_log.hpp"

namespace qx::app::panel_menus {

void hover_text(std::string_view tip) {
  if (!tip.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", int(tip.size()), tip.data());
}

bool toggle_button(std::string_view label, bool on, std::string_view tip) {
  const std::string text(label);
  if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  const bool clicked = ImGui::Button(text.c_str());
  if (on) ImGui::PopStyleColor();
  log_control(text);
  hover_text(tip);
  ImGui::SameLine();
  return clicked;
}

}  // namespace qx::app::panel_menus
