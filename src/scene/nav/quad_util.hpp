#pragma once
// Helpers for nearly every primitive a layer writes: trimming a quad to the
// clip band, byte equality of quads, and a per-thread cache of readable text
// colours for cell backgrounds.
#include <cstdint>

#include "scene/scene.hpp"

namespace qx::scene {

// The quad trimmed to the rectangle; all zero when nothing is left; unchanged when empty.
// Inline, with the two builders below: series write thousands of quads a frame.
inline Quad clip_quad_to_rect(const Quad& q, const Rect& clip) {
  // A comparison with NaN keeps the quad's own value.
  const auto max_keep = [](float own, float other) { return other > own ? other : own; };
  const auto min_keep = [](float own, float other) { return other < own ? other : own; };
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

// Rectangle (with optional rounding and border) ready for a slot.
inline Quad make_quad(float x, float y, float w, float h, uint32_t color, float radius = 0, float border_w = 0,
                      uint32_t border_color = 0) {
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
// Filled circle of diameter d centred on (cx, cy).
Quad make_circle(float cx, float cy, float d, uint32_t color);
// Straight line from (x0, y0) to (x1, y1).
inline Line make_line(float x0, float y0, float x1, float y1, float width, uint32_t color) {
  Line l{};
  l.p0[0] = x0;
  l.p0[1] = y0;
  l.p1[0] = x1;
  l.p1[1] = y1;
  l.width = width;
  l.color = color;
  return l;
}
// The colour with its alpha multiplied by f, rounded half up, kept in 0..255 (NaN gives 0).
uint32_t alpha_scaled(uint32_t c, double f);

// `scene_readable_text_color(text, background, overlay)`, remembered in the thread's
// colour memo (`scene_readable_text_color_cached`).
uint32_t readable_text_cached(uint32_t background, uint32_t text, uint32_t overlay);

}  // namespace qx::scene
