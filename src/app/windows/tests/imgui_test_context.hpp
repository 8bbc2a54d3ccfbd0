#pragma once
// An ImGui context without a renderer for the windows' headless tests.
#include <imgui.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "gui/input.hpp"
#include "gui/keyboard_focus.hpp"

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

// One frame with the program's keyboard focus in between the events and the toolkit, in
// the order the window's frame runs them: `body` draws the frame's windows.
inline void frame_with_focus(gui::KeyboardFocus& focus, std::vector<gui::InputEvent> events,
                             const std::function<void()>& body) {
  gui::RawInput in;
  in.events = std::move(events);
  focus.decide(in);
  gui::imgui_apply_input(in);
  focus.before_new_frame();
  ImGui::NewFrame();
  focus.after_new_frame();
  body();
  focus.before_render();
  ImGui::EndFrame();
}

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
