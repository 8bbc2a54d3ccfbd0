/*
 * Converts a BlockSettings record to and from its JSON object. Reading works on a copy of the
 * current record, overwrites the fields whose keys are present and returns the copy only when each
 * of them passed, so the caller's record stays as it was on failure. Keys are looked up by group
 * (choices, numbers, flags, colours), so with several bad keys the message is for the first in
 * that order, not in the object's order. Keys it does not look up are ignored, and an absent key
 * keeps its current value.
 */
#include "scene/nav/block_settings.hpp"

#include <cmath>
#include <string_view>

#include "core/utf8.hpp"
#include "scene/nav/text.hpp"

namespace qx::scene {
namespace {

using core::JsonValue;

// A two-valued setting. The member pointer lets one loop read fields that differ only in name and
// wording; the index of the matching name is the value stored.
struct Choice {
  std::string_view key;
  std::string_view names[2];     // value 0, value 1
  bool first_in_message_is_one;  // messages name the second value first for some keys
  uint8_t BlockSettings::*field;
};

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// Reads a number from 0 to `hi`, both included. Anything that is not an int or a float becomes NaN
// and fails the finite test, so a wrong type and a wrong range share one message.
std::expected<double, std::string> bounded(const JsonValue& x, std::string_view key, double hi) {
  const double v = x.is_int() ? static_cast<double>(x.i) : x.is_float() ? x.f : NAN;
  if (!std::isfinite(v) || v < 0 || v > hi)
    return fail(std::string(key) + " must be a number in 0..=" + std::to_string(static_cast<int64_t>(hi)));
  return v == 0 ? 0.0 : v;  // -0 reads as 0
}

// Blank text gives 0, which stands for the theme's colour. The length test comes before parsing,
// so only seven-byte text such as "#12AB34" is accepted, whatever other forms the parser takes.
std::expected<uint32_t, std::string> color(const JsonValue& x, std::string_view key) {
  if (!x.is_string()) return fail(std::string(key) + " must be a string");
  if (core::trim_unicode_white(x.s).empty()) return 0u;
  if (x.s.size() == 7)
    if (auto c = parse_color_text(x.s)) return *c;
  // The rejected text is written as a JSON string, so quotes and control characters in it stay
  // readable in the message.
  std::string msg = "block colour ";
  core::json_write_string(msg, x.s);
  return fail(msg + ": expected \"#RRGGBB\" or \"\" for the theme's own");
}

// The inverse of color(): 0 becomes "", and anything after the first seven characters is cut so
// that the result has a length color() accepts.
std::string rgb_text(uint32_t c) {
  if (c == 0) return {};
  return write_color_text(c).substr(0, 7);
}

}  // namespace

std::expected<BlockSettings, std::string> read_block_settings(const BlockSettings& current, const JsonValue& v) {
  if (!v.is_object()) return fail("block settings must be an object");
  BlockSettings s = current;
  const Choice choices[] = {{"style", {"bars", "blocks"}, false, &BlockSettings::style},
                            {"mode", {"lots", "queue"}, true, &BlockSettings::mode},
                            {"cancel_from", {"proportional", "back"}, true, &BlockSettings::cancel_from},
                            {"width_scale", {"capped", "log"}, true, &BlockSettings::width_scale}};
  for (const Choice& c : choices) {
    const JsonValue* x = core::json_object_get(v, c.key);
    if (x == nullptr) continue;
    if (x->is_string() && (x->s == c.names[0] || x->s == c.names[1])) {
      s.*c.field = x->s == c.names[1] ? 1 : 0;
      continue;
    }
    const std::string_view a = c.names[c.first_in_message_is_one ? 1 : 0];
    const std::string_view b = c.names[c.first_in_message_is_one ? 0 : 1];
    return fail(std::string(c.key) + " must be \"" + std::string(a) + "\" or \"" + std::string(b) + "\"");
  }
  if (const JsonValue* x = core::json_object_get(v, "block_size")) {
    auto n = bounded(*x, "block_size", 1e12);
    if (!n) return std::unexpected(n.error());
    s.block_size = *n;
  }
  if (const JsonValue* x = core::json_object_get(v, "gap")) {
    auto n = bounded(*x, "gap", 12);
    if (!n) return std::unexpected(n.error());
    s.gap = static_cast<float>(*n);
  }
  if (const JsonValue* x = core::json_object_get(v, "radius")) {
    auto n = bounded(*x, "radius", 16);
    if (!n) return std::unexpected(n.error());
    s.radius = static_cast<float>(*n);
  }
  if (const JsonValue* x = core::json_object_get(v, "fade_rows")) {
    auto n = bounded(*x, "fade_rows", 200);
    if (!n) return std::unexpected(n.error());
    // The range was checked before rounding, so the cast cannot overflow; 2.5 becomes 3 rows.
    s.fade_rows = static_cast<uint32_t>(std::round(*n));
  }
  const std::pair<std::string_view, bool BlockSettings::*> flags[] = {
      {"outlined", &BlockSettings::outlined},
      {"flash", &BlockSettings::flash},
      {"show_numbers", &BlockSettings::show_numbers},
      {"split_snapshot", &BlockSettings::split_snapshot}};
  for (const auto& [key, field] : flags) {
    const JsonValue* x = core::json_object_get(v, key);
    if (x == nullptr) continue;
    // Only JSON booleans pass; 0 and 1 are refused rather than converted.
    if (!x->is_bool()) return fail(std::string(key) + " must be true or false");
    s.*field = x->b;
  }
  const std::pair<std::string_view, uint32_t BlockSettings::*> colors[] = {{"bid_color", &BlockSettings::bid_color},
                                                                           {"ask_color", &BlockSettings::ask_color}};
  for (const auto& [key, field] : colors) {
    const JsonValue* x = core::json_object_get(v, key);
    if (x == nullptr) continue;
    auto c = color(*x, key);
    if (!c) return std::unexpected(c.error());
    s.*field = *c;
  }
  return s;
}

// Uses the key names and words the reader accepts. A choice field holding anything but 1 is
// written as the name of value 0.
JsonValue write_block_settings(const BlockSettings& s) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("style", JsonValue::string(s.style == 1 ? "blocks" : "bars"));
  o.obj.emplace_back("block_size", JsonValue::floating(s.block_size));
  o.obj.emplace_back("gap", JsonValue::floating(s.gap));
  o.obj.emplace_back("radius", JsonValue::floating(s.radius));
  o.obj.emplace_back("outlined", JsonValue::boolean(s.outlined));
  o.obj.emplace_back("fade_rows", JsonValue::integer(s.fade_rows));
  o.obj.emplace_back("flash", JsonValue::boolean(s.flash));
  o.obj.emplace_back("show_numbers", JsonValue::boolean(s.show_numbers));
  o.obj.emplace_back("mode", JsonValue::string(s.mode == 1 ? "queue" : "lots"));
  o.obj.emplace_back("cancel_from", JsonValue::string(s.cancel_from == 1 ? "back" : "proportional"));
  o.obj.emplace_back("width_scale", JsonValue::string(s.width_scale == 1 ? "log" : "capped"));
  o.obj.emplace_back("split_snapshot", JsonValue::boolean(s.split_snapshot));
  o.obj.emplace_back("bid_color", JsonValue::string(rgb_text(s.bid_color)));
  o.obj.emplace_back("ask_color", JsonValue::string(rgb_text(s.ask_color)));
  return o;
}

}  // namespace qx::scene
