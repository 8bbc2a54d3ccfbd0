#pragma once
// ImGui without a renderer for the menus' tests: frames drawn by `draw` inside a
// full-screen host window, the controls they drew logged by label, and a press
// of a control by its label (pointer on it, down one frame, up the next).
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "app/panel_menus/control_log.hpp"
#include "core/json.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::app::test {

// A JSON value written out in a test.
inline core::JsonValue J(std::string_view text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : core::JsonValue{};
}

class MenuFrames {
 public:
  explicit MenuFrames(float w = 1000, float h = 2000) : gui_(w, h) {}
  std::function<void()> draw;
  std::function<void()> before;  // at the start of each frame: clears what a frame leaves
  std::vector<ControlRect> log;

  void frame(float x, float y, bool down) {
    log.clear();
    if (before) before();
    set_control_log(&log);
    gui::test::begin_frame(x, y, down, 0, "host");
    draw();
    ImGui::End();
    ImGui::Render();
    set_control_log(nullptr);
  }
  void idle() { frame(-100, -100, false); }
  const ControlRect* find(std::string_view label) const {
    for (const ControlRect& r : log)
      if (r.label == label) return &r;
    return nullptr;
  }
  size_t count_prefix(std::string_view prefix) const {
    return size_t(
        std::count_if(log.begin(), log.end(), [&](const ControlRect& r) { return r.label.starts_with(prefix); }));
  }
  // Presses and releases a control; `after_each` collects what each frame left.
  void click(std::string_view label, const std::function<void()>& after_each) {
    idle();
    const ControlRect* r = find(label);
    EXPECT_NE(r, nullptr) << "not drawn: " << label;
    if (!r) return;
    const float x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
    frame(x, y, false);
    frame(x, y, true);
    after_each();
    frame(x, y, false);
    after_each();
  }

 private:
  gui::test::HeadlessImGui gui_;
};

}  // namespace qx::app::test
