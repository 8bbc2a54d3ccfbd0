#pragma once
// An ImGui context without a renderer for the windows' headless tests.
#include <imgui.h>

#include <chrono>
#include <functional>
#include <thread>

namespace qx::app::test {

struct ImGuiTestContext {
  ImGuiContext* ctx = nullptr;
  ImGuiTestContext() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  ~ImGuiTestContext() { ImGui::DestroyContext(ctx); }
  void frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    body();
    ImGui::EndFrame();
  }
};

// Runs `frame` until `done` holds, with a generous deadline (never a fixed wait).
inline bool frames_until(const std::function<void()>& frame, const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    frame();
    if (done()) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace qx::app::test
