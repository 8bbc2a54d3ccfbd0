#include "app/panel_menus/status_rows.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/chrome/ui_style.hpp"
#include "app/panel_menus/control_log.hpp"

namespace qx::app {

void dom_position_row(std::string_view position, std::string_view day, float right) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(position.data(), position.data() + position.size());
  log_control("position");
  ImGui::SameLine();
  // The day's part ends in ".." where the row is too narrow for it (cut mid-figure,
  // "+1,234.56" would read "+1,23").
  static constexpr const char* kDot = "\xC2\xB7  ";
  const std::string whole(day);
  const std::string shown =
      right > 0
          ? fitted_text(whole, std::max(0.0f, right - ImGui::GetCursorScreenPos().x - ImGui::CalcTextSize(kDot).x))
          : whole;
  const std::string second = kDot + shown;
  ImGui::TextUnformatted(second.c_str());
  log_control(second);
}

}  // namespace qx::app
