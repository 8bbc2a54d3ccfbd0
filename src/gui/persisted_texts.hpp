#pragma once
// Small named texts kept with the window-state file (one "key=value" line each under
// [OstrevoTexts][values]), for views that remember a choice across runs. UI thread.
#include <optional>
#include <string>
#include <string_view>

struct ImGuiContext;

namespace qx::gui {

std::optional<std::string> persisted_text_get(std::string_view key);
// Line breaks in the value become blanks (a line of the file holds one text).
void persisted_text_set(std::string_view key, std::string_view value);
// Adds the texts' handler to the context, before the window-state file is read.
void persisted_texts_register(ImGuiContext* ctx);

}  // namespace qx::gui
