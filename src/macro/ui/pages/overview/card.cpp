/*
 * Paints small pieces of a page through the shared painter: text links report their painted width
 * so a caller can place what follows, the heading reports a height, and a card frame is slipped in
 * beneath content already painted.
 */
#include "macro/ui/pages/overview/card.hpp"

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"

namespace qx::macro_ui {

// Zero and NaN both fail the two comparisons and get the flat bar.
std::string_view move_arrow(double v) {
  return v > 0 ? "\xE2\x96\xB2" : v < 0 ? "\xE2\x96\xBC" : "\xE2\x96\xAC";
}

std::string overview_link(MacroPage page) {
  return "overview:page:" + std::string(macro_page_id(page));
}

float overview_link_label(MacroPainter& p, float x, float y, std::string_view text, float size, std::string id,
                          std::string tooltip, const MacroPalette& pal) {
  const float w = p.text(x, y, text, size, pal.blue, FontFamily::Strong);
  const float h = macro_line_height(size);
  // The box is half-open, so a pointer exactly at x + w does not underline the link.
  if (p.pointer && (*p.pointer)[0] >= x && (*p.pointer)[0] < x + w && (*p.pointer)[1] >= y && (*p.pointer)[1] < y + h)
    p.line({{x, y + h - 1}, {x + w, y + h - 1}}, pal.blue, 1);
  p.hit(std::move(id), {x, y, w, h}, std::move(tooltip));
  // Marks the hit just added, so this must directly follow the hit call.
  p.hits.back().hand = true;
  macro_link_control(p, text);
  return w;
}

void card_frame_under(MacroPainter& p, size_t first, float x, float y, float width, float height,
                      const MacroPalette& pal) {
  // `first` is the op count taken before the content was painted; inserting there draws the frame
  // first, and later op indices shift.
  MacroPainter frame;
  macro_card_frame(frame, {x, y, width, height}, pal);
  p.ops.insert(p.ops.begin() + ptrdiff_t(first), frame.ops.begin(), frame.ops.end());
}

float section_heading(MacroPainter& p, float x, float y, std::string_view title, std::string_view help,
                      const MacroPalette& pal) {
  const float tw = p.text(x, y, title, kHeadingPt, pal.text, FontFamily::Strong);
  if (!help.empty()) macro_help_ring(p, x + tw + 8, y + 2, "help:" + std::string(title), help, pal);
  return macro_line_height(kHeadingPt) + 4;
}

// Unlike overview_link_label, draws no underline under the pointer.
float paint_link(MacroPainter& p, float x, float y, std::string_view label, float size, std::string id,
                 const MacroPalette& pal, std::string tooltip) {
  const float w = p.text(x, y, label, size, pal.blue);
  p.hit(std::move(id), {x, y, w, macro_line_height(size)}, std::move(tooltip));
  macro_link_control(p, label);
  return w;
}

float paint_spinner(MacroPainter& p, float x, float y, const MacroPalette& pal) {
  macro_spinner(p, x + 9, y + 11, 7, pal);
  return 22;
}

}  // namespace qx::macro_ui
