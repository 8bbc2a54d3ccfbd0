#include "app/panel_menus/status_rows.hpp"

#include <imgui.h>

#include <string>

#include "app/panel_menus/control_log.hpp"

namespace qx::app {

void dom_position_row(std::string_view position, std::string_view day) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(position.data(), position.data() + position.size());
  log_control("position");
  ImGui::SameLine();
  const std::string second = "\xC2\xB7  " + std::string(day);
  ImGui::TextUnformatted(second.c_str());
  log_control(second);
}

}  // namespace qx::app
