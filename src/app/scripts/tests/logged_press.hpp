#pragma once
// Pressing a control by its label in a headless ImGui frame loop: the control's
// box comes from the item log of the frame before; the pointer moves onto it (and
// follows it if the row reflowed), the button goes down in one frame and up in the
// next.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string_view>
#include <vector>

#include "app/scripts/scripts_panel.hpp"

namespace qx::app::test {

// The last logged item of that label, or null.
inline const LoggedItem* logged_item(const std::vector<LoggedItem>& log, std::string_view label) {
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (it->label == label) return &*it;
  return nullptr;
}

// `step` clears the log and runs one frame.
template <class Step>
void press_logged(std::vector<LoggedItem>& log, std::string_view label, Step&& step) {
  if (!logged_item(log, label)) step();
  const LoggedItem* r = logged_item(log, label);
  ASSERT_TRUE(r) << "not drawn: " << label;
  ImGuiIO& io = ImGui::GetIO();
  // A row can reflow between frames (a run that ends drops its Finish button and
  // the command row moves up a line): aim again until the pointer is on the box.
  for (int tries = 0; tries < 4; ++tries) {
    const ImVec2 at((r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2);
    io.MousePos = at;
    step();
    r = logged_item(log, label);
    ASSERT_TRUE(r) << "gone before the press: " << label;
    if (at.x >= r->x0 && at.x < r->x1 && at.y >= r->y0 && at.y < r->y1) break;
  }
  io.MouseDown[0] = true;
  step();
  io.MouseDown[0] = false;
  step();
  io.MousePos = ImVec2(-100, -100);
  step();
}

}  // namespace qx::app::test
