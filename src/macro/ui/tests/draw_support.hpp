#pragma once
// What the Macro tab's window-layer tests share: a toolkit standing in for the App's.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "gui/toolkit.hpp"

namespace qx::macro_ui::testing {

// A toolkit that only counts repaint requests.
struct CountingToolkit final : gui::Toolkit {
  int repaints = 0;
  void request_repaint() override { ++repaints; }
  void request_repaint_after(int64_t) override { ++repaints; }
  void request_close() override {}
  bool minimized() const override { return false; }
  std::optional<bool> focused() const override { return true; }
  uint64_t frame_count() const override { return 0; }
  float pixels_per_point() const override { return 1.0f; }
  std::vector<gui::MonitorInfo> monitors() const override { return {}; }
  double refresh_hz() const override { return 60.0; }
  std::array<int, 2> window_size() const override { return {1280, 800}; }
  bool has_native_window() const override { return false; }
};

}  // namespace qx::macro_ui::testing
