/*
 * Blends palette stops into colours and lookup tables, and maps deep-wall sizes to band widths. A
 * ramp clamps t, finds the segment around it, turns t into a fraction of that segment and mixes
 * the three colour bytes; mix_rgb leaves the top byte zero for the caller to fill with alpha.
 */
#include "scene/layers.hpp"

#include <algorithm>
#include <cmath>

namespace qx::scene {
namespace {

uint32_t mix_channel(uint32_t a, uint32_t b, int sh, float f) {
  float x = float((a >> sh) & 0xFF), y = float((b >> sh) & 0xFF);
  return uint32_t(std::clamp(std::round(x + (y - x) * f), 0.0f, 255.0f)) << sh;
}

uint32_t mix_rgb(uint32_t a, uint32_t b, float f) {
  return mix_channel(a, b, 0, f) | mix_channel(a, b, 8, f) | mix_channel(a, b, 16, f);
}

float factor(float t, float p0, float p1) {
  // Stops at the same position would divide by zero; they yield 0, the first stop's colour.
  return p1 > p0 ? std::clamp((t - p0) / (p1 - p0), 0.0f, 1.0f) : 0.0f;
}

}  // namespace

uint32_t palette_ramp(std::span<const PaletteStop> stops, float t) {
  if (stops.empty()) return 0xFF000000u;
  t = std::clamp(t, 0.0f, 1.0f);
  const size_t last = stops.size() - 1;
  size_t k = 0;
  // Keeps k + 1 a valid index; a single stop is paired with itself. Positions must ascend for the
  // search to work.
  const size_t max_k = stops.size() >= 2 ? stops.size() - 2 : 0;
  while (k < max_k && !(t <= stops[k + 1].pos)) ++k;
  const PaletteStop& a = stops[k];
  const PaletteStop& b = stops[std::min(k + 1, last)];
  return mix_rgb(a.rgb, b.rgb, factor(t, a.pos, b.pos)) | 0xFF000000u;
}

uint32_t palette_ramp_alpha(const PaletteStopAlpha (&s)[5], float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  const int k = t <= s[1].pos ? 0 : t <= s[2].pos ? 1 : t <= s[3].pos ? 2 : 3;
  const float f = factor(t, s[k].pos, s[k + 1].pos);
  const float a = s[k].alpha + (s[k + 1].alpha - s[k].alpha) * f;
  return mix_rgb(s[k].rgb, s[k + 1].rgb, f) | (uint32_t(std::clamp(std::round(a * 255.0f), 0.0f, 255.0f)) << 24);
}

std::vector<uint32_t> heat_lut_from_stops(std::span<const PaletteStop> stops, uint32_t lo, uint32_t hi) {
  std::vector<uint32_t> out;
  for (uint32_t i = lo; i < hi; ++i) out.push_back(palette_ramp(stops, float(i) / 255.0f));
  return out;
}

std::vector<uint32_t> heat_palette_lut(bool four_stop, uint32_t base, uint32_t c0, uint32_t c1, uint32_t c2) {
  if (four_stop) {
    const PaletteStop s[4] = {{0.0f, base}, {0.5f, c0}, {0.8f, c1}, {1.0f, c2}};
    return heat_lut_from_stops(s, 0, 256);
  }
  // The dark end is c1 at 15% over black.
  const PaletteStop s[2] = {{0.0f, mix_rgb(0, c1, 0.15f)}, {1.0f, c1}};
  return heat_lut_from_stops(s, 0, 256);
}

float deep_norm(float v, float vmin, float vmax) {
  if (v <= vmin || vmax <= vmin) return 0;
  // Interpolates square roots, which spreads out small sizes: v = 225 between 100 and 400 gives
  // (15 - 10) / (20 - 10) = 0.5.
  const float a = std::sqrt(std::max(vmin, 0.0f)), b = std::sqrt(vmax);
  return std::clamp((std::sqrt(v) - a) / std::max(b - a, 1e-6f), 0.0f, 1.0f);
}

float deep_band_px(float t, float row_px, float thickness) {
  // Rows of 8 pixels are the neutral size. At 16 pixels the factor is capped at 1.5, so t = 0.5
  // with thickness 1 gives 9 * 1.5 = 13.5.
  const float s = std::clamp(row_px / 8.0f, 0.85f, 1.5f) * std::clamp(thickness, 0.25f, 3.0f);
  return (4.0f + 10.0f * std::clamp(t, 0.0f, 1.0f)) * s;
}

}  // namespace qx::scene
