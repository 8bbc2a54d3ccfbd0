/*
 * Stateless adapters through which store code reaches core's instruments and JSON values. Reading
 * goes from json_read through json_get to typed getters that answer nullopt on a wrong type;
 * writing builds a tree with json_put and json_push and ends in json_compact or json_pretty.
 */
#include "store/detail/core_glue.hpp"

#include <cstring>

namespace qx::store::detail {

using core::JsonValue;

uint32_t instrument_id(const core::Instrument& i) {
  return i.id;
}
uint8_t instrument_venue(const core::Instrument& i) {
  return static_cast<uint8_t>(i.venue);
}
std::string_view instrument_symbol(const core::Instrument& i) {
  return i.symbol.view();
}

// The id is left out: two instruments with ids 7 and 9 are the same if venue, symbol, exponents
// and tick agree.
bool same_recorded_instrument(const core::Instrument& a, const core::Instrument& b) {
  return instrument_venue(a) == instrument_venue(b) && instrument_symbol(a) == instrument_symbol(b) &&
         a.price_exp == b.price_exp && a.tick_units == b.tick_units && a.qty_exp == b.qty_exp;
}

std::string venue_name_of(uint8_t venue) {
  return std::string(core::venue_name(static_cast<core::VenueCode>(venue)));
}

std::optional<Json> json_read(std::string_view text) {
  auto r = core::json_parse(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

const Json* json_get(const Json& obj, std::string_view key) {
  return core::json_object_get(obj, key);
}
bool json_is_object(const Json& v) {
  return v.tag == JsonValue::Tag::Object;
}
bool json_is_true(const Json& v) {
  return v.tag == JsonValue::Tag::Bool && v.b;
}
std::optional<int64_t> json_int(const Json& v) {
  return core::json_as_i64(v);
}
// The view points into v, so it must not outlive v or a change to its string.
std::optional<std::string_view> json_str(const Json& v) {
  if (v.tag != JsonValue::Tag::String) return std::nullopt;
  return std::string_view(v.s);
}
// An empty array gives an empty vector, anything but an array nullopt, so callers can tell "no
// items" from "not a list". The pointers last only while v's array is alive and unchanged.
std::optional<std::vector<const Json*>> json_items(const Json& v) {
  if (v.tag != JsonValue::Tag::Array) return std::nullopt;
  std::vector<const Json*> out;
  for (auto& e : v.arr) out.push_back(&e);
  return out;
}
// Doesn't look at the tag; store_read_coverage checks json_is_object first.
bool json_object_empty(const Json& v) {
  return v.obj.empty();
}

Json json_new_object() {
  Json v;
  v.tag = JsonValue::Tag::Object;
  return v;
}
Json json_new_array() {
  Json v;
  v.tag = JsonValue::Tag::Array;
  return v;
}
Json json_from_int(int64_t x) {
  Json v;
  v.tag = JsonValue::Tag::Int;
  v.i = x;
  return v;
}
Json json_from_str(std::string_view s) {
  Json v;
  v.tag = JsonValue::Tag::String;
  v.s = std::string(s);
  return v;
}
Json json_from_bool(bool b) {
  Json v;
  v.tag = JsonValue::Tag::Bool;
  v.b = b;
  return v;
}
// Appends without looking for an equal key, so members keep the order of the calls and a repeated
// key would appear twice. The tag isn't set here: start from json_new_object.
void json_put(Json& obj, std::string_view key, Json value) {
  obj.obj.emplace_back(std::string(key), std::move(value));
}
void json_push(Json& arr, Json value) {
  arr.arr.push_back(std::move(value));
}
std::string json_compact(const Json& v) {
  return core::json_to_string(v);
}
std::string json_pretty(const Json& v) {
  return core::json_to_string_pretty(v);
}

std::optional<core::Instrument> instrument_read(const Json& v) {
  return core::instrument_from_json(v);
}
Json instrument_write(const core::Instrument& i) {
  return core::instrument_to_json(i);
}

}  // namespace qx::store::detail
