#pragma once
// The look preview without drawing: the sample chart's background, grid, fourteen
// candles, crosshair dashes and outline for a rectangle and a look, as plain shapes
// the App side paints in order.
#include <cstdint>
#include <vector>

#include "scene/appearance.hpp"

namespace qx::app {

// The theme colours a look falls back to (RGBA8, opaque).
struct LookPalette {
  uint32_t bg = 0, border = 0, up = 0, down = 0, text = 0, text_muted = 0;
};
// The colour a look key shows: its own when the chart's colours are used and it is set, else the
// one it follows (a wick or border its body, the lower background the upper), else the theme's.
uint32_t look_effective_color(const scene::CandleAppearance& a, std::string_view key, const LookPalette& p);

struct PreviewShape {
  enum class Kind : uint8_t { Fill, Outline, Line, Gradient } kind = Kind::Fill;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t color = 0;   // RGBA8 with its alpha; Gradient: the top colour
  uint32_t bottom = 0;  // Gradient: the bottom colour
  float rounding = 0, thickness = 1;
};
// The shapes in painting order for the rectangle (left, top, right, bottom).
std::vector<PreviewShape> look_preview_shapes(const scene::CandleAppearance& a, const LookPalette& p, float left,
                                              float top, float right, float bottom);
// The sizes the shapes use: slot S, body B, wick K, border D.
struct PreviewSizes {
  float slot = 0;
  int body = 0, wick = 1, border = 1;
};
PreviewSizes look_preview_sizes(const scene::CandleAppearance& a, float width);

}  // namespace qx::app
