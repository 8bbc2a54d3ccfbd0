/*
 * Applies a JSON object to a copy of the given settings and returns the copy, or a message about
 * the first value it refuses. Keys are looked up in a fixed order: the main switch, numbers, other
 * switches, colours, tick count, timer; so with two bad values the order here decides which one is
 * reported. Wrong types are refused, while numbers out of range are pulled to the nearest limit.
 * An absent key keeps its current value, and an unknown key goes unnoticed because the object is
 * never enumerated.
 */
#include "scene/nav/tick_trace_settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "core/utf8.hpp"
#include "scene/nav/text.hpp"

namespace qx::scene {
namespace {

using core::JsonValue;

std::unexpected<std::string> refuse(std::string_view key, std::string_view what) {
  return std::unexpected("tick_trace." + std::string(key) + " " + std::string(what));
}

// Decodes one UTF-8 sequence at `s[i]`; a stray byte stands for itself.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 110 means two bytes, 1110 three, 11110 four.
  // A stray continuation byte falls through to 1, and a sequence cut off by the end of the text is
  // also taken one byte at a time, so the index advances on each call and never passes the end.
  const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (len == 1 || i + len > s.size()) {
    ++i;
    return b;
  }
  // The mask keeps the payload bits of the first byte, 0x1F for two bytes down to 0x07 for four.
  // C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
  char32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The text in double quotes with quotes, backslashes and control characters escaped, so a
// message never carries raw control bytes to a log or a label.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const size_t from = i;
    const char32_t c = next_code_point(s, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (i - from == 1 && c >= 0x80) || c == 0x2028 || c == 0x2029 ||
               c == 0xFEFF || (c >= 0x200B && c <= 0x200F)) {
      // Besides control characters this covers line separators, zero-width and direction marks,
      // and stray bytes, recognised by a value of 0x80 or more that took one byte. Four bytes
      // decode to at most six hex digits, so the escape fits the buffer.
      char buf[16];
      const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out.append(buf, static_cast<size_t>(n));
    } else {
      // The source bytes are copied as they stand, so accepted characters need no re-encoding.
      out.append(s.substr(from, i - from));
    }
  }
  out += '"';
  return out;
}

// Success has two forms: a colour, or an empty optional for null or blank text. The caller stores
// both, so null removes a colour set earlier, whereas leaving the key out keeps it.
std::expected<std::optional<uint32_t>, std::string> read_color(std::string_view key, const JsonValue& c) {
  if (c.is_null()) return std::nullopt;
  if (!c.is_string()) return refuse(key, "must be a colour text");
  const std::string_view t = core::trim_unicode_white(c.s);
  if (t.empty()) return std::nullopt;
  const auto rgba = parse_color_text(t);
  if (!rgba) return std::unexpected("color " + quoted(t) + ": expected \"#RRGGBB\" or \"#RRGGBBAA\"");
  return *rgba;
}

}  // namespace

std::expected<TickTraceSettings, std::string> read_tick_trace_settings(const JsonValue& v,
                                                                       const TickTraceSettings& current) {
  if (!v.is_object()) return std::unexpected(std::string("tick_trace must be an object"));
  TickTraceSettings s = current;

  // A missing key counts as success and leaves the field alone; the field is written after the
  // type check has passed.
  const auto flag = [&](std::string_view key, bool& field) -> std::expected<void, std::string> {
    const JsonValue* b = core::json_object_get(v, key);
    if (b == nullptr) return {};
    if (!b->is_bool()) return refuse(key, "must be true or false");
    field = b->b;
    return {};
  };
  if (auto r = flag("on", s.on); !r) return std::unexpected(r.error());

  struct Num {
    std::string_view key;
    float* field;
    double lo, hi;
  };
  const Num nums[] = {{"dot_size", &s.dot_size, 1.0, 10.0},
                      {"line_width", &s.line_width, 0.5, 5.0},
                      {"glow", &s.glow, 0.0, 1.0},
                      {"in_bars_opacity", &s.in_bars_opacity, 0.05, 1.0},
                      {"zone_pct", &s.zone_pct, 15.0, 40.0}};
  for (const Num& n : nums) {
    const JsonValue* x = core::json_object_get(v, n.key);
    if (x == nullptr) continue;
    // Integers and floats are both accepted. Any other type becomes NaN, so the one finite test
    // below refuses wrong types together with NaN and infinity, before clamping could let a NaN
    // through.
    const double d = !x->is_number() ? NAN : x->is_int() ? static_cast<double>(x->i) : x->f;
    if (!std::isfinite(d)) return refuse(n.key, "must be a number");
    *n.field = static_cast<float>(std::clamp(d, n.lo, n.hi));
  }

  const std::pair<std::string_view, bool*> flags[] = {
      {"in_bars", &s.in_bars}, {"guide", &s.guide}, {"live_zone", &s.live_zone}, {"latency", &s.latency}};
  for (const auto& [key, field] : flags)
    if (auto r = flag(key, *field); !r) return std::unexpected(r.error());

  const std::pair<std::string_view, std::optional<uint32_t>*> colors[] = {{"color_dots", &s.color_dots},
                                                                          {"color_line", &s.color_line},
                                                                          {"color_head", &s.color_head},
                                                                          {"color_guide", &s.color_guide}};
  for (const auto& [key, field] : colors) {
    const JsonValue* c = core::json_object_get(v, key);
    if (c == nullptr) continue;
    // The result is an optional inside an expected: testing it asks whether reading succeeded, not
    // whether a colour was given.
    auto rgba = read_color(key, *c);
    if (!rgba) return std::unexpected(rgba.error());
    *field = *rgba;
  }

  if (const JsonValue* t = core::json_object_get(v, "trace_ticks")) {
    int64_t whole = 0;
    if (t->is_int()) {
      whole = t->i;
    } else if (t->is_float() && std::isfinite(t->f)) {
      // A fraction is cut towards zero; values beyond the 64-bit range saturate.
      constexpr double kTop = 9223372036854775808.0;  // 2^63
      // Casting a double outside the 64-bit range is undefined, hence the tests before the cast.
      // The bound is 2^63 because the largest int64_t has no exact double. 150.9 becomes 150, and
      // 1e30 becomes the maximum, which the clamp below turns into 4000.
      whole = t->f >= kTop    ? std::numeric_limits<int64_t>::max()
              : t->f <= -kTop ? std::numeric_limits<int64_t>::min()
                              : static_cast<int64_t>(t->f);
    } else {
      return refuse("trace_ticks", "must be a whole number");
    }
    // Clamping happens in 64 bits before narrowing; otherwise -5 would wrap to a huge unsigned
    // count instead of becoming 20.
    s.trace_ticks = static_cast<uint32_t>(std::clamp<int64_t>(whole, 20, 4000));
  }

  if (const JsonValue* t = core::json_object_get(v, "timer")) {
    // Null is refused here, unlike for colours, and the words must match exactly, including case.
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
