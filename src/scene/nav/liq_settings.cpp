/*
 * Reads the liquidation map settings from a JSON object and compares two sets of them. Small
 * readers, one per value kind, check a key and write into a working copy. The caller's settings
 * are replaced only after all of them succeed, so a rejected object changes nothing. Errors come
 * back as text naming the setting or quoting the rejected value.
 */
#include "scene/nav/liq_settings.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "core/api.hpp"
#include "core/utf8.hpp"
#include "scene/hit.hpp"
#include "scene/nav/text.hpp"

namespace qx::scene {
namespace {

using core::JsonValue;

std::unexpected<std::string> fail(std::string m) {
  return std::unexpected(std::move(m));
}

}  // namespace

// Has three outcomes: blank text succeeds with no colour, valid text gives the colour, and
// anything else is an error. Callers must therefore test the outer result before the inner
// optional.
std::expected<std::optional<uint32_t>, std::string> parse_liq_color(std::string_view text) {
  const std::string_view t = core::trim_unicode_white(text);
  if (t.empty()) return std::optional<uint32_t>{};
  if (auto c = parse_color_text(t)) return std::optional<uint32_t>{*c};
  return fail("liq colour " + core::debug_quoted(t) + ": expected \"#RRGGBB\" or \"#RRGGBBAA\"");
}

std::expected<void, std::string> read_liq_settings(LiqSettings& out, const JsonValue& v) {
  if (!v.is_object()) return fail("liq settings must be an object");
  // Starting from the current values makes a partial object an update: a missing key leaves its
  // field as it was.
  LiqSettings s = out;
  const auto flag = [&](std::string_view key, bool& field) -> std::expected<void, std::string> {
    const JsonValue* x = core::json_object_get(v, key);
    if (x == nullptr) return {};
    if (!x->is_bool()) return fail("liq." + std::string(key) + " must be true or false");
    field = x->b;
    return {};
  };
  const auto number = [&](std::string_view key, double lo, double hi, std::string_view range,
                          auto& field) -> std::expected<void, std::string> {
    const JsonValue* x = core::json_object_get(v, key);
    if (x == nullptr) return {};
    if (!x->is_number()) return fail("liq." + std::string(key) + " must be a number");
    // Integers and floats are both accepted, so 1 and 1.0 pass the same range check.
    const double d = x->is_int() ? static_cast<double>(x->i) : x->f;
    // The negated form also rejects NaN, for which both comparisons are false. Both bounds are
    // allowed.
    if (!(d >= lo && d <= hi)) return fail("liq." + std::string(key) + " must be " + std::string(range));
    field = static_cast<std::remove_reference_t<decltype(field)>>(d);
    return {};
  };
  const auto color = [&](std::string_view key, std::optional<uint32_t>& field) -> std::expected<void, std::string> {
    const JsonValue* x = core::json_object_get(v, key);
    if (x == nullptr) return {};
    if (!x->is_string()) return fail("liq." + std::string(key) + " must be text");
    auto c = parse_liq_color(x->s);
    if (!c) return std::unexpected(c.error());
    // Blank text stores an empty optional here, which clears a colour set earlier, unlike a
    // missing key.
    field = *c;
    return {};
  };
  const auto palette = [&]() -> std::expected<void, std::string> {
    const JsonValue* x = core::json_object_get(v, "palette");
    if (x == nullptr) return {};
    if (!x->is_string()) return fail("liq.palette must be text");
    if (const auto palette = parse_liq_palette_name(x->s)) {
      s.palette = *palette;
      return {};
    }
    return fail("unknown liq palette " + core::debug_quoted(x->s));
  };
  // Keys in the order their messages take precedence.
  const std::expected<void, std::string> steps[] = {
      flag("on", s.on),
      number("min_usd", 0, 1e12, "0..=1e12", s.min_usd),
      number("max_usd", 0, 1e13, "0..=1e13", s.max_usd),
      color("sell_color", s.sell_color),
      color("buy_color", s.buy_color),
      number("opacity", 0.05, 1, "0.05..=1", s.opacity),
      flag("log_scale", s.log_scale),
      flag("top_levels", s.top_levels),
      palette(),
      number("intensity", 0.1, 1, "0.1..=1", s.intensity),
      flag("smooth", s.smooth),
      flag("profile", s.profile),
      flag("fade_crossed", s.fade_crossed),
  };
  // All readers have already run while the array was built, so a bad key does not stop later ones.
  // With both on and opacity invalid, the message about on is returned, being first in the list.
  for (const auto& r : steps)
    if (!r) return std::unexpected(r.error());
  out = s;
  return {};
}

// Compares numbers exactly, without tolerance. A new settings field must be added here, or two
// sets differing only in it would count as equal.
bool liq_settings_eq(const LiqSettings& a, const LiqSettings& b) {
  return a.sell_color == b.sell_color && a.buy_color == b.buy_color && a.min_usd == b.min_usd &&
         a.max_usd == b.max_usd && a.opacity == b.opacity && a.intensity == b.intensity && a.on == b.on &&
         a.log_scale == b.log_scale && a.top_levels == b.top_levels && a.smooth == b.smooth && a.profile == b.profile &&
         a.fade_crossed == b.fade_crossed && a.palette == b.palette;
}

}  // namespace qx::scene
