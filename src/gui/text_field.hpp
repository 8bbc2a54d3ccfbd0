#pragma once
// A one-line ImGui text field over a std::string that grows as it is typed: the whole text
// is edited in place, never copied through a fixed buffer, so no typed or stored character
// is cut. Nothing is allocated while the text does not change.
#include <imgui.h>

#include <string>

namespace qx::gui {

// `hint` (null for none) shows in grey while the text is empty; `width` 0 keeps the
// toolkit's item width, below 0 fills the row; true when the text changed (or, with
// ImGuiInputTextFlags_EnterReturnsTrue, when Enter was pressed).
bool string_field(const char* id, const char* hint, std::string& text, float width = 0, ImGuiInputTextFlags flags = 0);

// The resize callback of such a field, for a field of another shape (multi-line, a label):
// pass it with ImGuiInputTextFlags_CallbackResize and the std::string as user data.
int string_resize_callback(ImGuiInputTextCallbackData* data);

}  // namespace qx::gui
