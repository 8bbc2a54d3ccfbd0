#pragma once
// Field readers shared by the exchange decoders: numbers and decimals taken
// straight from the raw member texts the JSON scanner hands out.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/instrument.hpp"
#include "feed/feed.hpp"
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

// A size in units of the instrument's size exponent, halves rounded up;
// negative sizes are invalid.
inline venue_api::DecimalValue size_units(std::string_view s, const core::Instrument& i) {
  venue_api::DecimalValue v = venue_api::parse_decimal_to_grid(s, i.qty_exp, 1);
  if (v.status != venue_api::DecimalStatus::Invalid && v.value < 0) v.status = venue_api::DecimalStatus::Invalid;
  return v;
}

inline bool invalid(const venue_api::DecimalValue& v) {
  return v.status == venue_api::DecimalStatus::Invalid;
}
inline uint8_t rounded_flag(const venue_api::DecimalValue& v) {
  return v.status == venue_api::DecimalStatus::Rounded ? core::kFlagPriceRounded : 0;
}

// Milliseconds to ns, saturating at the 64-bit limits.
inline int64_t ms_to_ns(int64_t ms) {
  int64_t out;
  if (__builtin_mul_overflow(ms, int64_t{1'000'000}, &out)) return ms < 0 ? INT64_MIN : INT64_MAX;
  return out;
}

}  // namespace qx::feed::detail
