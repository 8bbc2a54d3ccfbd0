#pragma once
// Where the menus' controls were drawn, for tests that press them by label: while
// a log is set, each control records its label, its screen rectangle and whether
// it took input. Nothing is recorded without a log.
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

struct ControlRect {
  std::string label;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool enabled = true;
};

void set_control_log(std::vector<ControlRect>* log);
// Records the last ImGui item under `label`.
void log_control(std::string_view label, bool enabled = true);

}  // namespace qx::app
