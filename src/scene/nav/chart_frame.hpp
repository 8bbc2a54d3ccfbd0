#pragma once
// One pane's mappings between chart coordinates (time in ns, price in ticks)
// and pane pixels, captured once per frame, with the conversions between times
// and fractional bar slots.
#include <cstdint>
#include <expected>
#include <span>

#include "scene/nav/price_scale.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/scene.hpp"

namespace qx::scene {

struct BarAnchor {
  int64_t slot = 0;
  int64_t time = 0;  // bar start, ns
  int64_t open = 0;
  int64_t high = 0;
  int64_t low = 0;
  int64_t close = 0;
};

struct ChartFrame {
  uint8_t time_mode = 0;  // 1 linear time axis, 0 bar slots of `view`
  double ref_x = 0.0;
  int64_t ref_time = 0;
  double time_per_px = 1.0;
  PriceScale scale;
  Rect plot{0, 0, 0, 0};
  TimeAxisView view;
  int64_t bar_interval = 0;
  uint32_t row_ticks = 0;
  float ui_scale = 1.0f;
  std::span<const BarAnchor> anchors;  // borrowed for the frame
  int64_t bar_duration = 0;
};

enum class FrameError : uint8_t { Unmapped };

// The frame with `bar_duration` taken from the last anchors (else the interval, else 60 s).
ChartFrame chart_frame_new(const ChartFrame& fields, std::span<const BarAnchor> anchors);
std::expected<int64_t, FrameError> slot_to_time(const ChartFrame& f, double slot);
std::expected<double, FrameError> time_to_slot(const ChartFrame& f, int64_t t);
// x of a fractional slot and its inverse (rounded to 6 decimals).
double frame_slot_x(const ChartFrame& f, double slot);
double frame_x_slot(const ChartFrame& f, double x);
// x of a time on either axis; fails when the bar axis cannot place it.
std::expected<double, FrameError> frame_time_x(const ChartFrame& f, int64_t t);
// y of a price in ticks.
double frame_price_y(const ChartFrame& f, double price);

}  // namespace qx::scene
