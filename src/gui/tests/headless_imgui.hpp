#pragma once
// Dear ImGui without a renderer for tests: a context with its font atlas
// built, and frames that begin with a synthetic pointer.
#include <imgui.h>

namespace qx::gui::test {

// Creates and current-makes a context of the given display size; destroys it at the end.
struct HeadlessImGui {
  ImGuiContext* ctx = nullptr;
  HeadlessImGui(float width, float height) {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60;
    io.KeyMap[ImGuiKey_Escape] = 27;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(ctx); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;
};

// Starts a frame with the pointer at (x, y) and the buttons of the bit mask `held`
// (bit 0 primary, 1 secondary, 2 middle) down, inside a full-screen host window named `host`.
inline void begin_frame_buttons(float x, float y, unsigned held, const char* host) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(x, y);
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = (held >> b) & 1u;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin(host, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
}

// Starts a frame with the pointer at (x, y) and `button` held when `down`,
// inside a full-screen host window named `host` (end it with end_frame).
inline void begin_frame(float x, float y, bool down, int button, const char* host) {
  begin_frame_buttons(x, y, down ? 1u << button : 0u, host);
}

}  // namespace qx::gui::test
