#include "macro/ui/kit/blocks.hpp"

#include <cmath>

namespace qx::macro_ui {

std::array<float, 2> macro_tone_badge(MacroPainter& p, float x, float y, std::string_view text, MacroTone tone,
                                      const MacroPalette& pal) {
  const Rgba c = macro_tone_colour(pal, tone);
  const float w = p.measure(text, kBadgeTextPt, FontFamily::Proportional) + 14.0f;
  const float h = macro_line_height(kBadgeTextPt) + 2.0f;
  p.fill({x, y, w, h}, macro_scale_colour(c, 0.18f), 9.0f);
  p.stroke({x, y, w, h}, macro_scale_colour(c, 0.8f), 1.0f, 9.0f);
  p.text(x + 7.0f, y + 1.0f, text, kBadgeTextPt, c);
  return {w, h};
}

float macro_unavailable_line(MacroPainter& p, float x, float y, std::string_view reason, const MacroPalette& pal) {
  const auto [w, h] = macro_tone_badge(p, x, y, "UNAVAILABLE", MacroTone::Caution, pal);
  p.text(x + w + 8.0f, y + 1.0f, reason, 13.0f, pal.amber);
  return std::max(18.0f, h);
}

void macro_card_frame(MacroPainter& p, std::array<float, 4> r, const MacroPalette& pal) {
  p.fill(r, pal.card_fill, kCardRadius);
  p.stroke(r, pal.card_border, 1.0f, kCardRadius);
}

std::vector<std::string> macro_wrap(const MacroPainter& p, std::string_view text, float size, float width,
                                    FontFamily f) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    const std::string_view word = text.substr(i, j - i);
    std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (!line.empty() && p.measure(candidate, size, f) > width) {
      lines.push_back(std::move(line));
      line = std::string(word);
    } else {
      line = std::move(candidate);
    }
    i = j + 1;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

float macro_paint_wrapped(MacroPainter& p, float x, float y, float width, std::string_view text, float size, Rgba c,
                          FontFamily f) {
  float h = 0;
  for (const std::string& l : macro_wrap(p, text, size, width, f)) {
    p.text(x, y + h, l, size, c, f);
    h += macro_line_height(size);
  }
  return h;
}

}  // namespace qx::macro_ui
