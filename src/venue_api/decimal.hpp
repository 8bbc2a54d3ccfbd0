#pragma once
// Decimal text to fixed point for venue messages: prices and sizes arrive as
// texts such as 64123.50 or 0.00125000 and become signed 64-bit integers at an
// instrument's exponent, or whole numbers of its grid steps, without floating
// point. The common forms finish on a 64-bit fast path; only texts that really
// lose digits reach the 128-bit rounding stage.
#include <cstdint>
#include <string_view>

namespace qx::venue_api {

// How a decimal reading went.
enum class DecimalStatus : uint8_t {
  Exact = 0,    // the value is represented without loss
  Rounded = 1,  // digits were lost; the value is rounded half away from zero
  Invalid = 2,  // not an accepted decimal, or out of range; the value means nothing
};

// Result of scan_plain_decimal; value and used are meaningful only when ok is 1.
struct DecimalScan {
  uint8_t ok = 0;
  int64_t value = 0;
  uint64_t used = 0;
};

// A value with its status.
struct DecimalValue {
  int64_t value = 0;
  DecimalStatus status = DecimalStatus::Invalid;
  friend bool operator==(const DecimalValue&, const DecimalValue&) = default;
};

// Reads an unsigned plain decimal at the start of text (up to 18 integer and
// 18 fraction digits) in units of 10^-exp, never rounding; stops at the first
// byte that cannot continue the number and reports how many bytes it used.
DecimalScan scan_plain_decimal(std::string_view text, uint8_t exp);

// The whole text as a non-negative integer in units of 10^-exp ("-0" reads as 0).
DecimalValue parse_decimal_scaled(std::string_view text, uint8_t exp);

// The whole text as a signed number of grid steps (step in units of 10^-exp,
// at least 1), rounded once to the nearest step, halves away from zero.
DecimalValue parse_decimal_to_grid(std::string_view text, uint8_t exp, int64_t step);

}  // namespace qx::venue_api
