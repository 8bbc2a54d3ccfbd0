// Text at a size in points: the window font scale that gives it for the current face,
// whatever the face's own size and the global text scale.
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

}  // namespace
}  // namespace qx::gui
