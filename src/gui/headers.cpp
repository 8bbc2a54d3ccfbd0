/*
 * Measures words in the current ImGui font to break a title into lines, then draws it as a
 * collapsing header, so both functions need a current context and font.
 */
#include "gui/headers.hpp"

#include <imgui.h>

#include <algorithm>

namespace qx::gui {

std::string wrap_to_width(std::string_view text, float width) {
  std::string out;
  out.reserve(text.size() + 8);
  float line = 0;
  const float space = ImGui::CalcTextSize(" ").x;
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, end - i);
    const float w = ImGui::CalcTextSize(word.data(), word.data() + word.size()).x;
    // At width 100, a line of 60, a space of 4 and a word of 40 make 104, so the word starts a new
    // line.
    if (!out.empty() && line > 0 && line + space + w > width) {
      out += '\n';
      line = 0;
    } else if (!out.empty()) {
      out += ' ';
      line += space;
    }
    out += word;
    line += w;
    i = end + 1;
  }
  return out;
}

bool wrapped_collapsing_header(std::string_view title, std::string_view id, float width) {
  const ImGuiStyle& st = ImGui::GetStyle();
  if (!(width > 0)) width = ImGui::GetContentRegionAvail().x;
  // The arrow and the padding around it stand left of the text, the frame's padding right of it.
  const float text_width = width - ImGui::GetFontSize() - 4 * st.FramePadding.x;
  std::string label = wrap_to_width(title, text_width);
  // ImGui takes the id from ### onwards, so moved line breaks do not change it.
  label += "###";
  label += id;
  return ImGui::CollapsingHeader(label.c_str());
}

}  // namespace qx::gui
