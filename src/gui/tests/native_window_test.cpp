// A floating dock window as a native window of its own under a virtual X
// server started by the test: placed where asked, drawn with the dock widget
// from its own ImGui context sharing the main window's fonts, its close button
// seen, and the main window's font texture intact after it goes.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/dock/dock_area.hpp"
#include "gui/dock/native_window.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

namespace qx::gui::dock {
namespace {

class Viewer final : public TabViewer {
 public:
  TabTitle panel_tab_title(uint64_t tab) override { return {"Tab " + std::to_string(tab), std::nullopt}; }
  void tab_body(uint64_t, const Rect& r) override {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(r.x0 + 10, r.y0 + 10), ImVec2(r.x1 - 10, r.y1 - 10),
                                              IM_COL32(255, 0, 0, 255));
  }
  bool tab_closeable(uint64_t) override { return true; }
  uint32_t tab_widget_id(uint64_t tab) override { return derived_id("qx-tab", tab); }
};

using NativeWindows = test::GlWindowTest;

TEST_F(NativeWindows, DrawsTheDockAreaInItsOwnWindow) {
  const ImTextureID main_texture = ImGui::GetIO().Fonts->TexID;
  ASSERT_TRUE(main_texture);
  auto w = NativeWindow::open(main_, "Tab 1 - Ostrevo (beta)", {100, 80, 500, 380});
  ASSERT_TRUE(w);
  EXPECT_EQ(ImGui::GetCurrentContext(), ctx_);
  EXPECT_EQ(glfwGetCurrentContext(), main_);

  DockState state = DockState::with_main(Tree::with_leaf({1, 2}));
  Viewer viewer;
  std::vector<uint8_t> px;
  for (int frame = 0; frame < 4; ++frame) {
    glfwPollEvents();
    w->begin_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("area", nullptr, ImGuiWindowFlags_NoDecoration);
    show_dock_area(state, viewer, DockStyle{}, DockOptions{}, Rect{0, 0, 400, 300}, 5);
    ImGui::End();
    w->end_frame({0, 0, 0, 1}, frame == 3 ? &px : nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), ctx_);
    EXPECT_EQ(glfwGetCurrentContext(), main_);
  }
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, main_texture);  // also while the window lives
  const auto [fw, fh] = w->framebuffer_size();
  ASSERT_EQ(px.size(), size_t(fw) * size_t(fh) * 4);
  auto at = [&](int x, int y) { return &px[(size_t(y) * size_t(fw) + size_t(x)) * 4]; };
  const uint8_t* body = at(200, 200);
  EXPECT_EQ(body[0], 255);
  EXPECT_EQ(body[1], 0);
  const uint8_t* row = at(200, 10);  // the tab row, in the widget's row colour
  EXPECT_NE(row[0] + row[1] + row[2], 0);
  // The picture, for a person to look at.
  std::filesystem::create_directories("dock_pictures");
  EXPECT_FALSE(png_write("dock_pictures/native_window.png", Image{fw, fh, px}));
  EXPECT_EQ(state.main_tree().nodes[0].tab_right.size(), 2u);

  const auto r = w->outer_rect();
  EXPECT_NEAR(r[0], 100, 1);
  EXPECT_NEAR(r[1], 80, 1);
  EXPECT_NEAR(r[2] - r[0], 400, 1);
  EXPECT_NEAR(r[3] - r[1], 300, 1);
  EXPECT_FALSE(w->close_requested());
  glfwSetWindowShouldClose(w->window(), GLFW_TRUE);
  EXPECT_TRUE(w->close_requested());
  w.reset();
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, main_texture);
  EXPECT_EQ(ImGui::GetCurrentContext(), ctx_);
}

}  // namespace
}  // namespace qx::gui::dock

QX_XVFB_TEST_MAIN
