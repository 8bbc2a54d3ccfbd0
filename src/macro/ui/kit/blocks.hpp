#pragma once
// The Macro tab's small building blocks as painted shapes: the tone badge, the
// "UNAVAILABLE" line, the card frame and wrapped text. Each paints at a position and
// answers the size it took, so a view lays its column out from the answers.
#include <array>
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
inline constexpr float kSmallPt = 12.5f;
inline constexpr float kMonoPt = 13.0f;
inline constexpr float kLineGap = 6.0f;

// Fill = tone colour x 0.18, outline x 0.8, margins 7 x 1, radius 9, text 11.5 pt.
std::array<float, 2> macro_tone_badge(MacroPainter& p, float x, float y, std::string_view text, MacroTone tone,
                                      const MacroPalette& pal);
// The amber "UNAVAILABLE" badge and the reason at 13 pt; answers the row height.
float macro_unavailable_line(MacroPainter& p, float x, float y, std::string_view reason, const MacroPalette& pal);
// The card frame: fill, 1 pt outline, radius 8.
void macro_card_frame(MacroPainter& p, std::array<float, 4> rect, const MacroPalette& pal);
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
