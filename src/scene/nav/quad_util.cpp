/*
 * Builds circles as square quads with a corner radius of half their side, scales a colour's alpha
 * byte and forwards text colour lookups to the cache.
 */
#include "scene/nav/quad_util.hpp"

#include <algorithm>
#include <cmath>

#include "scene/style.hpp"

namespace qx::scene {
Quad make_circle(float cx, float cy, float d, uint32_t color) {
  return make_quad(cx - d / 2, cy - d / 2, d, d, color, d / 2);
}

uint32_t alpha_scaled(uint32_t c, double f) {
  double a = std::trunc(f * static_cast<double>(c >> 24) + 0.5);
  // The negated test also catches NaN, which fails every comparison.
  if (!(a > 0)) a = 0;
  return (c & 0x00FFFFFFu) | (static_cast<uint32_t>(std::min(a, 255.0)) << 24);
}

uint32_t readable_text_cached(uint32_t background, uint32_t text, uint32_t overlay) {
  return scene_readable_text_color_cached(text, background, overlay);
}

}  // namespace qx::scene
