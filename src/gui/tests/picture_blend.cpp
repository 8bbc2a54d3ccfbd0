// A picture uploaded by the toolkit and drawn through the toolkit's own renderer
// on Mesa through EGL surfaceless: a soft-edged disc over a light fill fades from the
// disc's colour into the fill's with no darker ring at its edge.
#include <backends/imgui_impl_opengl3.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gui/picture.hpp"
#include "render/headless_gl.hpp"

namespace {

constexpr int kSide = 96;   // the framebuffer
constexpr int kDisc = 64;   // the picture's side
constexpr int kFill = 240;  // the light fill under it
constexpr int kGrey = 200;  // the disc's colour

// A grey disc whose alpha falls from 255 to 0 over its outer 12 pixels, its colours
// premultiplied as the toolkit's pictures are uploaded.
std::vector<uint8_t> soft_disc() {
  std::vector<uint8_t> px(size_t(kDisc) * kDisc * 4);
  for (int y = 0; y < kDisc; ++y)
    for (int x = 0; x < kDisc; ++x) {
      const double r = std::hypot(x + 0.5 - kDisc / 2.0, y + 0.5 - kDisc / 2.0);
      const double a = std::clamp((30.0 - r) / 12.0, 0.0, 1.0);
      uint8_t* p = &px[(size_t(y) * kDisc + x) * 4];
      p[0] = p[1] = p[2] = uint8_t(std::lround(kGrey * a));
      p[3] = uint8_t(std::lround(255 * a));
    }
  return px;
}

TEST(Pictures, ASoftEdgedPictureOverALightFillHasNoDarkFringe) {
  auto gl = qx::render::HeadlessGl::create();
  if (!gl) GTEST_SKIP() << gl.error();
  GLuint fbo = 0, target = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &target);
  glTextureStorage2D(target, 1, GL_RGBA8, kSide, kSide);
  glCreateFramebuffers(1, &fbo);
  glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
  ASSERT_EQ(glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, kSide, kSide);
  glClearColor(kFill / 255.f, kFill / 255.f, kFill / 255.f, 1);
  glClear(GL_COLOR_BUFFER_BIT);

  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(kSide, kSide);
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 450"));
  const std::vector<uint8_t> disc = soft_disc();
  const uint64_t tex = qx::gui::upload_premultiplied_picture("soft-disc", kDisc, disc.data());
  ASSERT_NE(tex, 0u);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kSide, kSide));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
  ImGui::Begin("picture", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
  qx::gui::premultiplied_image(tex, kDisc, kDisc);
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glFinish();
  std::vector<uint8_t> px(size_t(kSide) * kSide * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext(ctx);
  const GLuint t = GLuint(tex);
  glDeleteTextures(1, &t);
  glDeleteTextures(1, &target);
  glDeleteFramebuffers(1, &fbo);

  // Every pixel lies between the disc's grey and the fill (a rounding step aside):
  // the edge is a blend of the two, never darker than either.
  int darkest = 255, darkest_x = 0, darkest_y = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      for (int c = 0; c < 3; ++c)
        if (const int v = px[(size_t(y) * kSide + x) * 4 + c]; v < darkest) darkest = v, darkest_x = x, darkest_y = y;
  EXPECT_GE(darkest, kGrey - 2) << "at (" << darkest_x << ", " << darkest_y << ")";
  // The disc's middle is its own grey, the corners the fill.
  const auto at = [&](int x, int y) { return int(px[(size_t(y) * kSide + x) * 4]); };
  EXPECT_NEAR(at(kSide / 2, kSide / 2), kGrey, 2);
  EXPECT_NEAR(at(2, 2), kFill, 2);
  EXPECT_EQ(gl.value()->errors(), 0);
}

}  // namespace
