#pragma once
// Small ImGui helpers the chrome's files share: the item log, weak and strong
// text, menu buttons that honour an open request, and command rows.
#include <imgui.h>

#include <optional>
#include <string_view>

#include "app/chrome/chrome.hpp"

namespace qx::app::detail {

// Appends the last item's rectangle under `label` when a log is set.
void log_item(std::string_view label, std::string_view detail = {});
// The last item's hover text while the pointer is on it (none for null), logged as
// "hover" with the text as its detail.
void item_hover_text(const char* text);
// A submenu entry with its hover text (none for null), logged as "hover" as above; a
// submenu of dense cards begins with the dense style's margin.
bool begin_submenu(const char* title, const char* hover, bool dense_cards = false);
inline ImVec4 color_of(Rgba c) {
  return ImGui::ColorConvertU32ToFloat4(c);
}
// Strong type: the text in the look's bold face.
void strong_text(std::string_view text, Rgba color);
// A button whose label is in strong type.
bool strong_button(const char* label, ImVec2 size = ImVec2(0, 0));
// A line of text in a colour; logged under its text.
void colored_text(Rgba color, std::string_view text);
// A text in the style's dimmed colour.
void weak_text(std::string_view text);
// Whether a due request with this key is waiting; consumes it.
bool take_request(MenuOpenRequest* req, uint64_t pass, std::string_view key);
// A button that opens the popup `popup_id`, also on a due request with `key`;
// true while the popup is open (call ImGui::EndPopup then). `dense` gives the popup the
// dense style's margin.
bool menu_button(const char* label, const char* popup_id, MenuOpenRequest* req, uint64_t pass, std::string_view key,
                 const char* hover = nullptr, bool strong = false, bool dense = false);
// A menu row: label left, shortcut dimmed right; a click stores the id and closes the whole menu.
void command_row(std::string_view label, std::string_view id, std::string_view shortcut, ChromeOutput& out);
// A separator, then (unless first) a small strong caption in the muted colour.
void section_heading(Rgba muted_text, std::string_view caption, bool first);
// A plain button that fills the menu width; logged; returns the click.
bool menu_item(std::string_view label, const char* hover = nullptr, bool enabled = true);
// Begins a full-width panel window at (0, y) of the given height with a background fill.
void begin_panel(const char* name, float y, float width, float height, std::optional<Rgba> fill, ImVec2 padding,
                 ImGuiWindowFlags extra = 0);
void end_panel();

}  // namespace qx::app::detail
