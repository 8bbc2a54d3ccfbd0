#pragma once
// Field readers shared by the exchange decoders: numbers and decimals taken
// straight from the raw member texts the JSON scanner hands out.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/instrument.hpp"
#include "core/json.hpp"
#include "feed/feed.hpp"
#include "feed/router.hpp"
#include "net/http.hpp"
#include "net/json_scan.hpp"
#include "venue_api/decimal.hpp"

namespace qx::feed::detail {

inline bool is_string_or_number(const net::JsonScanField& f) {
  return f.kind == net::JsonScanKind::String || f.kind == net::JsonScanKind::Number;
}

// A string or number of 1 to 20 digits that fits 64 bits.
inline std::optional<uint64_t> u64_field(const net::JsonScanField& f, std::string_view text) {
  if (!is_string_or_number(f)) return std::nullopt;
  return parse_u64_digits(f.in(text));
}

// A price as whole ticks of the instrument; Rounded when it was off the grid.
inline venue_api::DecimalValue price_ticks(std::string_view s, const core::Instrument& i) {
  return venue_api::parse_decimal_to_grid(s, i.price_exp, i.tick_units);
}

// One result slot of json_pick_fields: kind (Missing when absent), the boolean
// of a Bool, and the raw byte range of the value in the text.
using PickedField = net::JsonScanField;

// Picks the first value of each wanted top-level member of one JSON object:
// out[i] for keys[i] (out at least as long as keys), absent when the member is
// not there; the walk stops at the closing brace, once every key is filled or
// at the first syntax error, slots filled before it keeping their values.
inline void json_pick_fields(std::string_view text, std::span<const std::string_view> keys,
                             std::span<PickedField> out) {
  net::json_scan_get_many(text, keys, out);
}

// A quantity text as whole units of 10^-exp: exact up to exp decimals (zero
// tails too), else rounded to the nearest unit, halves up, from at most the
// first 24 decimals. Negative values are invalid, also those that round to 0
// ("-0" and "-0.00" read as 0).
inline venue_api::DecimalValue parse_decimal_rounded(std::string_view s, uint8_t exp) {
  venue_api::DecimalValue v = venue_api::parse_decimal_to_grid(s, exp, 1);
  // Decimals past the 24th are not read, so a '-' before them alone leaves a zero.
  const size_t dot = s.find('.');
  const std::string_view read = dot == std::string_view::npos ? s : s.substr(0, dot + 1 + 24);
  const bool negative = !s.empty() && s[0] == '-' && read.find_first_of("123456789") != std::string_view::npos;
  if (v.status != venue_api::DecimalStatus::Invalid && (v.value < 0 || negative))
    v.status = venue_api::DecimalStatus::Invalid;
  return v;
}

inline bool invalid(const venue_api::DecimalValue& v) {
  return v.status == venue_api::DecimalStatus::Invalid;
}
inline uint8_t rounded_flag(const venue_api::DecimalValue& v) {
  return v.status == venue_api::DecimalStatus::Rounded ? core::kFlagPriceRounded : 0;
}

// Why a REST body is not one JSON value (white space around it allowed), as the JSON
// reader words it ("trailing characters" for anything after the value); none when it is.
inline std::optional<core::JsonError> json_document_error(std::string_view body) {
  auto v = core::json_parse(body);
  if (v) return std::nullopt;
  return v.error();
}

// Milliseconds to ns, saturating at the 64-bit limits.
inline int64_t ms_to_ns(int64_t ms) {
  int64_t out;
  if (__builtin_mul_overflow(ms, int64_t{1'000'000}, &out)) return ms < 0 ? INT64_MIN : INT64_MAX;
  return out;
}

// Pushes one event to its slot's route; slot 0 reaches every slot of the feed.
inline void push_routed(FeedRouter& r, const core::MarketEvent& e) {
  if (e.slot() == 0)
    feed_out_fanout_event(r, e);
  else
    feed_out_push_event(r, e);
}

// A status event (kind 11, code in id) for one slot, left in its batch.
inline void push_slot_status(FeedRouter& r, uint32_t slot, uint64_t code, int64_t recv, uint8_t flags, uint8_t venue) {
  core::MarketEvent e;
  e.ts_recv = recv;
  e.id = code;
  e.meta = core::market_event_meta(slot, core::MarketEventKind::FeedStatus, 0, flags, venue);
  push_routed(r, e);
}

// The same, pushed and flushed.
inline void post_slot_status(FeedRouter& r, uint32_t slot, uint64_t code, int64_t recv, uint8_t flags, uint8_t venue) {
  push_slot_status(r, slot, code, recv, flags, venue);
  feed_out_flush(r);
}

// The closing status (code 8) at time t on every slot, for feeds whose clock
// is not the wall clock; the feed state becomes stopped.
inline void post_stopped_at(FeedRouter& r, int64_t t) {
  core::MarketEvent e;
  e.ts_recv = t;
  e.id = 8;
  e.meta = core::market_event_meta(0, core::MarketEventKind::FeedStatus, 0, r.status_flags, r.venue);
  feed_out_fanout_event(r, e);
  feed_out_flush(r);
  r.words[kWordFeedState] = static_cast<uint64_t>(FeedState::Stopped);
  feed_out_wake_and_publish(r);
}

// The digits of a header's value after an optional '+', blanks around it
// trimmed and zero padding dropped (a zero-padded number is still that number);
// none when the header is missing or holds anything but digits.
inline std::optional<std::string_view> header_digits(const net::HttpResponse& resp, std::string_view name) {
  const auto v = net::header(resp, name);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  return s;
}

// A header's value as a number; none also when it does not fit 64 bits.
inline std::optional<uint64_t> header_u64(const net::HttpResponse& resp, std::string_view name) {
  const auto s = header_digits(resp, name);
  return s ? parse_u64_digits(*s) : std::nullopt;
}

// A header's value as a number, held at the 64-bit limit when it is larger.
inline std::optional<uint64_t> header_u64_saturating(const net::HttpResponse& resp, std::string_view name) {
  const auto s = header_digits(resp, name);
  if (!s) return std::nullopt;
  return parse_u64_digits(*s).value_or(UINT64_MAX);
}

// A round-the-clock crypto spot instrument of an exchange with its grids.
inline core::Instrument exchange_instrument(core::InstrumentId id, core::VenueCode venue, const core::Symbol& symbol,
                                            std::pair<uint8_t, int64_t> price, std::pair<uint8_t, int64_t> lot) {
  core::Instrument i;
  i.id = id;
  i.venue = venue;
  i.symbol = symbol;
  i.price_exp = price.first;
  i.tick_units = price.second;
  i.qty_exp = lot.first;
  i.lot_units = lot.second;
  i.point_value = 1'000'000;
  i.asset_class = core::AssetClass::CryptoSpot;
  i.session = core::SessionSpec{core::ZoneKind::Utc, 0, 0, 0, 127};
  return i;
}

}  // namespace qx::feed::detail
