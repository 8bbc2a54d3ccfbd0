#include "app/panel_menus/status_rows.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/chrome/ui_style.hpp"
#include "app/panel_menus/control_log.hpp"

namespace qx::app {

void dom_position_row(std::string_view position, std::string_view day, float right) {
  ImGui::AlignTextToFramePadding();
  // Both parts end in ".." where the row is too narrow for them: cut mid-figure by the
  // panel's edge, "at 64,000.00" would read "at 64,0" and "+1,234.56" "+1,23".
  const std::string holding =
      right > 0 ? fitted_text(std::string(position), std::max(0.0f, right - ImGui::GetCursorScreenPos().x))
                : std::string(position);
  ImGui::TextUnformatted(holding.c_str());
  log_control("position");
  ImGui::SameLine();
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

void dom_pause_line(std::string_view text, float right) {
  // Cut at the ladder's edge the minutes would be lost mid-word; it ends in ".." instead.
  const std::string whole(text);
  const std::string shown =
      right > 0 ? fitted_text(whole, std::max(0.0f, right - ImGui::GetCursorScreenPos().x)) : whole;
  ImGui::TextUnformatted(shown.c_str());
  log_control(shown);
}

}  // namespace qx::app
