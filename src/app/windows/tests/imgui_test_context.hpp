#pragma once
// An ImGui context without a renderer for the windows' headless tests.
#include <imgui.h>

#include <functional>

namespace qx::app::windows::test {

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

}  // namespace qx::app::windows::test
