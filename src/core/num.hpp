#pragma once
// Fixed-point helpers: prices and sizes are signed 64-bit integers scaled by a
// decimal exponent. Decimal text exists only at the edges (venue messages,
// files, display); these turn it into scaled integers and back without ever
// rounding silently.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace qx::core {

// 10^0 ..= 10^18; an exponent of 19 or more is never valid.
inline constexpr std::array<uint64_t, 19> POW10 = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
};

// Largest exponent the helpers accept.
inline constexpr unsigned kMaxDecimalExp = 18;

// Eight ASCII digits at p as one number, or false when any byte is not a digit.
inline bool eight_digits(const char* p, uint64_t& out) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if ((v & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull) return false;
  if (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull) return false;
  v -= 0x3030303030303030ull;
  v = v * 10 + (v >> 8);  // adjacent digits into pairs
  v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32;
  out = v;
  return true;
}

// Reads decimal text as an integer in units of 10^-exp; none when the text is
// malformed, would need rounding or does not fit in 64 bits.
std::optional<int64_t> parse_decimal_exact(std::string_view text, unsigned exp);

// The value as text with exactly `exp` decimals ("1.25", "-0.05"); none when exp > 18.
std::optional<std::string> format_scaled_full(int64_t value, unsigned exp);

// Writes the full text into `buf` (at least 24 bytes) and returns the length
// once trailing fraction zeros and a bare point are dropped; 0 when exp > 18.
size_t format_scaled_int(int64_t value, unsigned exp, char* buf);

// The trimmed text of format_scaled_int as a string ("" when exp > 18).
std::string fixed_to_string_trimmed(int64_t value, unsigned exp);

// a / b rounded to nearest, halves away from zero. b must be positive.
int64_t div_round(int64_t a, int64_t b);

// Millionths as money: a sign always ("+" for 0 too), two decimals (rounded half
// away from zero), "," between groups of three integer digits.
std::string format_signed_money(int64_t millionths);

}  // namespace qx::core
