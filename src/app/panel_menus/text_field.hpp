#pragma once
// A one-line ImGui text field over a std::string that grows as it is typed.
#include <imgui.h>

#include <string>

namespace qx::app {

// `width` 0 keeps the toolkit's item width, below 0 fills the row; true when the text changed
// (or, with ImGuiInputTextFlags_EnterReturnsTrue, when Enter was pressed).
bool string_field(const char* id, const char* hint, std::string& text, float width = 0, ImGuiInputTextFlags flags = 0);

}  // namespace qx::app
