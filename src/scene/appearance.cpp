/*
 * Reads a candle chart's own colours and sizes from JSON, writes them back, and looks colours up
 * by key. Reading is a merge: absent or null members leave the target as it was, and values are
 * gathered in a copy that replaces the target once the whole object has passed. One key table and
 * one function returning the matching field tie JSON names to struct members for reading, writing
 * and lookup alike. Zero stands for "not set" throughout, which works because a parsed colour has
 * its alpha forced to full.
 */
#include "scene/appearance.hpp"
#include "core/utf8.hpp"
#include "scene/nav/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qx::scene {
namespace {

using core::JsonValue;

// The position in this table is the index color_field takes, so both lists must keep the same
// order. It is also the order in which the colours are written out.
constexpr std::array<std::string_view, 10> kColorKeys = {
    "up_body", "down_body", "up_wick", "down_wick", "up_border", "down_border", "bg", "bg_bottom", "grid", "crosshair"};

// The index must be below ten; nothing checks it here. The result points into the record passed
// in, so it lives as long as that record.
uint32_t* color_field(CandleAppearance& a, size_t k) {
  uint32_t* fields[10] = {&a.up_body,     &a.down_body, &a.up_wick,   &a.down_wick, &a.up_border,
                          &a.down_border, &a.bg,        &a.bg_bottom, &a.grid,      &a.crosshair};
  return fields[k];
}

// The first member with the key (later repeats do not count).
const JsonValue* member(const JsonValue& obj, std::string_view key) {
  return core::json_object_get(obj, key);
}

// Zero and below mean automatic and stay 0; a positive value is rounded, then held between the
// lower limit and 100. With a limit of 5, 0.2 gives 5, 42.6 gives 43 and 250 gives 100.
uint8_t pct(double v, double lo) {
  if (v <= 0) return 0;
  return static_cast<uint8_t>(std::clamp(std::round(v), lo, 100.0));
}

// Zero and below stay 0 for automatic, and other widths are held to 0.5 to 8: 0.1 becomes 0.5 and
// 12 becomes 8.
float px(double v) {
  return v <= 0 ? 0.0f : static_cast<float>(std::clamp(v, 0.5, 8.0));
}

}  // namespace

std::expected<std::optional<uint32_t>, std::string> parse_appearance_color(std::string_view text) {
  // The same trimming as every other colour field of the chart: a pasted no-break space
  // around the text is white space too.
  const std::string_view t = core::trim_unicode_white(text);
  if (t.empty()) return std::nullopt;
  const std::optional<uint32_t> rgba = parse_color_text(t);
  if (!rgba) return std::unexpected("colour " + std::string(t) + ": expected \"#RRGGBB\"");
  // The given alpha is replaced by 0xFF, which also keeps black (0xFF000000) apart from 0, the
  // mark of an unset colour.
  return (*rgba & 0x00FFFFFFu) | 0xFF000000u;
}

std::expected<std::optional<uint32_t>, std::string> read_color_key(const JsonValue& obj, std::string_view key) {
  const JsonValue* m = member(obj, key);
  if (!m || m->is_null()) return std::nullopt;
  if (!m->is_string()) return std::unexpected("appearance." + std::string(key) + " must be colour text");
  return parse_appearance_color(m->s);
}

std::expected<std::optional<double>, std::string> read_number_key(const JsonValue& obj, std::string_view key) {
  const JsonValue* m = member(obj, key);
  if (!m || m->is_null()) return std::nullopt;
  const double v = m->is_int() ? double(m->i) : m->f;
  // Infinities and NaN are refused here, so the clamping and rounding in pct and px get finite
  // numbers.
  if (!m->is_number() || !std::isfinite(v))
    return std::unexpected("appearance." + std::string(key) + " must be a number");
  return v;
}

std::expected<void, std::string> read_candle_appearance(CandleAppearance& target, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("appearance must be an object");
  // The edits go to a copy, so an early return on a bad member leaves the caller's record
  // untouched.
  CandleAppearance next = target;
  if (const JsonValue* u = member(v, "use_theme")) {
    if (!u->is_bool()) return std::unexpected("appearance.use_theme must be true or false");
    next.use_theme = u->b;
  }
  for (size_t k = 0; k < kColorKeys.size(); ++k) {
    auto c = read_color_key(v, kColorKeys[k]);
    if (!c) return std::unexpected(c.error());
    // The outer value says the text was valid, the inner one whether a colour was given; an empty
    // text keeps the colour already in the record.
    if (*c) *color_field(next, k) = **c;
  }
  struct Num {
    std::string_view key;
    std::optional<double> value;
  };
  // The order here is what the fixed indexes below rely on.
  std::array<Num, 4> nums = {Num{"grid_pct", {}}, Num{"body_pct", {}}, Num{"wick_px", {}}, Num{"border_px", {}}};
  for (Num& n : nums) {
    auto r = read_number_key(v, n.key);
    if (!r) return std::unexpected(r.error());
    n.value = *r;
  }
  if (nums[0].value) next.grid_pct = pct(*nums[0].value, 5);
  if (nums[1].value) next.body_pct = pct(*nums[1].value, 10);
  if (nums[2].value) next.wick_px = px(*nums[2].value);
  if (nums[3].value) next.border_px = px(*nums[3].value);
  target = next;
  return {};
}

JsonValue write_candle_appearance(const CandleAppearance& a) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("use_theme", JsonValue::boolean(a.use_theme));
  // color_field takes a record it may change, so the const argument is copied first.
  CandleAppearance copy = a;
  for (size_t k = 0; k < kColorKeys.size(); ++k) {
    const uint32_t c = *color_field(copy, k);
    std::string text;
    if (c != 0) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      text = "#";
      // Red sits in the lowest byte, so the bytes are written from the bottom up and the alpha is
      // left out: 0xFF3366CC becomes "#CC6633".
      for (int sh = 0; sh < 24; sh += 8) {
        text += kHex[(c >> (sh + 4)) & 0xF];
        text += kHex[(c >> sh) & 0xF];
      }
    }
    o.obj.emplace_back(std::string(kColorKeys[k]), JsonValue::string(std::move(text)));
  }
  o.obj.emplace_back("grid_pct", JsonValue::integer(a.grid_pct));
  o.obj.emplace_back("body_pct", JsonValue::integer(a.body_pct));
  o.obj.emplace_back("wick_px", JsonValue::floating(a.wick_px));
  o.obj.emplace_back("border_px", JsonValue::floating(a.border_px));
  return o;
}

uint32_t candle_appearance_color(const CandleAppearance& a, std::string_view key) {
  CandleAppearance copy = a;
  for (size_t k = 0; k < kColorKeys.size(); ++k)
    if (kColorKeys[k] == key) return *color_field(copy, k);
  // An unknown key gives the same 0 as a colour that is not set, so a caller cannot tell the two
  // apart.
  return 0;
}

}  // namespace qx::scene
