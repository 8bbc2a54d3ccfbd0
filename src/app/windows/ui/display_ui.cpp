// The glyph warm-up of the panels' text at the App's text size.
#include <string>

#include "app/app.hpp"
#include "app/windows/display_helpers.hpp"
#include "app/windows/feature_windows.hpp"
#include "render/glyphs.hpp"
#include "render/renderer.hpp"
#include "scene/style.hpp"

namespace qx::app {

void prewarm_ascii_glyphs(App& app, float size_pt) {
  if (!app.paint.renderer) return;
  // The panels draw text at its size times the look's text scale and the window's pixels
  // per point; rows cap their text at the row height.
  const scene::ChartStyle* look = app.paint.chart_style.get();
  const float main = look && look->text_scale > 0 ? look->text_scale : 1.0f;
  const float row = look && look->font_px > 0 && look->row_px > 0 ? look->row_px / look->font_px : 1.0f;
  std::string ascii;
  for (char c = 32; c < 127; ++c) ascii.push_back(c);
  render::GlyphAtlas& atlas = app.paint.renderer->glyph_atlas();
  for (const float px : prewarm_text_sizes(size_pt, app.toolkit.pixels_per_point(), main, row))
    for (const uint8_t face : {uint8_t(0), uint8_t(1)})
      if (px > 0) atlas.ensure_text(ascii, px, face);
}

}  // namespace qx::app
