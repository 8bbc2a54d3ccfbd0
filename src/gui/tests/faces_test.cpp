// Text at a size in points: the window font scale that gives it for the current face,
// whatever the face's own size and the global text scale. The monospace face set for an
// atlas is given back only while that atlas holds it.
#include <gtest/gtest.h>

#include "gui/faces.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::gui {
namespace {

TEST(FontScale, TextDrawsAtThePointsAsked) {
  test::HeadlessImGui gui(800, 600);
  for (const float global : {1.0f, 1.25f, 0.8f}) {
    ImGui::GetIO().FontGlobalScale = global;
    ImGui::NewFrame();
    ImGui::Begin("text");
    for (const float points : {16.0f, 19.0f, 11.0f}) {
      ImGui::SetWindowFontScale(font_scale_for_points(points));
      EXPECT_FLOAT_EQ(ImGui::GetFontSize(), points) << global;
      ImGui::SetWindowFontScale(1.0f);
    }
    ImGui::End();
    ImGui::EndFrame();
  }
}

TEST(Faces, TheMonospaceFaceIsThatOfTheCurrentAtlas) {
  test::HeadlessImGui gui(800, 600);
  EXPECT_EQ(mono_font(), nullptr) << "none set";
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFont* mono = atlas->AddFontDefault();
  set_mono_font(mono);
  EXPECT_EQ(mono_font(), mono);
  // A rebuilt atlas no longer holds the face: none until the application sets the new one.
  atlas->Clear();
  ImFont* rebuilt = atlas->AddFontDefault();
  if (rebuilt != mono) EXPECT_EQ(mono_font(), nullptr);
  set_mono_font(rebuilt);
  EXPECT_EQ(mono_font(), rebuilt);
  set_mono_font(nullptr);
  EXPECT_EQ(mono_font(), nullptr);
}

}  // namespace
}  // namespace qx::gui
