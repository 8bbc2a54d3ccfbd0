#pragma once
// The Macro tab's colours, worked out afresh from the theme each frame so a theme
// switch shows on the next frame, and the colour rules of its small building blocks.
#include <cstdint>
#include <span>
#include <string>

namespace qx::macro_ui {

// RGBA8, red in the lowest byte (the toolkit's packed order).
using Rgba = uint32_t;
constexpr Rgba rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return Rgba(r) | (Rgba(g) << 8) | (Rgba(b) << 16) | (Rgba(a) << 24);
}
constexpr uint8_t rgba_channel(Rgba c, int i) {
  return uint8_t((c >> (8 * i)) & 0xFF);
}

// What the tab takes from the application's look.
struct ThemeColours {
  Rgba panel = 0, text = 0, weak_text = 0;
  bool dark = true;
};

struct MacroPalette {
  Rgba card_fill = 0, card_border = 0, text = 0, weak_text = 0;
  Rgba blue = 0, green = 0, orange = 0, amber = 0, red = 0, steel = 0;
  bool dark = true;
};
MacroPalette macro_palette(const ThemeColours& theme);

enum class MacroTone : uint8_t { Good = 0, Caution = 1, Alert = 2, Info = 3, Muted = 4 };
Rgba macro_tone_colour(const MacroPalette& p, MacroTone tone);
// The colour times `factor` (0..1) in all four channels, as a premultiplied colour is
// scaled (each channel x factor + 0.5, truncated), in the straight form the toolkit
// paints: the colour's own red, green and blue at the scaled alpha.
Rgba macro_scale_colour(Rgba c, float factor);
// The colour with its alpha multiplied by `opacity` (0..1).
Rgba macro_fade(Rgba c, float opacity);

// Nearest-rank percentiles of the draw times: count, p50, p99 and the largest, in ms.
struct FrameStats {
  size_t count = 0;
  double p50 = 0, p99 = 0, max = 0;
};
FrameStats frame_stats(std::span<const double> samples_ms);
// "p50 {:.2} ms  p99 {:.2} ms", or "collecting" without samples.
std::string draw_cost_line(std::span<const double> samples_ms);

}  // namespace qx::macro_ui
