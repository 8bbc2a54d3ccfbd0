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

}  // namespace

Quad make_circle(float cx, float cy, float d, uint32_t color) {
  return make_quad(cx - d / 2, cy - d / 2, d, d, color, d / 2);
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
