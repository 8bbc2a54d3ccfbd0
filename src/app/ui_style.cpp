/*
 * Holds the palette the interface draws with and finds text colours that can be read on it. Theme
 * colours are repacked into ImGui's byte order, and one lock-guarded slot passes the stored
 * palette from store_theme_palette to current_theme_palette, which hands out copies. The contrast
 * helpers take these packed colours, compare relative luminance without regard to alpha, and
 * either blend a colour toward a fallback or darken it.
 */
#include "app/ui_style.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "scene/style.hpp"

namespace qx::app {
namespace {

std::shared_mutex g_palette_lock;
// Empty until the first store; until then readers get a palette built from "midnight".
std::optional<ThemePalette> g_palette;

// Swaps red and blue and sets full alpha: 0x112233 becomes 0xFF332211, red in the lowest byte as
// luminance reads it.
uint32_t rgba_of(uint32_t rgb) {
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | 0xFF000000u;
}

double linear(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(uint32_t c) {
  return 0.2126 * linear((c & 0xFF) / 255.0) + 0.7152 * linear(((c >> 8) & 0xFF) / 255.0) +
         0.0722 * linear(((c >> 16) & 0xFF) / 255.0);
}

float linear_f(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float luminance_f(uint32_t c) {
  return 0.2126f * linear_f(float(c & 0xFF) / 255.0f) + 0.7152f * linear_f(float((c >> 8) & 0xFF) / 255.0f) +
         0.0722f * linear_f(float((c >> 16) & 0xFF) / 255.0f);
}

// 5.6 as single precision sees it.
constexpr double kReadable = 5.59999966621399;

}  // namespace

ThemePalette palette_from_theme(const scene::Theme& t) {
  // Filled by position, so the order must match the fields of ThemePalette; two swapped colours
  // would still compile.
  return ThemePalette{rgba_of(t.text),
                      rgba_of(t.text_dim),
                      rgba_of(t.panel),
                      rgba_of(t.panel_alt),
                      rgba_of(t.faint),
                      rgba_of(t.border),
                      rgba_of(t.accent),
                      rgba_of(t.on_accent),
                      rgba_of(t.up),
                      rgba_of(t.on_up),
                      rgba_of(t.down),
                      rgba_of(t.on_down),
                      rgba_of(t.up),
                      rgba_of(t.warning),
                      rgba_of(t.down),
                      rgba_of(t.info),
                      rgba_of(t.pair1_fill),
                      rgba_of(t.pair1_text),
                      rgba_of(t.pair2_fill),
                      rgba_of(t.pair2_text),
                      rgba_of(t.pair3_fill),
                      rgba_of(t.pair3_text),
                      rgba_of(t.pair4_fill),
                      rgba_of(t.pair4_text),
                      rgba_of(t.control_accent),
                      rgba_of(t.control_hover),
                      uint8_t(t.light ? 1 : 0)};
}

ThemePalette current_theme_palette() {
  {
    std::shared_lock g(g_palette_lock);
    if (g_palette) return *g_palette;
  }
  return palette_from_theme(*scene::theme_by_name("midnight"));
}

void store_theme_palette(const ThemePalette& palette) {
  std::unique_lock g(g_palette_lock);
  g_palette = palette;
}

double contrast_ratio(uint32_t a, uint32_t b) {
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top, so argument order does not matter: 1 for equal colours, 21 for
  // black and white.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

uint32_t readable_color(uint32_t fallback, uint32_t wanted, uint32_t background) {
  if (contrast_ratio(wanted, background) >= kReadable) return wanted;
  // i counts tenths of wanted: with fallback 200 and wanted 100 a channel is 110 at i = 9. Step 10
  // is wanted itself, step 0 the fallback, which is returned even if it misses the ratio too.
  for (int i = 10; i >= 0; --i) {
    uint32_t blend = 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) {
      const double f = (fallback >> sh) & 0xFF, w = (wanted >> sh) & 0xFF;
      const double v = std::clamp(std::round(f + (w - f) * i / 10.0), 0.0, 255.0);
      blend |= uint32_t(v) << sh;
    }
    if (contrast_ratio(blend, background) >= kReadable) return blend;
  }
  return fallback;
}

uint32_t darken_for_contrast(uint32_t color, uint32_t reference, uint32_t background) {
  uint32_t result = color | 0xFF000000u;
  // A reference whose channels sum to 480 or less counts as dark, and the colour comes back opaque
  // but not darkened; 0xA0A0A0 sums to exactly 480.
  if ((reference & 0xFF) + ((reference >> 8) & 0xFF) + ((reference >> 16) & 0xFF) <= 480) return result;
  const float bg = luminance_f(background);
  float f = 1.0f;
  // Tested at f = 1.0 down to 0.15; the version made at about 0.1 is returned untested.
  for (int step = 0; step < 18; ++step) {
    if ((bg + 0.05f) / (luminance_f(result) + 0.05f) >= 4.5f) return result;
    f -= 0.05f;
    result = 0xFF000000u;
    // Scaled from the original colour, not the last result, so truncation does not pile up:
    // channel 90 at 0.95 is 85.5 and becomes 85.
    for (int sh = 0; sh < 24; sh += 8)
      result |= uint32_t(std::clamp(float((color >> sh) & 0xFF) * f, 0.0f, 255.0f)) << sh;
  }
  return result;
}

void apply_compact_ui_style(ImGuiStyle& s) {
  s.ItemSpacing = ImVec2(10, 6);
  s.FramePadding = ImVec2(12, 6);
  s.WindowPadding = ImVec2(10, 10);
  s.IndentSpacing = 14;
  s.GrabMinSize = 12;
}

void readable_label(std::string_view text) {
  const ThemePalette p = current_theme_palette();
  const uint32_t c = readable_color(p.text, p.text_muted, p.panel_fill);
  ImGui::PushStyleColor(ImGuiCol_Text, c);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void store_ui_flag(ImGuiStorage& storage, unsigned id, bool value) {
  storage.SetBool(id, value);
}

}  // namespace qx::app
