#pragma once
// The fade at the bottom of a scroll area whose list goes on below: the lower
// 30 points of the visible part blend into the window's fill, so a list that
// continues fades out instead of being cut off.
#include <cstdint>

struct ImDrawList;

namespace qx::app {

// Whether the content goes on more than 2 points below what is visible.
inline bool scroll_fade_needed(float content_height, float visible_height, float scroll_offset) {
  return content_height - 2 > visible_height + scroll_offset;
}

// Paints the fade over the visible rectangle (x0, y0)–(x1, y1): transparent to `fill` from 30
// to 10 above the bottom, then `fill` (RGBA8) to the bottom. Nothing when the list ends in view.
void settings_scroll_fade(ImDrawList* draw, float x0, float y0, float x1, float y1, float content_height,
                          float scroll_offset, uint32_t fill);

}  // namespace qx::app
