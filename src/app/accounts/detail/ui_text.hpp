#pragma once
// The accounts windows' two text looks: strong (the bold face) and weak
// (the toolkit's muted colour, wrapped).
#include <imgui.h>

#include <string_view>

#include "gui/faces.hpp"

namespace qx::app {

inline void strong_text(std::string_view text) {
  ImGui::PushFont(gui::strong_font());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopFont();
}

inline void weak_text(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace qx::app
