// Floating windows of the layout as native windows under a virtual X server
// started by the test: opened at their stored place, stored again after a
// move of 3 or more, and their panels put back into the main window when
// their close button is pressed.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/dock/dock_host.hpp"
#include "app/dock/tests/layout_builders.hpp"
#include "gui/tests/xvfb_session.hpp"

namespace qx::app::dock {
namespace {

using namespace test;

class NativeFloating : public gui::test::GlWindowTest {
 protected:
  void TearDown() override {
    host.reset();
    GlWindowTest::TearDown();
  }

  void frame() {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ShowContext sc{layout, {},       ui,  [&](uint64_t id, const gui::dock::Rect&) { drawn.push_back(id); },
                   {},     monitors, 1.0f};
    DockFrame f = host->show_main(sc, {0, 0, 640, 480});
    host->show_floating_native(sc, f, main_);
    synced = host->sync(layout, sc, f);
    ImGui::Render();
    glfwSwapBuffers(main_);
  }

  shell::DockLayout layout;
  std::unique_ptr<DockHost> host = std::make_unique<DockHost>();
  DockUiState ui;
  std::vector<gui::MonitorInfo> monitors{{0, 0, 1280, 800, 1.0}};
  std::vector<uint64_t> drawn;
  DockSync synced;
};

TEST_F(NativeFloating, OpenMoveClose) {
  layout.root = leaf(1);
  shell::FloatingWindow w;
  w.root = hsplit({leaf(3, "tape"), leaf(4, "dom")}, {1, 1});
  w.rect = {300, 200, 500, 320};
  layout.floating.push_back(w);
  host->rebuild(layout);
  frame();
  frame();
  EXPECT_FALSE(synced.layout_changed);
  EXPECT_EQ(layout.floating[0].rect, (std::array<int32_t, 4>{300, 200, 500, 320}));
  // Both panels of the floating window drew their bodies, in the window's own context.
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), 3u), drawn.end());
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), 4u), drawn.end());
  EXPECT_EQ(ImGui::GetCurrentContext(), ctx_);

  GLFWwindow* native = host->native_window_of(host->floating[0].window_id);
  ASSERT_TRUE(native);
  int x = 0, y = 0;
  glfwGetWindowPos(native, &x, &y);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 200);

  glfwSetWindowPos(native, 302, 200);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(layout.floating[0].rect[0], 300);
  glfwSetWindowPos(native, 305, 200);
  for (int i = 0; i < 3 && layout.floating[0].rect[0] == 300; ++i) frame();
  EXPECT_EQ(layout.floating[0].rect, (std::array<int32_t, 4>{305, 200, 500, 320}));

  glfwSetWindowShouldClose(native, GLFW_TRUE);
  frame();
  EXPECT_TRUE(synced.layout_changed);
  EXPECT_TRUE(layout.floating.empty());
  EXPECT_EQ(ids_of(layout.root).size(), 3u);
  frame();
  EXPECT_TRUE(host->floating.empty());
}

}  // namespace
}  // namespace qx::app::dock

QX_XVFB_TEST_MAIN
