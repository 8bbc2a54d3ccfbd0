#pragma once
// A face of the toolkit's built-in font at a size of its own, added to the current
// context's atlas (which is built again): text drawn in it shows in widths and heights.
#include <imgui.h>

namespace qx::app::test {

inline ImFont* add_sized_face(float size_pixels) {
  ImGuiIO& io = ImGui::GetIO();
  ImFontConfig cfg;
  cfg.SizePixels = size_pixels;
  ImFont* face = io.Fonts->AddFontDefault(&cfg);
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  return face;
}

}  // namespace qx::app::test
