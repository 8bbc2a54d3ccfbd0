// Floating windows of the layout as native windows under a virtual X server
// started by the test: opened at their stored place, stored again after a
// move of 3 or more, and their panels put back into the main window when
// their close button is pressed.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/dock/dock_host.hpp"
#include "app/dock/tests/layout_builders.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"
#include "scene/style.hpp"

namespace qx::app {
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
  // The window fenced its frame's draws; the main context can wait on the fence.
  std::vector<void*> fences;
  host->native_frame_fences(fences);
  ASSERT_EQ(fences.size(), 1u);
  EXPECT_TRUE(glIsSync(static_cast<GLsync>(fences[0])));
  const GLenum done = glClientWaitSync(static_cast<GLsync>(fences[0]), GL_SYNC_FLUSH_COMMANDS_BIT, 30'000'000'000);
  EXPECT_TRUE(done == GL_ALREADY_SIGNALED || done == GL_CONDITION_SATISFIED);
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

TEST_F(NativeFloating, ClosingTheFirstOfTwoSkipsTheSecondForAFrame) {
  layout.root = leaf(1);
  for (uint64_t id : {3, 4}) {
    shell::FloatingWindow w;
    w.root = leaf(id, "tape");
    w.rect = {int32_t(100 + 400 * (id - 3)), 100, 300, 200};
    layout.floating.push_back(w);
  }
  host->rebuild(layout);
  frame();
  ASSERT_EQ(host->floating.size(), 2u);
  GLFWwindow* first = host->native_window_of(host->floating[0].window_id);
  ASSERT_TRUE(first);
  glfwSetWindowShouldClose(first, GLFW_TRUE);
  drawn.clear();
  frame();
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 4u), 0);  // the second waits a frame
  EXPECT_EQ(layout.floating.size(), 1u);
  EXPECT_EQ(ids_of(layout.root), (std::vector<uint64_t>{1, 3}));
  drawn.clear();
  frame();
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 4u), 1);
}

// The main window's area in the middle of a drag over another panel's body,
// and the floating window, as pictures for a person to look at (written
// beside the test binary, with a contact sheet).
TEST_F(NativeFloating, PicturesOfADrag) {
  layout.root = hsplit({leaf(1), vsplit({leaf(2, "dom"), leaf(3, "tape")}, {1, 1})}, {3, 2});
  shell::FloatingWindow w;
  w.root = shell::DockNode::tabs({panel(4, "watchlist"), panel(5, "positions")}, 0);
  w.rect = {700, 100, 420, 300};
  layout.floating.push_back(w);
  host->rebuild(layout);
  const gui::dock::DockStyle style = dock_style_from_theme(scene::theme_by_name("midnight"), 0x4FA3FF);
  std::vector<gui::Image> shots;
  auto shot = [&](float x, float y, bool down, bool keep) {
    glfwPollEvents();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    io.DeltaTime = 1.0f / 60;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ShowContext sc{layout, {}, ui, nullptr, style, monitors, 1.0f};
    DockFrame f = host->show_main(sc, {0, 0, 640, 480});
    ImGui::End();
    if (!keep) host->show_floating_native(sc, f, main_);
    host->sync(layout, sc, f);
    ImGui::Render();
    glViewport(0, 0, 640, 480);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (keep) {
      gui::Image img{640, 480, std::vector<uint8_t>(640 * 480 * 4)};
      std::vector<uint8_t> rows(img.rgba.size());
      glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
      for (int r = 0; r < 480; ++r)
        std::memcpy(&img.rgba[size_t(r) * 640 * 4], &rows[size_t(479 - r) * 640 * 4], 640 * 4);
      shots.push_back(std::move(img));
    }
    glfwSwapBuffers(main_);
    return f;
  };
  shot(-100, -100, false, false);
  shot(-100, -100, false, false);
  const auto& n = host->main.main_tree().nodes[5];  // the DOM's leaf
  const float tx = n.rect.x0 + 16, ty = n.rect.y0 + 17;
  shot(tx, ty, false, false);
  shot(tx, ty, true, false);
  shot(tx - 100, ty + 100, true, false);
  const DockFrame mid = shot(190, 250, true, true);  // the chart's body centre
  EXPECT_EQ(mid.hint, gui::dock::DropZone::Swap);
  shot(20, 250, true, true);  // its left edge
  shot(190, 250, false, false);
  shot(-100, -100, false, true);
  EXPECT_EQ(ids_of(layout.root), (std::vector<uint64_t>{2, 1, 3}));
  const std::string dir = "dock_pictures";
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < shots.size(); ++i)
    EXPECT_FALSE(gui::png_write(dir + "/drag_" + std::to_string(i) + ".png", shots[i]));
  EXPECT_FALSE(gui::png_write(dir + "/contact_sheet.png", gui::contact_sheet(shots, 640, 2)));
}

}  // namespace
}  // namespace qx::app

QX_XVFB_TEST_MAIN
