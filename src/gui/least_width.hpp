#pragma once
// A menu or pop-up made at least some points wide without a row of its own. UI thread only.

namespace qx::gui {

// Widens the current window's content to at least `points` from the cursor's left and leaves
// the cursor where it stood: the next item starts where it would have without it, so the first
// row of a menu stands as far under the menu's top as its last row stands above its bottom.
void least_width(float points);

}  // namespace qx::gui
