/*
 * Lets ImGui edit a std::string in its own storage, with a callback that resizes the string when
 * ImGui asks.
 */
#include "gui/text_field.hpp"

namespace qx::gui {

int string_resize_callback(ImGuiInputTextCallbackData* d) {
  if (d->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(d->UserData);
    text->resize(size_t(d->BufTextLen));
    // Resizing may move the characters, so ImGui needs the new address.
    d->Buf = text->data();
  }
  return 0;
}

bool string_field(const char* id, const char* hint, std::string& text, float width, ImGuiInputTextFlags flags) {
  if (width != 0) ImGui::SetNextItemWidth(width);
  // capacity() leaves out the terminator, which ImGui's buffer size counts.
  return ImGui::InputTextWithHint(id, hint ? hint : "", text.data(), text.capacity() + 1,
                                  flags | ImGuiInputTextFlags_CallbackResize, string_resize_callback, &text);
}

}  // namespace qx::gui
