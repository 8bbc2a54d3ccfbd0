#include "scene/nav/quad_util.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "scene/style.hpp"

namespace qx::scene {
namespace {

struct CacheEntry {
  uint32_t background = 0, text = 0, overlay = 0;
  uint32_t result = 0;
  bool filled = false;
};

struct ReadableCache {
  std::array<CacheEntry, 16> entries{};
  uint64_t misses = 0;
};

thread_local ReadableCache t_cache;

// A comparison with NaN keeps the quad's own value.
float max_keep(float own, float other) {
  return other > own ? other : own;
}
float min_keep(float own, float other) {
  return other < own ? other : own;
}

}  // namespace

Quad clip_quad_to_rect(const Quad& q, const Rect& clip) {
  const float x = q.rect[0], y = q.rect[1], w = q.rect[2], h = q.rect[3];
  if (!(w > 0) || !(h > 0)) return q;
  const float lx = max_keep(x, clip.x), ly = max_keep(y, clip.y);
  const float hx = min_keep(x + w, clip.x + clip.w), hy = min_keep(y + h, clip.y + clip.h);
  if (hx <= lx || !(ly < hy)) return Quad{};
  Quad out = q;
  const float nw = hx - lx, nh = hy - ly;
  if (lx == x && ly == y && nw == w && nh == h) return q;
  out.rect[0] = lx;
  out.rect[1] = ly;
  out.rect[2] = nw;
  out.rect[3] = nh;
  return out;
}

Quad make_quad(float x, float y, float w, float h, uint32_t color, float radius, float border_w,
               uint32_t border_color) {
  Quad q{};
  q.rect[0] = x;
  q.rect[1] = y;
  q.rect[2] = w;
  q.rect[3] = h;
  q.color = color;
  q.radius = radius;
  q.border_w = border_w;
  q.border_color = border_color;
  return q;
}

Quad make_circle(float cx, float cy, float d, uint32_t color) {
  return make_quad(cx - d / 2, cy - d / 2, d, d, color, d / 2);
}

Line make_line(float x0, float y0, float x1, float y1, float width, uint32_t color) {
  Line l{};
  l.p0[0] = x0;
  l.p0[1] = y0;
  l.p1[0] = x1;
  l.p1[1] = y1;
  l.width = width;
  l.color = color;
  return l;
}

uint32_t alpha_scaled(uint32_t c, double f) {
  double a = std::trunc(f * static_cast<double>(c >> 24) + 0.5);
  if (!(a > 0)) a = 0;
  return (c & 0x00FFFFFFu) | (static_cast<uint32_t>(std::min(a, 255.0)) << 24);
}

bool quad_bits_eq(const Quad& a, const Quad& b) {
  return std::memcmp(&a, &b, sizeof(Quad)) == 0;
}

uint32_t readable_text_cached(uint32_t background, uint32_t text, uint32_t overlay) {
  const uint32_t h = background * 51'819u + text * 31'153u + overlay * 44'597u;
  CacheEntry& e = t_cache.entries[(h >> 12) % 16];
  if (e.filled && e.background == background && e.text == text && e.overlay == overlay) return e.result;
  ++t_cache.misses;
  e = CacheEntry{background, text, overlay, scene_readable_text_color(text, background, overlay), true};
  return e.result;
}

uint64_t readable_text_cache_misses() {
  return t_cache.misses;
}

}  // namespace qx::scene
