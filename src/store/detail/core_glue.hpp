#pragma once
// The few places where the store touches the core records and the JSON value type,
// gathered so that the store's files read in the store's own terms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/json.hpp"

namespace qx::store::detail {

using Json = core::JsonValue;

uint32_t instrument_id(const core::Instrument& i);
uint8_t instrument_venue(const core::Instrument& i);
std::string_view instrument_symbol(const core::Instrument& i);
// Same venue, symbol, price_exp, tick_units and qty_exp.
bool same_recorded_instrument(const core::Instrument& a, const core::Instrument& b);
std::string venue_name_of(uint8_t venue);

// Parses one JSON value (whitespace around it allowed); none on any error.
std::optional<Json> json_read(std::string_view text);
const Json* json_get(const Json& obj, std::string_view key);
bool json_is_object(const Json& v);
bool json_is_true(const Json& v);
// Integer, or a float without fraction of magnitude at most 9.2e18.
std::optional<int64_t> json_int(const Json& v);
std::optional<std::string_view> json_str(const Json& v);
// Elements of an array, or none when the value is not an array.
std::optional<std::vector<const Json*>> json_items(const Json& v);
bool json_object_empty(const Json& v);

Json json_new_object();
Json json_new_array();
Json json_from_int(int64_t v);
Json json_from_str(std::string_view s);
Json json_from_bool(bool b);
void json_put(Json& obj, std::string_view key, Json value);
void json_push(Json& arr, Json value);
std::string json_compact(const Json& v);
std::string json_pretty(const Json& v);

std::optional<core::Instrument> instrument_read(const Json& v);
Json instrument_write(const core::Instrument& i);

}  // namespace qx::store::detail
