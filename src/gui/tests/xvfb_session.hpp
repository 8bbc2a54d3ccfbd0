#pragma once
// A virtual X server for tests that open real windows: started once per test
// binary on a display it picks itself, with DISPLAY pointing at it, and
// stopped at the end. Mesa's allocations would be reported from an unloaded
// module at exit, so a binary using this header turns leak checking off
// (address and undefined-behaviour checks stay on) and leaves main through
// _Exit in case a run turns it back on.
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

extern char** environ;

namespace qx::gui::test {

class XvfbSession {
 public:
  // Starts the server and points DISPLAY at it; a failure is a test failure.
  void start(const char* screen = "1280x800x24") {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&pid_, "Xvfb", &fa, nullptr, args.data(), environ), 0)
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
  }
  // Asks the server to end; one that has not ended 10 s later (seen once stuck for
  // minutes on a loaded machine, holding its test until killed) is killed.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(10'000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Tests with a main window: the server and GLFW once per binary; per test a
// 640 x 480 OpenGL 4.5 core window whose context is current, with an ImGui
// context and its OpenGL renderer.
class GlWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb().start();
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
  }
  static void TearDownTestSuite() {
    glfwTerminate();
    xvfb().stop();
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
    ImGui::GetIO().DisplaySize = ImVec2(640, 480);
    ImGui_ImplOpenGL3_Init("#version 450");
    ImGui_ImplOpenGL3_NewFrame();  // makes the main window's font texture
  }
  void TearDown() override {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ctx_);
    glfwDestroyWindow(main_);
  }
  static XvfbSession& xvfb() {
    static XvfbSession s;
    return s;
  }

  GLFWwindow* main_ = nullptr;
  ImGuiContext* ctx_ = nullptr;
};

}  // namespace qx::gui::test

// The binary's leak-check default and main (gtest, then _Exit); in one file of the binary.
#define QX_XVFB_TEST_MAIN                           \
  extern "C" const char* __lsan_default_options() { \
    return "detect_leaks=0";                        \
  }                                                 \
  int main(int argc, char** argv) {                 \
    testing::InitGoogleTest(&argc, argv);           \
    const int rc = RUN_ALL_TESTS();                 \
    std::fflush(stdout);                            \
    std::fflush(stderr);                            \
    std::_Exit(rc);                                 \
  }
