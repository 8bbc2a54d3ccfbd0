#pragma once
// Collapsing sections whose title wraps onto as many lines as the width needs, so a long
// title is read whole instead of cut at the window's edge.
#include <string>
#include <string_view>

namespace qx::gui {

// The text broken at spaces into lines no wider than `width` in the current font (a word
// wider than that stands alone on its line); the words and their order are kept.
std::string wrap_to_width(std::string_view text, float width);

// A collapsing section (closed at first) titled `title`, wrapped to `width` (the header's
// whole width, arrow included; the region's width when not positive). `id` names it, so
// its open state holds whatever the wrapping. Returns whether it is open.
bool wrapped_collapsing_header(std::string_view title, std::string_view id, float width = 0);

}  // namespace qx::gui
