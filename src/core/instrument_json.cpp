// JSON form of an instrument, as stored under "instrument" in recording headers.
//
// {"id":1,"venue":"binance","symbol":"BTCUSDT","price_exp":2,"tick_units":1,
//  "qty_exp":5,"lot_units":1,"point_value":1,"asset_class":"crypto_spot",
//  "session":{"tz":"UTC","open":"00:00","close":"24:00","days":127}}
//
// The reader takes the first member of each name and ignores unknown members. An
// unknown venue name reads as venue 0 (written back as "unknown").
#include <cstdint>

#include "core/instrument.hpp"
#include "core/json.hpp"
#include "core/time.hpp"

namespace qx::core {

namespace {

// A missing member and one of another type both give none. The view borrows the node's own string,
// so it holds only while `obj` lives unchanged.
std::optional<std::string_view> string_member(const JsonValue& obj, std::string_view key) {
  const JsonValue* v = json_object_get(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->s);
}

// Whole floats count as integers through json_as_i64: 2.0 reads as 2, while 2.5 or a string gives
// none.
std::optional<int64_t> int_member(const JsonValue& obj, std::string_view key) {
  const JsonValue* v = json_object_get(obj, key);
  if (v == nullptr) return std::nullopt;
  return json_as_i64(*v);
}

}  // namespace

std::optional<Instrument> instrument_from_json(const JsonValue& v) {
  if (!v.is_object()) return std::nullopt;
  Instrument ins;

  auto id = int_member(v, "id");
  // Checked before the cast to 32 bits, which would turn 4294967296 into id 0.
  if (!id || *id < 0 || *id > 4294967295LL) return std::nullopt;
  ins.id = static_cast<InstrumentId>(*id);

  auto venue = string_member(v, "venue");
  if (!venue) return std::nullopt;
  // Only an absent or non-string venue refuses the instrument. The "unknown" written for venue 0
  // matches no name either, so it reads as venue 0 again.
  ins.venue = venue_from_name(*venue).value_or(VenueCode::None);

  auto symbol_text = string_member(v, "symbol");
  if (!symbol_text) return std::nullopt;
  // None here means more than 31 bytes; an empty symbol passes.
  auto symbol = symbol_from_text(*symbol_text);
  if (!symbol) return std::nullopt;
  ins.symbol = *symbol;

  auto price_exp = int_member(v, "price_exp");
  auto tick_units = int_member(v, "tick_units");
  auto qty_exp = int_member(v, "qty_exp");
  auto lot_units = int_member(v, "lot_units");
  auto point_value = int_member(v, "point_value");
  if (!price_exp || !tick_units || !qty_exp || !lot_units || !point_value) return std::nullopt;
  if (*price_exp < 0 || *price_exp > 255 || *qty_exp < 0 || *qty_exp > 255) return std::nullopt;

  auto asset_name = string_member(v, "asset_class");
  if (!asset_name) return std::nullopt;
  auto asset = asset_class_from_name(*asset_name);
  if (!asset) return std::nullopt;

  const JsonValue* session_value = json_object_get(v, "session");
  if (session_value == nullptr) return std::nullopt;
  auto session = parse_session_spec(*session_value);
  if (!session) return std::nullopt;

  // Powers of ten up to 10^18 fit in a signed 64-bit integer, 10^19 does not. This has to precede
  // the casts to uint8_t below. Zero or negative ticks and lots are refused, whereas point_value
  // may have any value.
  if (*price_exp > 18 || *qty_exp > 18 || *tick_units <= 0 || *lot_units <= 0) return std::nullopt;
  ins.price_exp = static_cast<uint8_t>(*price_exp);
  ins.tick_units = *tick_units;
  ins.qty_exp = static_cast<uint8_t>(*qty_exp);
  ins.lot_units = *lot_units;
  ins.point_value = *point_value;
  ins.asset_class = *asset;
  ins.session = *session;
  return ins;
}

// Members are appended in the order given here, which fixes their order in the written text. An
// asset class outside the enumeration is written as "other" and so reads back as Other.
JsonValue instrument_to_json(const Instrument& i) {
  return json_object_from_pairs10(
      {"id", JsonValue::integer(i.id)}, {"venue", json_string_value(venue_name(i.venue))},
      {"symbol", json_string_value(i.symbol.view())}, {"price_exp", JsonValue::integer(i.price_exp)},
      {"tick_units", JsonValue::integer(i.tick_units)}, {"qty_exp", JsonValue::integer(i.qty_exp)},
      {"lot_units", JsonValue::integer(i.lot_units)}, {"point_value", JsonValue::integer(i.point_value)},
      {"asset_class", json_string_value(asset_class_name(i.asset_class))}, {"session", session_spec_to_json(i.session)});
}

}  // namespace qx::core
