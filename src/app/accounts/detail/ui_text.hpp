#pragma once
// The accounts windows' two text looks: strong (drawn twice, one pixel apart) and weak
// (the toolkit's muted colour, wrapped).
#include <imgui.h>

#include <string_view>

namespace qx::app {

inline void strong_text(std::string_view text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 1, at.y), ImGui::GetColorU32(ImGuiCol_Text), text.data(),
                                      text.data() + text.size());
}

inline void weak_text(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace qx::app
