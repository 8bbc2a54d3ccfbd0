#pragma once
// Settings of a chart's tick trace (the "tick_trace" object of a chart's
// configuration) with their ranges, and the reader that applies an object.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qx::scene {

enum class TimerMode : uint8_t { Off = 0, Elapsed = 1, Remaining = 2 };

struct TickTraceSettings {
  std::optional<uint32_t> color_dots;   // RGBA8; unset: the style's info colour
  std::optional<uint32_t> color_line;   // unset: the dot colour
  std::optional<uint32_t> color_head;   // unset: the style's text colour
  std::optional<uint32_t> color_guide;  // unset: buy colour for the high, sell for the low
  float dot_size = 4.0f;                // points, 1..10
  float line_width = 1.0f;              // points, 0.5..5
  float glow = 0.6f;                    // 0..1
  uint32_t trace_ticks = 400;           // 20..4000
  float in_bars_opacity = 0.35f;        // 0.05..1
  float zone_pct = 34.0f;               // percent of the plot width, 15..40
  bool on = false;
  bool in_bars = true;
  bool guide = true;
  bool live_zone = true;
  bool latency = true;
  TimerMode timer = TimerMode::Elapsed;
  bool operator==(const TickTraceSettings&) const = default;
};

// Applies the keys present in a "tick_trace" object to `current` (colours "#RRGGBB" or
// "#RRGGBBAA", trimmed; null or blank for none); the first bad
// key gives its message and leaves the settings as they were.
std::expected<TickTraceSettings, std::string> read_tick_trace_settings(const core::JsonValue& v,
                                                                       const TickTraceSettings& current);

}  // namespace qx::scene
