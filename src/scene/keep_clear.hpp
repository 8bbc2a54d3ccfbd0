#pragma once
// Keeping a label's box off the areas where something else already writes text over a
// plot: the chart's own texts (legend, chips, the drawing-tool button) and the labels
// placed before it.
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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
// Whether the host's cover (`PanelScene::cover`) meets a text as it would be drawn: the
// band y ± size / 2 across the text's width from x by its alignment (0 left, 1 centred,
// 2 right). The width is measured only for a text whose band reaches the cover.
inline bool text_under_cover(const PanelScene& s, float x, float y, float size, uint8_t align, bool mono,
                             std::string_view text) {
  if (!s.cover || text.empty()) return false;
  const Rect& c = *s.cover;
  if (!(y - size / 2 < c.y + c.h && y + size / 2 > c.y)) return false;
  const float w = scene_text_width(text, size, mono);
  const float left = align == 1 ? x - w / 2 : align == 2 ? x - w : x;
  return left < c.x + c.w && c.x < left + w;
}

// Two covers alike to the bit: a view that skips unchanged frames redraws when its cover moved.
inline bool same_cover(const std::optional<Rect>& a, const std::optional<Rect>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return std::bit_cast<uint32_t>(a->x) == std::bit_cast<uint32_t>(b->x) &&
         std::bit_cast<uint32_t>(a->y) == std::bit_cast<uint32_t>(b->y) &&
         std::bit_cast<uint32_t>(a->w) == std::bit_cast<uint32_t>(b->w) &&
         std::bit_cast<uint32_t>(a->h) == std::bit_cast<uint32_t>(b->h);
}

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
