/*
 * Draws a gradient above a solid strip, both in one colour.
 */
#include "app/windows/settings_scroll_fade.hpp"

#include <imgui.h>

#include <algorithm>

namespace qx::app {

void settings_scroll_fade(ImDrawList* d, float x0, float y0, float x1, float y1, float content_height,
                          float scroll_offset, uint32_t fill) {
  if (!scroll_fade_needed(content_height, y1 - y0, scroll_offset)) return;
  // Only the alpha differs, so the alpha given in `fill` is ignored.
  const uint32_t opaque = fill | 0xFF000000u, clear = fill & 0x00FFFFFFu;
  // Clamped to stay inside a short area: y0 = 0, y1 = 20 gives top 0, mid 10.
  const float top = std::max(y0, y1 - 30), mid = std::max(y0, y1 - 10);
  // Four vertices: the top two transparent, the bottom two opaque.
  d->AddRectFilledMultiColor(ImVec2(x0, top), ImVec2(x1, mid), clear, clear, opaque, opaque);
  d->AddRectFilled(ImVec2(x0, mid), ImVec2(x1, y1), opaque);
}

}  // namespace qx::app
