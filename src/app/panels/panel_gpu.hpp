#pragma once
// The GPU side of the panels in the window: the renderer made at the first
// frame of a window with an OpenGL context, and the composite of one panel
// texture into the window while ImGui paints the panel's body.
#include <string_view>

#include "app/app.hpp"

namespace qx::app {

// Gives the panels' text the theme's faces: the glyph atlas draws with them and every width
// estimate of the panels' layouts measures with their real advances.
void set_panel_fonts(render::Renderer& renderer, std::string_view ui_font, std::string_view mono_font);

// Draws the composite's texture into the bound framebuffer, clipped to the clip rectangle (points).
void panel_composite_draw(const PanelComposite& c, float clip_x0, float clip_y0, float clip_x1, float clip_y1);

}  // namespace qx::app
