#pragma once
// Number texts of orders, positions and accounts: fixed-point prices and sizes
// with and without thousands separators, signed money, and the readers of the
// decimals a user types into a size box, a price box or a safety-limit setting.
// One set of writers, so a price reads the same in the ticket, the tables and
// the order questions.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/num.hpp"

namespace qx::app {

// value / 10^decimals with trailing fraction zeros (and a bare point) removed, no
// separators; empty for decimals above 18.
std::string fixed_to_string_trimmed(uint8_t decimals, int64_t value);
// Plain decimal, the smallest 64-bit value included.
std::string i64_to_string(int64_t value);
// multiplier x value with exactly `decimals` fraction digits and "," between
// groups of three integer digits; empty when the product overflows 64 bits or
// decimals is 19 or more.
std::string format_fixed_product(int64_t multiplier, uint8_t decimals, int64_t value);
// "," between groups of three digits of the integer part; a leading "-" and everything from the first "." kept.
std::string group_thousands(std::string_view text);
// Millionths as money (the one writer every window shares).
using core::format_signed_money;
// The text without any ",".
std::string strip_commas(std::string_view text);
// A bar interval of whole seconds: "1d", "2h", "15m", else "90s".
std::string interval_text(uint64_t seconds);

// A typed decimal read as a fixed-point integer of `decimals` digits that lies
// on a grid of `grid` units. The error is the reason in the user's words.
struct DecimalRules {
  uint8_t decimals = 0;
  int64_t grid = 1;
  bool allow_negative = false;
  bool allow_plus = true;
};
std::expected<int64_t, std::string> parse_decimal_fixed(std::string_view text, const DecimalRules& rules);

// A size typed into the size box (at most `qty_exp` decimals, further decimals
// only "0"; no "-", no lone sign, at least one unit): the size in units.
std::expected<int64_t, std::string> parse_size_text(std::string_view text, uint8_t qty_exp);
// A price typed into the price box: the price in ticks when it lies exactly on the tick grid.
std::expected<int64_t, std::string> parse_price_ticks(std::string_view text, uint8_t price_exp, int64_t tick_units);

// Tokens of a quick-size list: split at white space, "," and ";", empty pieces dropped.
std::vector<std::string> split_size_list(std::string_view text);

}  // namespace qx::app
