#pragma once
// The colours of the current theme for any UI code (without a reference to
// the App), and small helpers many windows share: a dense style for menus and
// settings pages, two colour corrections that keep text readable on any
// theme, a muted label, and a boolean kept in ImGui's per-id memory.
// Colours are RGBA8 with red in the lowest byte.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/chrome/contrast.hpp"

struct ImFont;
struct ImGuiStyle;
struct ImGuiStorage;

namespace qx::scene {
struct Theme;
}

namespace qx::app {

struct ChromeColors;

// 26 colours (alpha 255) and the light flag, in this order.
struct ThemePalette {
  uint32_t text, text_muted, panel_fill, panel_fill_alt, raised_fill, border, accent, accent_text, positive,
      positive_fill, negative, negative_fill, status_ok, status_pending, status_bad, info_accent, error_fill,
      error_text, warning_fill, warning_text, notice_fill, notice_text, card_fill, card_text, card_accent, card_border;
  uint8_t light;
};

// The palette of a theme (pure).
ThemePalette palette_from_theme(const scene::Theme& theme);
// The palette the windows draw with for a look: a built-in theme's own, or for the
// Custom look (no theme) that of the built-in light theme on its light base and of the
// default theme on any other.
ThemePalette look_palette(const scene::Theme* theme, const ChromeColors& colors);
// A copy of the process-wide palette; the "midnight" palette before the first store.
ThemePalette current_theme_palette();
// Stores the palette the appearance chose (any thread).
void store_theme_palette(const ThemePalette& palette);

// The WCAG contrast ratio of two colours, and a colour darkened until it reads on a
// light background (only when the reference is light): the chrome's, shared by every window.
// `wanted` when it reads on `background`, else the blend towards `fallback` that still does, else `fallback`.
uint32_t readable_color(uint32_t fallback, uint32_t wanted, uint32_t background);

// The dense style of menus, popovers and settings pages, in points. The toolkit's
// style carries the spacing, the button padding, the menu margin, the indent and the
// inner icon width; `CompactUiStyle` below carries the body text size and the minimum
// item height for one window; the other figures are read by the widgets that draw them
// (the lists, check boxes and clickable items below, the settings rows' help and heading
// texts, sliders): the toolkit has no minimum width of an item of its own.
struct CompactUiSizes {
  float body_text = 15, small_text = 13, heading_text = 19;  // body, monospace and button text: body_text
  float item_spacing_x = 10, item_spacing_y = 6;
  float button_padding_x = 12, button_padding_y = 6;
  float min_item_width = 40, min_item_height = 32;
  float menu_margin = 10;
  float indent = 14;
  float slider_width = 150;
  float icon_width = 22, icon_inner_width = 12;
  float list_height = 360;  // the tallest drop-down list
};
inline constexpr CompactUiSizes kCompactUi{};
void apply_compact_ui_style(ImGuiStyle& style);
// The button padding that gives a one-line item of `text_points` text at least the
// minimum item height (the padding of the table, or more).
float compact_frame_padding_y(float text_points);
// Marks the dense style in force on this thread while it lives (CompactUiStyle takes one):
// the widgets below then take the dense style's sizes.
class CompactUiInForce {
 public:
  CompactUiInForce();
  ~CompactUiInForce();
  CompactUiInForce(const CompactUiInForce&) = delete;
  CompactUiInForce& operator=(const CompactUiInForce&) = delete;
};
bool compact_ui_in_force();
// The dense style for the current window's contents while it lives: the style values,
// the body text size and the minimum item height (the toolkit's own fields too: their
// padding is raised for the body text); all restored when it ends. The settings window,
// the popover and the dense menus draw in it.
class CompactUiStyle : CompactUiInForce {
 public:
  CompactUiStyle();
  ~CompactUiStyle();
  CompactUiStyle(const CompactUiStyle&) = delete;
  CompactUiStyle& operator=(const CompactUiStyle&) = delete;

 private:
  float scale_ = 1;
};
// A drop-down list: in the dense style its list is at most `list_height` tall (the
// toolkit's own eight rows otherwise), at least as wide as the box.
bool ui_begin_combo(const char* id, const char* preview, int flags = 0);
// A check box: in the dense style its box is `icon_width` square with an `icon_inner_width`
// mark, on a line of the minimum item height; the toolkit's own otherwise.
bool ui_checkbox(const char* label, bool* value);
// Clickable items: in the dense style each is at least `min_item_width` wide and
// `min_item_height` high (a zero size, the toolkit's own for the label, too), its text on its
// middle; the toolkit's own sizes otherwise. Sizes are in points; a negative width or height
// is the toolkit's "to the edge of the region less so much".
bool ui_button(const char* label, float width = 0, float height = 0);
// A button without vertical padding (a text link, "x"): in the dense style as `ui_button`.
bool ui_small_button(const char* label);
// An area pressed like a button (a click, or Space / Enter while it holds the keyboard focus);
// it shows the toolkit's focus frame unless the caller paints its own (`own_focus_ring`).
bool ui_invisible_button(const char* id, float width, float height, int flags = 0, bool own_focus_ring = false);
// A list entry with a size: a zero width spans the row; a zero height is one line, raised to
// the minimum in the dense style once a width or height is given. Entries of lists without a
// size keep their line.
bool ui_selectable(const char* label, bool selected, int flags = 0, float width = 0, float height = 0);
bool ui_color_button(const char* id, uint32_t rgba, int flags, float width, float height);
// The width or height (given, positive) a clickable item of that size takes: for laying out
// what sits beside it.
float ui_item_width(float width);
float ui_item_height(float height);
// A label in the small text size and a muted colour that still reads on the palette's background.
void readable_label(std::string_view text);

// The 13-point monospace face (script text, column lists), set when the fonts are
// installed; the current face when there is none.
ImFont* ui_mono_font();
void set_ui_mono_font(ImFont* font);

// A turning arc one line high, for work under way; ImGui has no spinner of its own.
void ui_spinner(uint32_t rgba);
// The text, or its longest start (whole characters) that fits `width` followed by "..";
// empty when not even ".." fits. Widths at `size` points of the current font (0: its own size).
std::string fitted_text(const std::string& text, float width, float size = 0);
// Keeps a boolean under `id` in the per-id memory (other types under the id are not touched).
void store_ui_flag(ImGuiStorage& storage, unsigned id, bool value);

}  // namespace qx::app
