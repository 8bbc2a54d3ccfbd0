/*
 * Checks clipping of quads to a rectangle, bytewise comparison of quads, and the small cache of
 * readable text colours. The clipping tests judge whole results with quad_bits_eq, so a lost style
 * field fails as surely as a wrong edge, and a random run repeats the clipping against plain edge
 * arithmetic. The cache test watches a running miss counter to tell hits from evictions.
 */
#include "scene/nav/quad_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "scene/style.hpp"

namespace qx::scene {
namespace {

// Style fields get fixed nonzero values, so a clipped quad can't be mistaken for the blank Quad{}
// that stands for no overlap.
Quad quad(float x, float y, float w, float h) {
  Quad q{};
  q.rect[0] = x;
  q.rect[1] = y;
  q.rect[2] = w;
  q.rect[3] = h;
  q.color = 0xFF112233u;
  q.radius = 4;
  q.border_w = 1;
  q.border_color = 0xFF445566u;
  return q;
}

TEST(QuadClip, Cases) {
  const Rect band{0, 0, 100, 50};
  // A quad with no width comes back unchanged even far outside the band; it isn't replaced by
  // Quad{}.
  const Quad empty = quad(500, 500, 0, 10);
  EXPECT_TRUE(quad_bits_eq(clip_quad_to_rect(empty, band), empty));
  EXPECT_TRUE(quad_bits_eq(clip_quad_to_rect(quad(200, 0, 10, 10), band), Quad{}));
  EXPECT_TRUE(quad_bits_eq(clip_quad_to_rect(quad(100, 0, 10, 10), band), Quad{}));  // touches along a line
  // The right edge 110 is cut to 100 and the bottom 60 to 50, leaving 10 by 10.
  const Quad half = clip_quad_to_rect(quad(90, 40, 20, 20), band);
  EXPECT_TRUE(quad_bits_eq(half, quad(90, 40, 10, 10)));
  const Quad inside = quad(10, 10, 5, 5);
  EXPECT_TRUE(quad_bits_eq(clip_quad_to_rect(inside, band), inside));
  // A NaN band edge keeps the quad's own edge.
  EXPECT_TRUE(quad_bits_eq(clip_quad_to_rect(inside, Rect{NAN, 0, 100, 50}), inside));
}

// Against Liang-Barsky style slab clipping written out for axis-aligned boxes.
TEST(QuadClip, MatchesSlabReference) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-50, 150);
  for (int i = 0; i < 5000; ++i) {
    const Rect band{u(rng), u(rng), std::fabs(u(rng)), std::fabs(u(rng))};
    // The added 0.5 keeps every quad non-empty, since an empty one is returned as it came and
    // would not match the reference.
    const Quad q = quad(u(rng), u(rng), std::fabs(u(rng)) + 0.5f, std::fabs(u(rng)) + 0.5f);
    float t0x = q.rect[0], t1x = q.rect[0] + q.rect[2], t0y = q.rect[1], t1y = q.rect[1] + q.rect[3];
    if (band.x > t0x) t0x = band.x;
    if (band.x + band.w < t1x) t1x = band.x + band.w;
    if (band.y > t0y) t0y = band.y;
    if (band.y + band.h < t1y) t1y = band.y + band.h;
    const Quad got = clip_quad_to_rect(q, band);
    if (t1x <= t0x || t1y <= t0y) {
      EXPECT_TRUE(quad_bits_eq(got, Quad{}));
    } else {
      EXPECT_EQ(got.rect[0], t0x);
      EXPECT_EQ(got.rect[1], t0y);
      // The comparison is exact, so the width must be the difference of the two edges: (x + w) - x
      // can differ from w in the last bits.
      EXPECT_EQ(got.rect[2], t1x - t0x);
      EXPECT_EQ(got.rect[3], t1y - t0y);
      EXPECT_EQ(got.radius, q.radius);
      EXPECT_EQ(got.color, q.color);
    }
  }
}

TEST(QuadBits, ByteEquality) {
  Quad a = quad(1, 2, 3, 4);
  Quad b = a;
  EXPECT_TRUE(quad_bits_eq(a, b));
  b.border_color ^= 1;
  EXPECT_FALSE(quad_bits_eq(a, b));
  b = a;
  b.radius = -0.0f;
  a.radius = 0.0f;
  EXPECT_FALSE(quad_bits_eq(a, b));
  a.radius = b.radius = NAN;
  EXPECT_TRUE(quad_bits_eq(a, b));
}

TEST(ReadableCache, HitsMissesAndEviction) {
  const uint64_t m0 = readable_text_cache_misses();
  const uint32_t bg = 0xFF202020u, text = 0xFF303030u;
  const uint32_t first = readable_text_cached(bg, text, 0);
  // The two functions take their colours in opposite order: background first here, text first in
  // scene_readable_text_color.
  EXPECT_EQ(first, scene_readable_text_color(text, bg, 0));
  EXPECT_EQ(readable_text_cached(bg, text, 0), first);
  EXPECT_EQ(readable_text_cache_misses(), m0 + 1);
  // Find another key in the same slot: the two evict each other.
  const auto slot = [](uint32_t b, uint32_t t, uint32_t o) {
    // Must match the cache's own slot formula and its 16 entries. Otherwise the key found below
    // may not collide, the last lookup would hit, and the count would stop at m0 + 2.
    return ((b * 51819u + t * 31153u + o * 44597u) >> 12) % 16;
  };
  uint32_t other = 1;
  while (slot(bg, text, other) != slot(bg, text, 0)) ++other;
  readable_text_cached(bg, text, other);
  readable_text_cached(bg, text, 0);
  EXPECT_EQ(readable_text_cache_misses(), m0 + 3);
}

}  // namespace
}  // namespace qx::scene
