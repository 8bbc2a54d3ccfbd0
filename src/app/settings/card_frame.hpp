#pragma once
// The settings cards' frame, for the settings window and every window that shows its
// settings as cards (news settings): text painted at a point size, the card frame with
// the width its rows lay out in, and the card header. Drawn in ui/ (ImGui).
#include <imgui.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::app {

// The size of a text at `size` points wrapped at `wrap` (0: one line).
ImVec2 text_size(std::string_view text, float size, float wrap);
// Paints a text (and logs it for the tests).
void paint_text(ImDrawList* draw, ImVec2 pos, uint32_t color, std::string_view text, float size, float wrap);
// A label drawn as an item at `size` points in `color`, wrapped at `wrap` (0: the row width).
void sized_label(std::string_view text, float size, uint32_t color, float wrap = 0);

// The width rows lay out in: the card's content width inside a card, else what is available.
float row_width();
// A card: inner margin 14 left and right and 10 above and below, corner radius 10,
// filled with the card tone (or not) and a 1 pt border; `W` is the width at its start.
struct SettingsCardFrame {
  ImDrawListSplitter split;
  ImVec2 start{};
  float width = 0, saved_width = -1;
  bool fill = true;
  float margin_y = 10;
};
void settings_card_begin(SettingsCardFrame& c, float W, bool fill = true, float margin_y = 10);
void settings_card_end(SettingsCardFrame& c);

// The header line of every card: the title at 16 pt and, while `changed`, "Reset to default"
// at its right end; true when the button was pressed.
bool settings_card_header(std::string_view title, bool changed);
bool reset_to_default_button();

// A single-line text field bound to a std::string (hint shown while empty).
bool card_input_string(const char* id, const char* hint, std::string& text, int flags = 0);
// The edit texts kept while the window is open: find, set and remove by key.
std::string* edit_text(std::vector<std::pair<std::string, std::string>>& buffers, std::string_view key);
void set_edit_text(std::vector<std::pair<std::string, std::string>>& buffers, std::string_view key, std::string value);
void erase_edit_text(std::vector<std::pair<std::string, std::string>>& buffers, std::string_view key);

}  // namespace qx::app
