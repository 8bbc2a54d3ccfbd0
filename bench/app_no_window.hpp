#pragma once
// A toolkit whose window is never shown, for benchmarks that run the App's hooks
// in an ImGui context without a renderer.
#include <array>
#include <optional>
#include <vector>

#include "gui/toolkit.hpp"

namespace qx::bench {

class NoWindow final : public qx::gui::Toolkit {
 public:
  void request_repaint() override {}
  void request_repaint_after(int64_t) override {}
  void request_close() override {}
  bool minimized() const override { return false; }
  std::optional<bool> focused() const override { return true; }
  uint64_t frame_count() const override { return frames; }
  float pixels_per_point() const override { return 1.0f; }
  std::vector<qx::gui::MonitorInfo> monitors() const override { return {}; }
  double refresh_hz() const override { return 60.0; }
  std::array<int, 2> window_size() const override { return {1280, 800}; }
  bool has_native_window() const override { return false; }
  uint64_t frames = 0;
};

}  // namespace qx::bench
