/*
 * Declares the shader texts without their contents, so every file that includes this shares one
 * copy of each text.
 */
#pragma once
// GLSL texts of the renderer, embedded from src/render/shaders at build time.
#include <string_view>

namespace qx::render::shaders {
// A view promises no terminating zero, so pass size() along with data() to OpenGL. A const defined
// without this declaration in sight or its own extern stays local to its file and fails to link.
extern const std::string_view common_glsl;
extern const std::string_view vs_quad_vert;
extern const std::string_view fs_quad_frag;
extern const std::string_view vs_line_vert;
extern const std::string_view fs_line_frag;
extern const std::string_view vs_comp_vert;
extern const std::string_view fs_comp_frag;
extern const std::string_view cs_layout_comp;
extern const std::string_view vs_text_vert;
extern const std::string_view fs_text_frag;
extern const std::string_view vs_layer_vert;
extern const std::string_view fs_layer_frag;
extern const std::string_view fs_image_frag;
}  // namespace qx::render::shaders
