#pragma once
// Small display helpers several windows share: the first panel of a dock tree, the
// rectangles of the panels shown, the text sizes a glyph warm-up covers and a one-line,
// bounded copy of a text for mail and report bodies.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::shell {
struct DockNode;
}
namespace qx::gui::dock {
struct Surface;
}

namespace qx::app {

// The id of the first panel depth first (a split's children in order, a tab set's first panel).
std::optional<uint64_t> first_panel_in_tree(const shell::DockNode& node);

// A shown panel and where its leaf stood at the last show, in points.
struct PanelRect {
  uint64_t panel = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

// Every leaf with a tab that is more than 4 points wide and high, as its active tab (the
// index clamped to the last tab) and rectangle: surfaces in order, leaves in tree order.
std::vector<PanelRect> visible_panel_rects(const std::vector<const gui::dock::Surface*>& surfaces);

// The pixel sizes text of `size` points is drawn at, which a glyph warm-up lays out:
// with s = size x overall, F = s x main, round(0.85 F), and the smaller of s x secondary and F.
std::array<float, 3> prewarm_text_sizes(float size, float overall, float main, float secondary);

// At most 80 characters, control characters (below 32 and 127 to 159) as blanks,
// white space trimmed at both ends.
std::string text_replace_controls(std::string_view text);

}  // namespace qx::app
