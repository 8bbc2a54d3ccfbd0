#pragma once
// Small painted pieces the Overview and Quotes pages share: a card frame laid under
// what a body painted, the section heading (title, help mark), a button, a link, a
// busy mark and a row that wraps.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/shell/pages.hpp"

namespace qx::macro_ui {

inline constexpr float kHeadingPt = 15.5f;

// The arrow of a move: up for a rise, down for a fall, a bar when unchanged.
std::string_view move_arrow(double v);
// The hit id of a link that opens `page` ("overview:page:<id>").
std::string overview_link(MacroPage page);
// A link-style label: strong text in the link colour, underlined while the pointer is
// over it, with a hand pointer and a hover text. Answers its width.
float overview_link_label(MacroPainter& p, float x, float y, std::string_view text, float size, std::string id,
                          std::string tooltip, const MacroPalette& pal);

// Paints a card frame of `height` under the ops from `first` on, at (x, y).
void card_frame_under(MacroPainter& p, size_t first, float x, float y, float width, float height,
                      const MacroPalette& pal);
// The card around what `body(x, y, inner width)` paints; answers the card's height.
template <class Body>
float framed_card(MacroPainter& p, float x, float y, float width, const MacroPalette& pal, Body body) {
  const size_t first = p.ops.size();
  const float h = body(x + kCardMargin, y + kCardMargin, width - 2 * kCardMargin) + 2 * kCardMargin;
  card_frame_under(p, first, x, y, width, h, pal);
  return h;
}
// Title at 15.5 pt, then the help mark when there is a help text; answers the height
// with the 4 points under it.
float section_heading(MacroPainter& p, float x, float y, std::string_view title, std::string_view help,
                      const MacroPalette& pal);
// Link text in the blue tone with its hit area; answers its width.
float paint_link(MacroPainter& p, float x, float y, std::string_view label, float size, std::string id,
                 const MacroPalette& pal, std::string tooltip = {});
// The busy mark: a blue ring one interaction height tall; answers its height.
float paint_spinner(MacroPainter& p, float x, float y, const MacroPalette& pal);

// Items placed left to right that wrap onto a new line when the next would overflow.
struct FlowRow {
  float x0, y0, width, gap_x, gap_y;
  float x = 0, y = 0, line_h = 0;
  // Where an item of this size goes (top-left), moving on past it.
  std::array<float, 2> place(float w, float h) {
    if (x > 0 && x + w > width) {
      x = 0;
      y += line_h + gap_y;
      line_h = 0;
    }
    const std::array<float, 2> at{x0 + x, y0 + y};
    x += w + gap_x;
    line_h = std::max(line_h, h);
    return at;
  }
  float height() const { return y + line_h; }
};

}  // namespace qx::macro_ui
