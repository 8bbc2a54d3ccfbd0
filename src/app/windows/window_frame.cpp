#include "app/windows/window_frame.hpp"

#include <imgui.h>

namespace qx::app::windows {
namespace {

int resize_callback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(size_t(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

}  // namespace

bool feature_window_begin(const FeatureWindowSpec& spec, bool& open) {
  if (spec.width > 0 || spec.height > 0)
    ImGui::SetNextWindowSize(ImVec2(spec.width, spec.height), ImGuiCond_FirstUseEver);
  if (spec.x >= 0 && spec.y >= 0) ImGui::SetNextWindowPos(ImVec2(spec.x, spec.y), ImGuiCond_FirstUseEver);
  std::string label = spec.title;
  if (spec.id) label.append("###").append(spec.id);
  return ImGui::Begin(label.c_str(), &open, ImGuiWindowFlags_NoCollapse);
}

void feature_window_end() {
  ImGui::End();
}

bool input_text(const char* label, std::string& text, int lines, float width) {
  if (width > 0) ImGui::SetNextItemWidth(width);
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
  // The field writes into the string's own buffer and grows it through the callback.
  if (text.capacity() < 16) text.reserve(16);
  if (lines > 1)
    return ImGui::InputTextMultiline(label, text.data(), text.capacity() + 1,
                                     ImVec2(width > 0 ? width : -1, ImGui::GetTextLineHeight() * float(lines) + 8),
                                     flags, resize_callback, &text);
  return ImGui::InputText(label, text.data(), text.capacity() + 1, flags, resize_callback, &text);
}

}  // namespace qx::app::windows
