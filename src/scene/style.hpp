#pragma once
// Colour rules and the chart style: the built-in themes, the WCAG contrast
// ratio, candle shades, readable text colours and the flat ChartStyle record
// every chart scene draws with.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace qx::scene {

// A colour as scene primitives take it: RGBA8 straight alpha, red in the lowest byte.
using Rgba = uint32_t;

// One built-in theme; colours are 0xRRGGBB.
struct Theme {
  std::string_view id;
  std::string_view display_name;
  std::string_view ui_font;
  std::string_view mono_font;
  uint32_t bg = 0;
  uint32_t panel = 0;
  uint32_t panel_alt = 0;
  uint32_t raised = 0;
  uint32_t border = 0;
  uint32_t faint = 0;
  uint32_t text = 0;
  uint32_t text_dim = 0;
  uint32_t text_faint = 0;
  uint32_t accent = 0;
  uint32_t on_accent = 0;
  uint32_t highlight = 0;
  uint32_t on_highlight = 0;
  uint32_t selection = 0;
  uint32_t on_selection = 0;
  uint32_t focus = 0;
  uint32_t up = 0;
  uint32_t on_up = 0;
  uint32_t down = 0;
  uint32_t on_down = 0;
  uint32_t warning = 0;
  uint32_t info = 0;
  uint32_t pair1_fill = 0;
  uint32_t pair1_text = 0;
  uint32_t pair2_fill = 0;
  uint32_t pair2_text = 0;
  uint32_t pair3_fill = 0;
  uint32_t pair3_text = 0;
  uint32_t pair4_fill = 0;
  uint32_t pair4_text = 0;
  uint32_t control_accent = 0;
  uint32_t control_fill = 0;
  uint32_t control_hover = 0;
  uint32_t control_text = 0;
  uint32_t control_text_alt = 0;
  uint32_t series1 = 0;
  uint32_t series2 = 0;
  uint32_t series3 = 0;
  uint32_t series4 = 0;
  uint32_t series5 = 0;
  uint32_t light_extra1 = 0;
  uint32_t light_extra2 = 0;
  uint32_t light_extra3 = 0;
  uint32_t light_extra4 = 0;
  uint32_t light_extra5 = 0;
  uint32_t light_extra6 = 0;
  uint32_t light_extra7 = 0;
  uint32_t shadow_alpha = 0;
  float mix_amount = 0;
  float scale_factor = 1;
  float window_radius = 0;
  float widget_radius = 0;
  bool light = false;
  bool heat_by_default = false;
};

// The theme whose id equals name byte for byte, or null.
const Theme* theme_by_name(std::string_view name);
// The nine built-in themes in their fixed order.
std::span<const Theme> builtin_themes();

// Up and down candle colours with their soft and strong shades (eight words).
struct CandleShades {
  Rgba up_soft, up, up_strong;
  Rgba down_soft, down, down_strong;
  Rgba bg;
  uint32_t light;  // 0 or 1
};
static_assert(sizeof(CandleShades) == 32);
using ShadeSet = CandleShades;

// Ready-to-draw colours and metrics of the current theme: 70 words, then two bytes.
struct ChartStyle {
  Rgba series_colors[6];
  Rgba bg;
  Rgba text;
  Rgba grid;
  Rgba up;
  Rgba down;
  Rgba body_up;
  Rgba body_down;
  Rgba shade_up;
  Rgba shade_down;
  uint32_t flash_ms;
  float font_px;
  float row_px;
  float text_scale;
  Rgba text_dim;
  Rgba panel;
  Rgba accent_2;
  Rgba up_alt;
  Rgba mark;
  Rgba accent;
  Rgba surface;
  Rgba accent_2_fill;
  Rgba text_faint;
  Rgba rule;
  float radius_large;
  float radius;
  Rgba gold;
  Rgba blue;
  Rgba border;
  Rgba label_text;
  Rgba label_text_dim;
  Rgba up_deep;
  float grid_alpha;
  Rgba heat_stops[5];
  Rgba accent_strong;
  Rgba label_bg;
  Rgba up_tint;
  Rgba down_tint;
  Rgba soft_up;
  Rgba soft_down;
  Rgba highlight;  // hot-size colour
  float size_hot_x;
  Rgba tester_colors[11];
  ShadeSet shades;
  uint8_t number_detail;
  uint8_t light;
};
#define QX_STYLE_WORD(f, w) static_assert(offsetof(ChartStyle, f) == (w)*4, #f)
QX_STYLE_WORD(series_colors, 0);
QX_STYLE_WORD(bg, 6);
QX_STYLE_WORD(text, 7);
QX_STYLE_WORD(grid, 8);
QX_STYLE_WORD(up, 9);
QX_STYLE_WORD(down, 10);
QX_STYLE_WORD(body_up, 11);
QX_STYLE_WORD(body_down, 12);
QX_STYLE_WORD(shade_up, 13);
QX_STYLE_WORD(shade_down, 14);
QX_STYLE_WORD(flash_ms, 15);
QX_STYLE_WORD(font_px, 16);
QX_STYLE_WORD(row_px, 17);
QX_STYLE_WORD(text_scale, 18);
QX_STYLE_WORD(text_dim, 19);
QX_STYLE_WORD(panel, 20);
QX_STYLE_WORD(accent_2, 21);
QX_STYLE_WORD(up_alt, 22);
QX_STYLE_WORD(mark, 23);
QX_STYLE_WORD(accent, 24);
QX_STYLE_WORD(surface, 25);
QX_STYLE_WORD(accent_2_fill, 26);
QX_STYLE_WORD(text_faint, 27);
QX_STYLE_WORD(rule, 28);
QX_STYLE_WORD(radius_large, 29);
QX_STYLE_WORD(radius, 30);
QX_STYLE_WORD(gold, 31);
QX_STYLE_WORD(blue, 32);
QX_STYLE_WORD(border, 33);
QX_STYLE_WORD(label_text, 34);
QX_STYLE_WORD(label_text_dim, 35);
QX_STYLE_WORD(up_deep, 36);
QX_STYLE_WORD(grid_alpha, 37);
QX_STYLE_WORD(heat_stops, 38);
QX_STYLE_WORD(accent_strong, 43);
QX_STYLE_WORD(label_bg, 44);
QX_STYLE_WORD(up_tint, 45);
QX_STYLE_WORD(down_tint, 46);
QX_STYLE_WORD(soft_up, 47);
QX_STYLE_WORD(soft_down, 48);
QX_STYLE_WORD(highlight, 49);
QX_STYLE_WORD(size_hot_x, 50);
QX_STYLE_WORD(tester_colors, 51);
QX_STYLE_WORD(shades, 62);
#undef QX_STYLE_WORD
static_assert(offsetof(ChartStyle, number_detail) == 280 && offsetof(ChartStyle, light) == 281);
static_assert(sizeof(ChartStyle) == 284);

// Opaque RGBA8 of a 0xRRGGBB colour.
constexpr Rgba rgba_from_rgb(uint32_t rgb) {
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | 0xFF000000u;
}
// 0xRRGGBB of an RGBA8 colour (alpha dropped).
constexpr uint32_t rgb_from_rgba(Rgba c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// WCAG 2 contrast ratio (>= 1) of two 0xRRGGBB colours.
double color_contrast_ratio(uint32_t a, uint32_t b);
// Soft and strong shades of the up and down colours toward and away from the background.
CandleShades candle_shades(Rgba up, Rgba down, bool light, Rgba bg);
// The chart style of a theme, optionally with the colour-blind buy and sell pair.
ChartStyle chart_style_from_theme(const Theme& theme, bool color_blind);
// Border of a styled element: none, the picked colour, or one derived from the fill.
std::optional<Rgba> style_border_color(Rgba border_a, Rgba border_b, float border_w, bool pick_a, Rgba fill,
                                       bool force);
// The text colour, or white or #080808, whichever reads on the overlay blended over the background.
Rgba scene_readable_text_color(Rgba text, Rgba bg, Rgba overlay);
// Fill and text colour of a highlighted outsized size at strength 0..1, remembered
// in this thread's colour memo.
std::pair<Rgba, Rgba> hot_size_colors(const ChartStyle& style, float strength);
// scene_readable_text_color, remembered in the same memo (the two kinds evict each other).
Rgba scene_readable_text_color_cached(Rgba text, Rgba bg, Rgba fill);
// Text colours this thread's memo has computed so far (its misses).
uint64_t readable_text_cache_misses();

}  // namespace qx::scene
