#pragma once
// The rows every settings surface draws (the settings window, a panel's settings,
// chart settings cards, the news, cloud-sync and usage windows): a 15 pt label with
// an optional 13 pt help line on the left, one control in a fixed-width column on
// the right, thin separators between rows, none above the first row under a header.
//
// Immediate-mode: each row is called once per frame in the current ImGui window
// with the current value and returns what the user did in that frame; none stores
// anything. Colours are mixes of the current theme palette, read at each call.
// Drawn by the App side (the definitions live in settings/ui/); the pure helpers
// they use are in settings/row_model.hpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/row_model.hpp"
#include "core/json.hpp"
#include "shell/bar_type.hpp"

struct ImDrawList;

namespace qx::app {

// One option of a choice row, borrowed for the call. The description is shown
// under the row while the option is selected (empty: nothing).
struct ChoiceOption {
  std::string_view value;
  std::string_view label;
  std::string_view description;
};

// What a colour row answers.
struct ColorRowResult {
  enum class Kind : uint8_t { Unchanged, Set, Reset } kind = Kind::Unchanged;
  uint32_t rgba = 0;  // the picked colour (Set), RGBA8 with red in the lowest byte
};

struct IntRowResult {
  bool changed = false;
  int64_t value = 0;
};
struct NumberRowResult {
  bool changed = false;
  double value = 0;  // meaningful only when changed (the slider row)
};

// The colours of the rows, derived from the current palette.
RowColors current_row_colors();

// A switch row; none when untouched, else the new value. A click anywhere on the row toggles.
std::optional<bool> settings_toggle_row(std::string_view label, std::string_view help, bool value);
// "−", the number (0.25 per point dragged, `unit` appended) and "+"; step 1 below a range of
// 1,000,000, else 10. A value outside [min, max] is shown clamped and not reported as changed.
IntRowResult settings_int_row(std::string_view label, std::string_view help, int64_t value, int64_t min, int64_t max,
                              std::string_view unit);
// A drag value with `speed` per point dragged.
NumberRowResult settings_float_row(std::string_view label, std::string_view help, double value, double min, double max,
                                   double speed, std::string_view unit);
// A 130-wide slider with its value box, shown and edited as value × scale with `decimals`
// decimals; the result is in the caller's units.
NumberRowResult settings_number_row(std::string_view label, std::string_view help, double value, double min, double max,
                                    double scale, std::string_view unit, int decimals);
// A 54 × 32 swatch with its picker; "Default" beside it while a custom colour is set.
ColorRowResult settings_color_row(std::string_view label, std::string_view help, std::optional<uint32_t> custom,
                                  uint32_t theme);
// Pills in the row, pills below the label or a drop-down, by the room there is
// (`choice_layout`); the value of the option picked this frame.
std::optional<std::string> settings_choice_row(std::string_view label, std::string_view help, std::string_view current,
                                               std::span<const ChoiceOption> options);
std::optional<std::string> settings_choice_row_simple(
    std::string_view label, std::string_view help, std::string_view current,
    std::span<const std::pair<std::string_view, std::string_view>> pairs);
// The rows of one surface (a card, a window's rows outside cards): a choice row with its
// pills below sets the item spacing to 10 across and 8 down for everything laid out after
// it there, and that spacing ends with the surface. Cards open and close one themselves.
void settings_rows_begin();
void settings_rows_end();
struct SettingsRows {
  SettingsRows() { settings_rows_begin(); }
  ~SettingsRows() { settings_rows_end(); }
  SettingsRows(const SettingsRows&) = delete;
  SettingsRows& operator=(const SettingsRows&) = delete;
};
// A 13 pt wrapping help line and 4 pt of space; nothing for an empty text.
void settings_help_text(std::string_view text);
// A heading block of its own, the row width wide: a separator along its top unless it is
// the first row under a heading, the 15 pt label 7 pt under the top in the text colour and
// the 13 pt help (when there is one) 1 pt under the label in the help colour; `extra` taller
// than both and the point between them. True while the pointer is on the block.
bool settings_label_block(std::string_view label, std::string_view help, float extra);
// The 46 × 26 on/off switch; flips `value` and answers true when clicked.
bool settings_switch(bool& value);

// The first-row flag: headers set it, every row takes (reads and clears) it.
bool ui_take_first_row_flag();
void ui_set_first_row_flag();
// The 1 pt separator line along y from x0 to x1 in the separator colour.
void paint_row_separator(ImDrawList* draw, float y, float x0, float x1);
// The pill fill of the current theme.
uint32_t choice_pill_fill();
// The width of a text laid out on one line at 15 pt.
float text_width_15px(std::string_view text);
// Slider look for the current window: rail 6, fills mixed from the card tone, accent selection.
void style_settings_widgets();

// The contents of a bar-type drop-down: the 15 presets of the bar-type ladder,
// the one equal to `current` shown selected; a click writes its one-member object.
void bar_type_preset_list(const shell::BarType& current, std::optional<core::JsonValue>& picked);

// ---- the common row frame, for rows with controls of their own (text fields, column rows)

struct RowFrame {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool hovered = false;
  bool clicked = false;  // only for a frame opened with `clickable`
};
// Takes the first-row flag, reserves the row (W × h), paints its separator, label and help,
// attaches the help tooltip; the caller places its controls with `row_control_at`.
RowFrame row_frame_begin(std::string_view label, std::string_view help, float control_width, bool clickable = false);
// Puts the cursor `from_right` points left of the row's right edge, centred for an item `height` tall.
void row_control_at(const RowFrame& f, float from_right, float height);
// Leaves the cursor under the row.
void row_frame_end(const RowFrame& f);

// ---- test hook: every control and text the rows draw, with its rectangle

struct RowItem {
  std::string text;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool disabled = false;
};
// Records into `log` until called with null (tests only; off by default).
void set_row_item_log(std::vector<RowItem>* log);
// Adds one entry to the log when a log is set (for the cards built on these rows).
void row_item_note(std::string_view text, float x0, float y0, float x1, float y1, bool disabled = false);

}  // namespace qx::app
