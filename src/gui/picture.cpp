/*
 * Uploads pixels as a linearly filtered texture and draws it by bracketing the image with two
 * draw-list callbacks. These run when the list is rendered, not when they are added, so the blend
 * changes just for the image between them.
 */
#include "gui/picture.hpp"

#include <epoxy/gl.h>
#include <imgui.h>

namespace qx::gui {
namespace {

// Runs on the toolkit's renderer between two draw commands; the draw data's own
// state (straight alpha) comes back with ImDrawCallback_ResetRenderState.
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

uint64_t upload_premultiplied_picture(const std::string& name, uint32_t side, const uint8_t* rgba) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  if (!tex) return 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  // The default minifying filter expects mipmaps; with just level 0 uploaded the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Unpack state is global to the context, so it is set for tightly packed rows; four-byte pixels
  // never need padding at alignment 4.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(side), GLsizei(side), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glObjectLabel(GL_TEXTURE, tex, -1, name.c_str());
  return tex;
}

void premultiplied_image(uint64_t texture, float width, float height) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddCallback(premultiplied_blend, nullptr);
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), ImVec2(width, height));
  // Without this, whatever is drawn next would keep the premultiplied blend.
  d->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace qx::gui
