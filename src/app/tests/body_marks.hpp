#pragma once
// Looking at the marks a tab body draws over a DOM or chart (the account chip, the one-click
// badge, the position label, the quick button) without the rest of the window.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "app/app.hpp"
#include "app/trading/ticket_window.hpp"

namespace qx::app::test {

// The box (x0, y0, x1, y1) of what a draw list holds in one colour inside a region
// (x0, y0, x1, y1); none when nothing is.
inline std::optional<std::array<float, 4>> drawn_box(const ImDrawList& dl, uint32_t color, std::array<float, 4> within) {
  std::optional<std::array<float, 4>> box;
  for (const ImDrawVert& v : dl.VtxBuffer) {
    if (v.col != color || v.pos.x < within[0] || v.pos.x > within[2] || v.pos.y < within[1] || v.pos.y > within[3])
      continue;
    if (!box) box = std::array<float, 4>{v.pos.x, v.pos.y, v.pos.x, v.pos.y};
    (*box)[0] = std::min((*box)[0], v.pos.x);
    (*box)[1] = std::min((*box)[1], v.pos.y);
    (*box)[2] = std::max((*box)[2], v.pos.x);
    (*box)[3] = std::max((*box)[3], v.pos.y);
  }
  return box;
}

// One frame of a window that holds only the marks of panel `id` over `body` (x, y, w, h),
// with the pointer at `pointer` and the primary button down or up. The window's draw list,
// kept until the next frame.
inline const ImDrawList& marks_frame(App& app, uint64_t id, std::array<float, 4> body, ImVec2 pointer = {-100, -100},
                              bool down = false) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = pointer;
  io.MouseDown[0] = down;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(900, 700));
  ImGui::Begin("marks", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                   ImGuiWindowFlags_NoSavedSettings);
  draw_body_marks(app, id, body);
  const ImDrawList& dl = *ImGui::GetWindowDrawList();
  ImGui::End();
  ImGui::EndFrame();
  return dl;
}

}  // namespace qx::app::test
