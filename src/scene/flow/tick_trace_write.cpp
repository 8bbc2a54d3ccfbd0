/*
 * Turns tick trace settings into a JSON object whose text reads back as an equal record; every key
 * is written, defaults and unset colours included.
 */
#include "scene/flow/tick_trace_write.hpp"

#include "scene/nav/text.hpp"

namespace qx::scene {

core::JsonValue write_tick_trace_settings(const TickTraceSettings& s) {
  using core::JsonValue;
  // Keys come out in insertion order, and the tape tests compare the start of the text, so
  // reordering the inserts breaks them.
  JsonValue o = JsonValue::object();
  // An unset colour becomes "", while a set but fully transparent 0x00000000 still gets its
  // digits. Red is the low byte: 0xFF0088FF gives "#FF8800FF".
  const auto color = [](const std::optional<uint32_t>& c) {
    return core::json_string_value(c ? write_color_text(*c) : std::string());
  };
  // Widening float to double is exact, so 0.35f survives the round trip unchanged.
  const auto num = [](float v) { return JsonValue::floating(static_cast<double>(v)); };
  core::json_object_insert(o, "on", JsonValue::boolean(s.on));
  core::json_object_insert(o, "dot_size", num(s.dot_size));
  core::json_object_insert(o, "line_width", num(s.line_width));
  core::json_object_insert(o, "glow", num(s.glow));
  core::json_object_insert(o, "trace_ticks", JsonValue::integer(s.trace_ticks));
  core::json_object_insert(o, "in_bars", JsonValue::boolean(s.in_bars));
  core::json_object_insert(o, "in_bars_opacity", num(s.in_bars_opacity));
  core::json_object_insert(o, "guide", JsonValue::boolean(s.guide));
  core::json_object_insert(o, "live_zone", JsonValue::boolean(s.live_zone));
  core::json_object_insert(o, "zone_pct", num(s.zone_pct));
  // Any mode other than Off or Elapsed falls through to "remaining".
  core::json_object_insert(o, "timer",
                           core::json_string_value(s.timer == TimerMode::Off       ? "off"
                                                   : s.timer == TimerMode::Elapsed ? "elapsed"
                                                                                   : "remaining"));
  core::json_object_insert(o, "latency", JsonValue::boolean(s.latency));
  core::json_object_insert(o, "color_dots", color(s.color_dots));
  core::json_object_insert(o, "color_line", color(s.color_line));
  core::json_object_insert(o, "color_head", color(s.color_head));
  core::json_object_insert(o, "color_guide", color(s.color_guide));
  return o;
}

}  // namespace qx::scene
