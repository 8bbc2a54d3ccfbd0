#pragma once
// The Macro tab's small building blocks as painted shapes: the tone badge, the
// "UNAVAILABLE" line, the card frame and wrapped text. Each paints at a position and
// answers the size it took, so a view lays its column out from the answers.
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

inline constexpr float kBadgeTextPt = 11.5f;
inline constexpr float kCardMargin = 12.0f;
inline constexpr float kCardRadius = 8.0f;
inline constexpr float kCardGap = 8.0f;
inline constexpr float kBodyPt = 14.5f;
inline constexpr float kButtonPt = 14.0f;  // buttons and selectable labels
inline constexpr float kSmallPt = 12.5f;
inline constexpr float kMonoPt = 13.0f;
inline constexpr float kLineGap = 6.0f;
// The page's item spacing across a row (kLineGap is the spacing down).
inline constexpr float kItemGapX = 8.0f;

// The copy buttons' frame inputs: the frame's time and the tab's copied-at times.
struct CopyClock {
  double now_s = 0;
  const std::map<std::string, double, std::less<>>* copied_at = nullptr;
};
// Fill = tone colour x 0.18, outline x 0.8, margins 7 x 1, radius 9, text 11.5 pt.
std::array<float, 2> macro_tone_badge(MacroPainter& p, float x, float y, std::string_view text, MacroTone tone,
                                      const MacroPalette& pal);
// One row of the standard interaction height (18 pt, taller when its contents are): the
// amber "UNAVAILABLE" badge and the reason at 13 pt, both centred on the row's middle;
// answers the row height.
inline constexpr float kUnavailableRowHeight = 18.0f;
float macro_unavailable_line(MacroPainter& p, float x, float y, std::string_view reason, const MacroPalette& pal);
// The copy button of a card: "Copy", or "Copied" for 1.5 s after a click (buttons of one
// scope share that time); a click copies `card_text` unchanged. While "Copied" shows it
// asks for a repaint after 0.4 s. The click arrives as "copy:<scope>".
inline constexpr double kCopiedSeconds = 1.5;
inline constexpr int64_t kCopiedRepaintNs = 400'000'000;
inline constexpr std::string_view kCopyTip = "Copy this card as plain text, with its sources and limits";
struct CopyButton {
  float width = 0, height = 0;
  bool copied = false;
};
// The toolkit's standard button in an area at (x, y) as wide as its label needs: the window
// layer draws it (greyed and deaf while disabled, in the pressed colour while `selected`)
// and a press arrives as `id`; answers its width and height.
std::array<float, 2> macro_standard_button(MacroPainter& p, float x, float y, std::string_view label, std::string id,
                                           bool enabled = true, std::string tooltip = {}, bool selected = false);
// The toolkit's check box with its label at (x, y), ticked while `on`: the window layer
// draws it and a click (or the keyboard's activation) arrives as `id`; answers its width
// and height.
std::array<float, 2> macro_check_box(MacroPainter& p, float x, float y, std::string_view label, bool on,
                                     std::string id);
float macro_check_box_width(const MacroPainter& p, std::string_view label);
// The toolkit's selectable label at (x, y): a button's size, framed only while `selected`;
// a click (or the keyboard's activation) arrives as `id`; answers its width and height.
std::array<float, 2> macro_selectable_label(MacroPainter& p, float x, float y, std::string_view label, bool selected,
                                            std::string id, std::string tooltip = {});
// The last hit area becomes a painted link's control: the keyboard reaches it with Tab
// and presses it with Space/Enter, as every control; `middle_opens` lets a middle click
// open it as well (a web address: the usual new-tab press).
void macro_link_control(MacroPainter& p, std::string_view text, bool middle_opens = false);
// The toolkit's combo box at (x, y): `text` on its face beside the drop-down arrow, its
// popup the toolkit's (the entries as selectable labels, a scroll bar past its standard
// height); a pick of entry i arrives as "<id>:<i>". Answers its width and height.
std::array<float, 2> macro_combo_box(MacroPainter& p, float x, float y, std::string_view text,
                                     std::vector<std::string> items, size_t chosen, std::string id);
float macro_combo_box_width(const MacroPainter& p, std::string_view text);
CopyButton macro_copy_card_button(MacroPainter& p, float x, float y, std::string_view scope, std::string card_text,
                                  double now_s, const std::map<std::string, double, std::less<>>& copied_at,
                                  const MacroPalette& pal);
// The click of a copy button: the scope's copied-at time becomes now.
// The button's width as `macro_copy_card_button` would paint it now, so a caller can
// stand it at the right end of a row.
float macro_copy_button_width(const MacroPainter& p, std::string_view scope, double now_s,
                              const std::map<std::string, double, std::less<>>& copied_at);
void macro_copy_clicked(std::map<std::string, double, std::less<>>& copied_at, std::string_view scope, double now_s);
// The copy button of a card's heading row, standing at the row's right end (never left of
// `after`, the end of the title and help mark); answers the button's height.
float macro_heading_copy_button(MacroPainter& p, float row_x, float row_width, float after, float y,
                                std::string_view scope, std::string card_text, double now_s,
                                const std::map<std::string, double, std::less<>>& copied_at, const MacroPalette& pal);

// One labelled bar, 22 pt tall: the label at 13 pt, the track from the label width to
// 56 pt short of the right end (card outline x 0.45), the fraction (clamped to 0..1)
// filled in `bar`, the value right-aligned at 12.5 pt mono. Answers the row height.
inline constexpr float kBarRowHeight = 22.0f;
float macro_bar_row(MacroPainter& p, float x, float y, float width, double fraction, Rgba bar, std::string_view label,
                    std::string_view value, float label_width, const MacroPalette& pal, std::string hit_id = {},
                    std::string tooltip = {});

// The card frame: fill, 1 pt outline, radius 8.
void macro_card_frame(MacroPainter& p, std::array<float, 4> rect, const MacroPalette& pal);
// A card `width` wide at `y` whose contents `body(x, y, inner width)` paints from the
// inner margin on and answers the height of; the frame goes under them (their height is
// known only once they are painted). Answers the card's height.
template <class Body>
float macro_framed_card(MacroPainter& p, float y, float width, const MacroPalette& pal, Body body) {
  const size_t first = p.ops.size();
  const float h = body(kCardMargin, y + kCardMargin, width - 2 * kCardMargin) + 2 * kCardMargin;
  MacroPainter frame;
  macro_card_frame(frame, {0, y, width, h}, pal);
  p.ops.insert(p.ops.begin() + std::ptrdiff_t(first), frame.ops.begin(), frame.ops.end());
  return h;
}
// Greedy word wrap at `width` points with the painter's measure.
std::vector<std::string> macro_wrap(const MacroPainter& p, std::string_view text, float size, float width,
                                    FontFamily f = FontFamily::Proportional);
// Wrapped text painted line by line; answers the height.
float macro_paint_wrapped(MacroPainter& p, float x, float y, float width, std::string_view text, float size, Rgba c,
                          FontFamily f = FontFamily::Proportional);
inline float macro_line_height(float size) {
  return std::round(size * 1.3f);
}

}  // namespace qx::macro_ui
