#pragma once
// Helpers for nearly every primitive a layer writes: trimming a quad to the
// clip band, byte equality of quads, and a per-thread cache of readable text
// colours for cell backgrounds.
#include <cstdint>

#include "scene/scene.hpp"

namespace qx::scene {

// The quad trimmed to the rectangle; all zero when nothing is left; unchanged when empty.
Quad clip_quad_to_rect(const Quad& q, const Rect& clip);

// True when all 32 bytes are equal (so +0 and -0 differ and equal NaN patterns match).
bool quad_bits_eq(const Quad& a, const Quad& b);

// Rectangle (with optional rounding and border) ready for a slot.
Quad make_quad(float x, float y, float w, float h, uint32_t color, float radius = 0, float border_w = 0,
               uint32_t border_color = 0);
// Filled circle of diameter d centred on (cx, cy).
Quad make_circle(float cx, float cy, float d, uint32_t color);
// Straight line from (x0, y0) to (x1, y1).
Line make_line(float x0, float y0, float x1, float y1, float width, uint32_t color);
// The colour with its alpha multiplied by f, rounded half up, kept in 0..255 (NaN gives 0).
uint32_t alpha_scaled(uint32_t c, double f);

// `scene_readable_text_color(text, background, overlay)`, remembered per thread
// in 16 direct-mapped entries.
uint32_t readable_text_cached(uint32_t background, uint32_t text, uint32_t overlay);
// Misses of this thread's cache so far (each one computed the colour).
uint64_t readable_text_cache_misses();

}  // namespace qx::scene
