#pragma once
// The immediate-mode side of the scene benchmarks: one Dear ImGui (1.86) context with
// its font atlas built, and one ImDrawList reused from frame to frame as ImGui reuses
// a window's list.
#include <imgui.h>

namespace qx::scenebench {

struct Imgui {
  ImDrawList* dl = nullptr;
  ImFont* font = nullptr;
  Imgui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(4096, 4096);
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    ImGui::NewFrame();
    font = ImGui::GetFont();
    dl = new ImDrawList(ImGui::GetDrawListSharedData());
  }
  // One frame of a list: reset, full-screen clip and the font texture, as a window's list starts.
  void begin() {
    dl->_ResetForNewFrame();
    dl->PushClipRectFullScreen();
    dl->PushTextureID(ImGui::GetIO().Fonts->TexID);
  }
};

inline Imgui& imgui() {
  static Imgui g;
  return g;
}

}  // namespace qx::scenebench
