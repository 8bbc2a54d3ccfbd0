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

// Whether the pointer lies in the logged box of that label of the latest frame.
inline bool pointer_on(const std::vector<LoggedItem>& log, std::string_view label, ImVec2 at) {
  const LoggedItem* r = logged_item(log, label);
  return r && at.x >= r->x0 && at.x < r->x1 && at.y >= r->y0 && at.y < r->y1;
}

// `step` clears the log and runs one frame.
template <class Step>
void press_logged(std::vector<LoggedItem>& log, std::string_view label, Step&& step) {
  if (!logged_item(log, label)) step();
  ASSERT_TRUE(logged_item(log, label)) << "not drawn: " << label;
  ImGuiIO& io = ImGui::GetIO();
  // A row can reflow between frames (a run that ends drops its Finish button and
  // the command row moves up a line). A press counts only when the pointer lay on
  // the box both in the frame the button went down and in the one it came up, so
  // a press the reflow swallowed is made again.
  for (int presses = 0; presses < 4; ++presses) {
    ImVec2 at;
    for (int tries = 0; tries < 4; ++tries) {
      const LoggedItem* r = logged_item(log, label);
      ASSERT_TRUE(r) << "gone before the press: " << label;
      at = ImVec2((r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2);
      io.MousePos = at;
      step();
      if (pointer_on(log, label, at)) break;
    }
    io.MouseDown[0] = true;
    step();
    const bool down_on = pointer_on(log, label, at);
    io.MouseDown[0] = false;
    step();
    const bool up_on = pointer_on(log, label, at);
    if ((down_on && up_on) || !logged_item(log, label)) break;
  }
  io.MousePos = ImVec2(-100, -100);
  step();
}

}  // namespace qx::app::test
