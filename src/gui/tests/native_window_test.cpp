// A floating dock window as a native window of its own under a virtual X
// server started by the test: placed where asked, drawn with the dock widget
// from its own ImGui context sharing the main window's fonts, its close button
// seen, and the main window's font texture intact after it goes.
#include <epoxy/gl.h>
// epoxy first: GLFW must not pull in its own GL header.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gui/dock/dock_area.hpp"
#include "gui/dock/native_window.hpp"

extern char** environ;

namespace qx::gui::dock {
namespace {

class Viewer final : public TabViewer {
 public:
  TabTitle title(uint64_t tab) override { return {"Tab " + std::to_string(tab), std::nullopt}; }
  void body(uint64_t, const Rect& r) override {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(r.x0 + 10, r.y0 + 10), ImVec2(r.x1 - 10, r.y1 - 10),
                                              IM_COL32(255, 0, 0, 255));
  }
  bool closeable(uint64_t) override { return true; }
  uint32_t tab_widget_id(uint64_t tab) override { return derived_id("qx-tab", tab); }
};

class NativeWindows : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&xvfb_, "Xvfb", &fa, nullptr, args.data(), environ), 0)
        << "Xvfb is missing: install the Debian package xvfb";
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 60'000), 0) << "Xvfb did not report its display";
    char buf[32] = {};
    ASSERT_GT(read(fds[0], buf, sizeof buf - 1), 0);
    close(fds[0]);
    setenv("DISPLAY", (":" + std::string(buf, std::strcspn(buf, "\n"))).c_str(), 1);
    setenv("LP_NUM_THREADS", "2", 1);
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
  }
  static void TearDownTestSuite() {
    glfwTerminate();
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }
  void SetUp() override {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    main_ = glfwCreateWindow(640, 480, "main", nullptr, nullptr);
    ASSERT_TRUE(main_);
    glfwMakeContextCurrent(main_);
    ctx_ = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplOpenGL3_Init("#version 450");
    ImGui_ImplOpenGL3_NewFrame();  // makes the main window's font texture
  }
  void TearDown() override {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ctx_);
    glfwDestroyWindow(main_);
  }

  static pid_t xvfb_;
  GLFWwindow* main_ = nullptr;
  ImGuiContext* ctx_ = nullptr;
};
pid_t NativeWindows::xvfb_ = -1;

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
  const auto [fw, fh] = w->framebuffer_size();
  ASSERT_EQ(px.size(), size_t(fw) * size_t(fh) * 4);
  auto at = [&](int x, int y) { return &px[(size_t(y) * size_t(fw) + size_t(x)) * 4]; };
  const uint8_t* body = at(200, 200);
  EXPECT_EQ(body[0], 255);
  EXPECT_EQ(body[1], 0);
  const uint8_t* row = at(200, 10);  // the tab row, in the widget's row colour
  EXPECT_NE(row[0] + row[1] + row[2], 0);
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

// Mesa's allocations would be reported from an unloaded module at exit: leak
// checking is off for this binary (address and undefined-behaviour checks stay
// on), and main leaves through _Exit in case a run turns it back on.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}
