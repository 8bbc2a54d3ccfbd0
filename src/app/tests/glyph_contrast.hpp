#pragma once
// A check of how text reads, written apart from the program's own contrast code: the
// WCAG 2 contrast ratio of two colours, and the colours a window's glyphs are drawn in.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace qx::app::test {

// WCAG 2: relative luminance of sRGB channels, ratio of the lighter to the darker.
inline double wcag_contrast(ImU32 a, ImU32 b) {
  const auto luminance = [](ImU32 c) {
    double l = 0;
    const double weight[3] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
      const double v = double((c >> (8 * i)) & 0xFF) / 255.0;
      l += weight[i] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return l;
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The colours of the window's glyphs, each once, leaving out those in `skip`: a glyph's
// quad starts at its top-left corner in the atlas, which frames and borders never do.
inline std::vector<ImU32> glyph_colours(const ImGuiWindow& w, const std::vector<ImU32>& skip = {}) {
  std::vector<std::pair<float, float>> corners;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible) corners.emplace_back(g.U0, g.V0);
  std::vector<ImU32> out;
  for (const ImDrawVert& v : w.DrawList->VtxBuffer)
    if (std::find(corners.begin(), corners.end(), std::pair(v.uv.x, v.uv.y)) != corners.end() &&
        std::find(skip.begin(), skip.end(), v.col) == skip.end() &&
        std::find(out.begin(), out.end(), v.col) == out.end())
      out.push_back(v.col);
  return out;
}

}  // namespace qx::app::test
