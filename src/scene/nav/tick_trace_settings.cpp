#include "scene/nav/tick_trace_settings.hpp"

#include <algorithm>
#include <string_view>

#include "scene/nav/text.hpp"

namespace qx::scene {
namespace {

using core::JsonValue;

std::unexpected<std::string> refuse(std::string_view key, std::string_view what) {
  return std::unexpected("tick_trace." + std::string(key) + " " + std::string(what));
}

}  // namespace

std::expected<TickTraceSettings, std::string> read_tick_trace_settings(const JsonValue& v,
                                                                       const TickTraceSettings& current) {
  if (!v.is_object()) return std::unexpected(std::string("tick_trace must be an object"));
  TickTraceSettings s = current;

  const std::pair<std::string_view, std::optional<uint32_t>*> colors[] = {{"color_dots", &s.color_dots},
                                                                          {"color_line", &s.color_line},
                                                                          {"color_head", &s.color_head},
                                                                          {"color_guide", &s.color_guide}};
  for (const auto& [key, field] : colors) {
    const JsonValue* c = core::json_object_get(v, key);
    if (c == nullptr) continue;
    // null and the empty text mean "not set": the theme's colour is used.
    if (c->is_null() || (c->is_string() && c->s.empty())) {
      field->reset();
      continue;
    }
    const auto rgba = c->is_string() && c->s.size() == 7 ? parse_color_text(c->s) : std::nullopt;
    if (!rgba) return refuse(key, "must be a colour such as #RRGGBB");
    *field = *rgba;
  }

  struct Num {
    std::string_view key;
    float* field;
    float lo, hi;
  };
  const Num nums[] = {{"dot_size", &s.dot_size, 1.0f, 10.0f},
                      {"line_width", &s.line_width, 0.5f, 5.0f},
                      {"glow", &s.glow, 0.0f, 1.0f},
                      {"in_bars_opacity", &s.in_bars_opacity, 0.05f, 1.0f},
                      {"zone_pct", &s.zone_pct, 15.0f, 40.0f}};
  for (const Num& n : nums) {
    const JsonValue* x = core::json_object_get(v, n.key);
    if (x == nullptr) continue;
    if (!x->is_number()) return refuse(n.key, "must be a number");
    const double d = x->is_int() ? static_cast<double>(x->i) : x->f;
    *n.field = static_cast<float>(std::clamp(d, static_cast<double>(n.lo), static_cast<double>(n.hi)));
  }

  if (const JsonValue* t = core::json_object_get(v, "trace_ticks")) {
    const auto whole = core::json_as_i64(*t);
    if (!whole) return refuse("trace_ticks", "must be a whole number");
    s.trace_ticks = static_cast<uint32_t>(std::clamp<int64_t>(*whole, 20, 4000));
  }

  const std::pair<std::string_view, bool*> flags[] = {{"on", &s.on},
                                                      {"in_bars", &s.in_bars},
                                                      {"guide", &s.guide},
                                                      {"live_zone", &s.live_zone},
                                                      {"latency", &s.latency}};
  for (const auto& [key, field] : flags) {
    const JsonValue* b = core::json_object_get(v, key);
    if (b == nullptr) continue;
    if (!b->is_bool()) return refuse(key, "must be true or false");
    *field = b->b;
  }

  if (const JsonValue* t = core::json_object_get(v, "timer")) {
    if (!t->is_string()) return refuse("timer", "must be text");
    if (t->s == "off")
      s.timer = TimerMode::Off;
    else if (t->s == "elapsed")
      s.timer = TimerMode::Elapsed;
    else if (t->s == "remaining")
      s.timer = TimerMode::Remaining;
    else
      return refuse("timer", "must be off, elapsed or remaining");
  }
  return s;
}

}  // namespace qx::scene
