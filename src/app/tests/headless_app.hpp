#pragma once
// The App without a window for tests: a toolkit fake and an ImGui context
// without a renderer, the App built from a boot result in a fresh data folder.
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "app/connection/connection.hpp"
#include "app/connection/source_worker.hpp"
#include "app/tester/tester_runner.hpp"
#include "shell/file_write.hpp"

namespace qx::app::test {

namespace fs = std::filesystem;

class FakeToolkit final : public gui::Toolkit {
 public:
  void request_repaint() override { ++repaints; }
  void request_repaint_after(int64_t) override { ++repaints; }
  void request_close() override { closed = true; }
  bool minimized() const override { return false; }
  std::optional<bool> focused() const override { return true; }
  uint64_t frame_count() const override { return frames; }
  float pixels_per_point() const override { return 1.0f; }
  std::vector<gui::MonitorInfo> monitors() const override { return {gui::MonitorInfo{0, 0, 1280, 800, 1.0, 60'000}}; }
  double refresh_hz() const override { return 60.0; }
  std::array<int, 2> window_size() const override { return size; }
  bool has_native_window() const override { return false; }
  std::optional<gui::VblankTiming> compositor_vblank() const override {
    ++vblank_reads;
    return vblank;
  }
  std::vector<std::string> dropped_files() const override { return drops; }
  void request_minimize() override { ++minimize_requests; }
  std::atomic<int> repaints{0};
  std::array<int, 2> size{1280, 800};  // the main window's, a test may narrow it
  int minimize_requests = 0;
  std::optional<gui::VblankTiming> vblank;  // none: a virtual display's
  mutable int vblank_reads = 0;
  std::vector<std::string> drops;  // dropped before the next frame; the frame takes them
  bool closed = false;
  uint64_t frames = 0;
};

inline std::string read_all(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The boot hooks of a headless App: the practice market on its virtual clock, and none of
// what only a trader's long run needs and no headless test reads (the engines' buffer
// pools kept filled by a refill thread, the process sampler's memory readings, the symbol
// catalogue thread, whose index and recents are the whole process's): the App
// then starts in a fraction of the time a checked build takes for them.
inline BootHooks headless_boot_hooks() {
  BootHooks h;
  h.tuning.virtual_clock = true;
  h.tuning.buffer_pools = false;
  h.process_sampler = false;
  h.symbol_catalog = false;
  return h;
}

class HeadlessApp : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qx_app_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    // Exchange connections stay on this machine: a port nothing listens on refuses them
    // at once (a test that wants an exchange starts one and points the App at it).
    set_connect_endpoints_for_tests(endpoints_at("127.0.0.1:9"));
  }
  void TearDown() override {
    app.reset();
    ImGui::DestroyContext(ctx);
    // The App's last saves may still be on the file writer's thread: the folder goes
    // once they are written, not under them.
    EXPECT_TRUE(shell::file_writer_drain(60'000));
    EXPECT_TRUE(tester_saves_drain(60'000));
    // A connect the App gave up still builds and stops its engine, and a boot thread
    // still empties the practice folder: the folder goes once they have ended.
    EXPECT_TRUE(connection_threads_drain(60'000));
    fs::remove_all(dir);
  }
  void start(StartOptions o) {
    BootHooks h = headless_boot_hooks();
    h.tuning.max_steps = 100;
    app = std::make_unique<App>(tk, o, app_boot(o, dir.string(), h));
  }
  void frame() {
    ImGui::NewFrame();
    ++tk.frames;
    app->before_frame(tk);
    app->update(tk);
    tk.drops.clear();
    ImGui::EndFrame();
  }
  // A primary click at (x, y): the pointer there, pressed in one frame and released in the next.
  void click_at(float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    frame();
  }
  // Frames until the boot thread's answer is in (a generous deadline, never a fixed wait).
  void frames_until_connected() {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !app->connection && std::chrono::steady_clock::now() < until;)
      frame();
    ASSERT_TRUE(app->connection);
  }
  // Frames until `done` holds, with a generous deadline (never a fixed wait); false when it never did.
  template <class F>
  bool frames_until(F done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !done() && std::chrono::steady_clock::now() < until;)
      frame();
    return done();
  }
  // The practice market running on its virtual clock without a step limit, connected and one frame in.
  void start_running_practice() {
    StartOptions o;
    o.practice = true;
    app = std::make_unique<App>(tk, o, app_boot(o, dir.string(), headless_boot_hooks()));
    frames_until_connected();
    frame();
  }
  // A press and a release at the centre of a rectangle (x, y, w, h), each in its own frame.
  void click(const std::array<float, 4>& r) {
    ASSERT_GT(r[2], 0) << "not drawn";
    click_at(r[0] + r[2] / 2, r[1] + r[3] / 2);
  }
  fs::path dir;
  ImGuiContext* ctx = nullptr;
  FakeToolkit tk;
  std::unique_ptr<App> app;
};

}  // namespace qx::app::test
