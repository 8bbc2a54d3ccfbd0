#include "macro/ui/kit/palette.hpp"

#include <algorithm>
#include <cmath>
#include <vector>
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {
namespace {

uint8_t clamp_byte(float v) {
  return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

// Each colour channel as round(c x factor + add), alpha opaque.
Rgba mix_rgb(Rgba c, float factor, float add) {
  auto ch = [&](int i) { return clamp_byte(std::round(float(rgba_channel(c, i)) * factor + add)); };
  return rgba(ch(0), ch(1), ch(2), 255);
}

}  // namespace

MacroPalette macro_palette(const ThemeColours& t) {
  MacroPalette p;
  p.dark = t.dark;
  p.text = t.text;
  p.weak_text = t.weak_text;
  if (t.dark) {
    p.card_fill = mix_rgb(t.panel, 0.95f, 12.75f);
    p.card_border = mix_rgb(t.panel, 0.84000003f, 40.8f);
    p.blue = rgba(110, 170, 255);
    p.green = rgba(52, 196, 150);
    p.orange = rgba(244, 124, 66);
    p.amber = rgba(240, 190, 70);
    p.red = rgba(238, 90, 120);
    p.steel = rgba(130, 170, 220);
  } else {
    p.card_fill = mix_rgb(t.panel, 0.97000003f, 0.0f);
    p.card_border = mix_rgb(t.panel, 0.84000003f, 0.0f);
    p.blue = rgba(20, 90, 200);
    p.green = rgba(0, 128, 96);
    p.orange = rgba(196, 72, 0);
    p.amber = rgba(170, 115, 0);
    p.red = rgba(176, 28, 62);
    p.steel = rgba(50, 90, 150);
  }
  return p;
}

Rgba macro_tone_colour(const MacroPalette& p, MacroTone tone) {
  switch (tone) {
    case MacroTone::Caution:
      return p.amber;
    case MacroTone::Alert:
      return p.red;
    case MacroTone::Info:
      return p.steel;
    case MacroTone::Muted:
      return p.weak_text;
    case MacroTone::Good:
      break;
  }
  return p.green;
}

Rgba macro_scale_colour(Rgba c, float factor) {
  // The product is a premultiplied colour: the same hue, more transparent. The toolkit
  // blends straight alpha, so it is handed over as the colour's own red, green and blue
  // with the scaled alpha; scaling the three colour channels as well would darken the
  // hue a second time (an amber badge fill would paint at a thirtieth of its tone).
  return macro_fade(c, factor);
}

Rgba macro_fade(Rgba c, float opacity) {
  const uint8_t a = clamp_byte(std::round(float(rgba_channel(c, 3)) * std::clamp(opacity, 0.0f, 1.0f)));
  return (c & 0x00FFFFFFu) | (Rgba(a) << 24);
}

FrameStats frame_stats(std::span<const double> samples) {
  FrameStats s;
  s.count = samples.size();
  if (samples.empty()) return s;
  // Three order statistics of a few hundred samples, taken every frame: each is picked
  // out in place rather than the whole list sorted.
  std::vector<double> v(samples.begin(), samples.end());
  const size_t n = v.size();
  auto rank = [&](double q) {
    const size_t r = size_t(std::ceil(q * double(n)));
    const auto at = v.begin() + ptrdiff_t(std::clamp<size_t>(r, 1, n) - 1);
    std::nth_element(v.begin(), at, v.end());
    return *at;
  };
  s.p50 = rank(0.5);
  s.p99 = rank(0.99);
  s.max = *std::max_element(v.begin(), v.end());
  return s;
}

std::string draw_cost_line(std::span<const double> samples) {
  if (samples.empty()) return "collecting";
  const FrameStats s = frame_stats(samples);
  return macro_format("p50 {:.2f} ms  p99 {:.2f} ms", s.p50, s.p99);
}

}  // namespace qx::macro_ui
