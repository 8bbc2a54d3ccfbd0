#pragma once
// Keeping a label's box off the areas where something else already writes text over a
// plot: the chart's own texts (legend, chips, the drawing-tool button) and the labels
// placed before it.
#include <span>

#include "scene/scene.hpp"

namespace qx::scene {

inline bool boxes_overlap(const Rect& a, float left, float top, float w, float h) {
  return left < a.x + a.w && a.x < left + w && top < a.y + a.h && a.y < top + h;
}

// Moves a box (top-left `left`, `top`, size `w` x `h`) off `areas`: right past the area it
// stands on, `gap` beyond it, while the box still ends at `right`, else down to
// `below(the area's bottom + 1)` while it still ends at `bottom`; a box that finds no
// free place within `max_moves` moves keeps the place it had. `below` may also step past other
// boxes; one that answers a value past `bottom` leaves the box to move only sideways.
template <class Below>
void keep_box_clear(std::span<const Rect> areas, float& left, float& top, float w, float h, float right, float bottom,
                    float gap, const Below& below, int max_moves = 6) {
  const float left0 = left, top0 = top;
  for (int moves = 0; moves < max_moves; ++moves) {
    const Rect* hit = nullptr;
    for (const Rect& r : areas)
      if (boxes_overlap(r, left, top, w, h)) {
        hit = &r;
        break;
      }
    if (!hit) return;
    if (const float beside = hit->x + hit->w + gap; beside + w <= right) {
      left = beside;
      continue;
    }
    const float down = below(hit->y + hit->h + 1);
    if (down + h > bottom) break;
    top = down;
  }
  left = left0;
  top = top0;
}

}  // namespace qx::scene
