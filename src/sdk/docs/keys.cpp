/*
 * Shared building blocks for reading and writing settings documents. The member readers look a key
 * up and answer in three ways: an error message, an empty optional when the key is absent, or the
 * value, so callers can keep what they have for absent keys. Colour texts and name tables convert
 * between words and compact numbers, and the column readers build on name_index. Nothing here
 * keeps state between calls.
 */
#include "sdk/docs/keys.hpp"
#include "core/helpers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/api.hpp"
#include "core/trim.hpp"

namespace qx::sdk {

Msg int_range_message(std::string_view key, int64_t lo, int64_t hi) {
  return std::string(key) + " must be an integer in " + std::to_string(lo) + "..=" + std::to_string(hi);
}

Read<int64_t> json_read_int_in_range(const JsonValue& obj, std::string_view key, int64_t lo, int64_t hi) {
  const JsonValue* v = core::json_object_get(obj, key);
  if (!v) return std::nullopt;
  auto n = core::json_as_i64(*v);
  // A value of the wrong kind and one out of range share a message, which states the whole rule,
  // such as "pane must be an integer in 0..=8".
  if (!n || *n < lo || *n > hi) return std::unexpected(int_range_message(key, lo, hi));
  return n;
}

Read<bool> json_read_bool(const JsonValue& obj, std::string_view key) {
  const JsonValue* v = core::json_object_get(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_bool()) return std::unexpected(std::string(key) + " must be true or false");
  return v->b;
}

Read<std::string> json_read_text(const JsonValue& obj, std::string_view key) {
  const JsonValue* v = core::json_object_get(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) return std::unexpected(std::string(key) + " must be a string");
  return v->s;
}

std::optional<double> json_number(const JsonValue& v) {
  // Integers beyond 2^53 may be rounded here, as a double cannot hold each of them exactly.
  if (v.is_int()) return static_cast<double>(v.i);
  if (v.is_float()) return v.f;
  return std::nullopt;
}

Read<WindowSize> json_read_window_size(const JsonValue& obj) {
  const JsonValue* v = core::json_object_get(obj, "size");
  if (!v) return std::nullopt;
  const Msg msg = "size must be [width, height] in pixels (1..=32768)";
  if (!v->is_array() || v->arr.size() != 2) return std::unexpected(msg);
  float out[2];
  for (size_t i = 0; i < 2; ++i) {
    auto n = json_number(v->arr[i]);
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    if (!n || !(*n >= 1 && *n <= 32768)) return std::unexpected(msg);
    out[i] = static_cast<float>(*n);
  }
  return WindowSize{out[0], out[1]};
}

static JsonValue pixel_number(float f) {
  const double d = f;
  // A whole width such as 800 is written as the integer 800, while 800.5 stays a float. The size
  // limit keeps the cast to int64_t in range.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e9) return JsonValue::integer(static_cast<int64_t>(d));
  return JsonValue::floating(d);
}

JsonValue window_size_to_json(WindowSize s) {
  JsonValue a = JsonValue::array();
  a.arr.push_back(pixel_number(s.w));
  a.arr.push_back(pixel_number(s.h));
  return a;
}

// An empty array gives an empty list, which is distinct from the absent member. Order and
// duplicates are kept as written, and one bad id refuses the whole array.
Read<std::vector<uint32_t>> json_read_instrument_ids(const JsonValue& obj) {
  const JsonValue* v = core::json_object_get(obj, "instruments");
  if (!v) return std::nullopt;
  const Msg msg = "instruments must be an array of ids";
  if (!v->is_array()) return std::unexpected(msg);
  std::vector<uint32_t> ids;
  ids.reserve(v->arr.size());
  for (const JsonValue& e : v->arr) {
    auto n = core::json_as_i64(e);
    if (!n || *n < 1 || *n > 4294967295LL) return std::unexpected(msg);
    ids.push_back(static_cast<uint32_t>(*n));
  }
  return ids;
}

JsonValue json_object_from(std::vector<JsonPair> pairs) {
  JsonValue o = JsonValue::object();
  o.obj.reserve(pairs.size());
  // Members come out in the order given, and a key passed twice is not merged.
  for (auto& [k, v] : pairs) o.obj.emplace_back(std::string(k), std::move(v));
  return o;
}

JsonValue json_object_from_pair1(JsonPair p0) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back(std::string(p0.first), std::move(p0.second));
  return o;
}

JsonValue json_object_from_pairs2(JsonPair p0, JsonPair p1) {
  std::vector<JsonPair> v;
  v.push_back(std::move(p0));
  v.push_back(std::move(p1));
  return json_object_from(std::move(v));
}

JsonValue json_object_from_pairs4(JsonPair p0, JsonPair p1, JsonPair p2, JsonPair p3) {
  std::vector<JsonPair> v;
  // Looping over pointers lets each pair be moved into the vector; a braced list of the pairs
  // themselves would copy their JSON values.
  for (JsonPair* p : {&p0, &p1, &p2, &p3}) v.push_back(std::move(*p));
  return json_object_from(std::move(v));
}

JsonValue json_object_from_pairs6(JsonPair p0, JsonPair p1, JsonPair p2, JsonPair p3, JsonPair p4, JsonPair p5) {
  std::vector<JsonPair> v;
  for (JsonPair* p : {&p0, &p1, &p2, &p3, &p4, &p5}) v.push_back(std::move(*p));
  return json_object_from(std::move(v));
}

std::string quoted(std::string_view text) {
  return core::debug_quoted(text);
}

std::expected<uint32_t, Msg> parse_color_hex(std::string_view text) {
  // "#RRGGBB" or "#RRGGBBAA", seven or nine characters in all. The digits are read
  // as one unsigned number, so a single "+" before them is taken (and counts
  // toward the length); a "-" or any other character is refused.
  const size_t n = text.size();
  // The length is tested first, so text[0] and text[1] are not read on an empty or one-character
  // text.
  bool ok = (n == 7 || n == 9) && text[0] == '#';
  // "#+12345" has seven characters but five digits, so it reads as 0x012345: red 01, green 23,
  // blue 45.
  const size_t first = ok && text[1] == '+' ? 2 : 1;
  uint32_t v = 0;
  for (size_t i = first; ok && i < n; ++i) {
    const int d = core::hex_digit_value(text[i]);
    if (d < 0) ok = false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  if (!ok) return std::unexpected("color " + quoted(text) + ": expected \"#RRGGBB\" or \"#RRGGBBAA\"");
  // Six digits carry no alpha, so full opacity is added: "#FF8000" becomes 0xFF8000FF here and is
  // returned as 0xFF0080FF.
  if (n == 7) v = (v << 8) | 0xFF;
  // v is 0xRRGGBBAA; the colour keeps red in the lowest byte.
  return ((v >> 24) & 0xFF) | (((v >> 16) & 0xFF) << 8) | (((v >> 8) & 0xFF) << 16) | ((v & 0xFF) << 24);
}

// Inverse of parse_color_hex. Alpha is always written, so "#ff8000" comes back as "#FF8000FF". The
// text takes nine characters plus the terminator.
std::string color_hex_text(uint32_t c) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, (c >> 24) & 0xFF);
  return buf;
}

// The index is narrowed to a byte, so a table must not exceed 256 names. The match is exact,
// including case.
std::optional<uint8_t> name_index(std::span<const std::string_view> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<uint8_t>(i);
  return std::nullopt;
}

// Returns a complete permutation of the table's indices. Equal length, known names and no repeats
// together guarantee that each column appears once: with names a, b, c, the array ["c", "a", "b"]
// gives 2, 0, 1.
std::expected<std::optional<std::vector<uint8_t>>, Msg> read_column_order(const JsonValue& obj,
                                                                          std::span<const std::string_view> names) {
  const JsonValue* v = core::json_object_get(obj, "column_order");
  if (!v) return std::nullopt;
  const Msg array_msg = "column_order must be an array of column names";
  if (!v->is_array()) return std::unexpected(array_msg);
  if (v->arr.size() != names.size())
    return std::unexpected("column_order must list all " + std::to_string(names.size()) + " columns");
  std::vector<uint8_t> order;
  for (const JsonValue& e : v->arr) {
    if (!e.is_string()) return std::unexpected(array_msg);
    auto id = name_index(names, e.s);
    if (!id) return std::unexpected("column_order: unknown column " + quoted(e.s));
    if (std::find(order.begin(), order.end(), *id) != order.end())
      return std::unexpected("column_order: column " + quoted(e.s) + " listed twice");
    order.push_back(*id);
  }
  return order;
}

// Unlike the order, widths may be partial: columns not named keep their width. The result tells
// whether the member was present, so an empty object gives true with nothing changed. `widths`
// needs a slot for each name, as the name's index is used on it directly.
std::expected<bool, Msg> read_column_widths(const JsonValue& obj, std::span<const std::string_view> names,
                                            std::span<float> widths) {
  const JsonValue* v = core::json_object_get(obj, "column_widths");
  if (!v) return false;
  if (!v->is_object()) return std::unexpected("column_widths must be an object");
  std::vector<float> out(widths.begin(), widths.end());
  for (const core::JsonMember& m : v->obj) {
    auto id = name_index(names, m.key);
    if (!id) return std::unexpected("column_widths: unknown column " + quoted(m.key));
    auto n = json_number(m.value);
    if (!n || !std::isfinite(*n) || !(*n > 0))
      return std::unexpected("column_widths." + m.key + ": must be a positive number");
    // Positive widths outside the limits are pulled in rather than refused: 0.05 becomes 0.2 and 9
    // becomes 6.
    out[*id] = std::clamp(static_cast<float>(*n), 0.2f, 6.0f);
  }
  // Copied back only after every member has passed, so an error leaves the caller's widths as they
  // were.
  std::copy(out.begin(), out.end(), widths.begin());
  return true;
}

}  // namespace qx::sdk
