#pragma once
// Shared readers of plain members of panel settings objects, the colour text form
// and the small object builders the settings writers use. Every reader looks its
// member up by exact name: absent gives nothing, present must be valid, and a JSON
// null is a wrong value, not an absent one.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qx::sdk {

using core::JsonValue;
// A reader's failure: the message shown to the user, naming the member and its rule.
using Msg = std::string;
template <class T>
using Read = std::expected<std::optional<T>, Msg>;

// "<key> must be an integer in <lo>..=<hi>".
Msg int_range_message(std::string_view key, int64_t lo, int64_t hi);
// A JSON integer, or a float without fraction within ±9.2e18, inside [lo, hi].
Read<int64_t> json_read_int_in_range(const JsonValue& obj, std::string_view key, int64_t lo, int64_t hi);
// true or false; else "<key> must be true or false".
Read<bool> json_read_bool(const JsonValue& obj, std::string_view key);
// A JSON string; else "<key> must be a string".
Read<std::string> json_read_text(const JsonValue& obj, std::string_view key);

// A panel's pixel size.
struct WindowSize {
  float w = 0;
  float h = 0;
  bool operator==(const WindowSize&) const = default;
};
// "size": exactly two numbers, each 1..=32768.
Read<WindowSize> json_read_window_size(const JsonValue& obj);
// [w, h], each an integer when whole and below 1e9, else a float.
JsonValue window_size_to_json(WindowSize s);
// "instruments": ids 1..=4294967295, repeats kept in order.
Read<std::vector<uint32_t>> json_read_instrument_ids(const JsonValue& obj);

using JsonPair = std::pair<std::string_view, JsonValue>;
// {key: value}: the one-member object a settings patch is made of.
JsonValue json_object_from_pair1(JsonPair p0);
JsonValue json_object_from_pairs2(JsonPair p0, JsonPair p1);
JsonValue json_object_from_pairs4(JsonPair p0, JsonPair p1, JsonPair p2, JsonPair p3);
JsonValue json_object_from_pairs6(JsonPair p0, JsonPair p1, JsonPair p2, JsonPair p3, JsonPair p4, JsonPair p5);
// Any number of pairs, in order (the long documents).
JsonValue json_object_from(std::vector<JsonPair> pairs);

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

// "#RRGGBB" (alpha 255) or "#RRGGBBAA", hex digits of either case, not trimmed; the
// result is RGBA8 with red in the lowest byte.
std::expected<uint32_t, Msg> parse_color_hex(std::string_view text);
// "#RRGGBBAA" in upper-case digits.
std::string color_hex_text(uint32_t rgba);

// A number member as a double: integers and floats; none for other types.
std::optional<double> json_number(const JsonValue& v);

// A list of column names that must name each of `names` once ("column_order").
std::expected<std::optional<std::vector<uint8_t>>, Msg> read_column_order(const JsonValue& obj,
                                                                          std::span<const std::string_view> names);
// "column_widths": an object of column name to a positive number, clamped to 0.2..6.
// Only the named columns change; returns whether the member was present.
std::expected<bool, Msg> read_column_widths(const JsonValue& obj, std::span<const std::string_view> names,
                                            std::span<float> widths);
// Index of `name` in `names`, or none.
std::optional<uint8_t> name_index(std::span<const std::string_view> names, std::string_view name);

}  // namespace qx::sdk
