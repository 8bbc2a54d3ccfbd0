#pragma once
// The macro number writer and the IEEE total-order sort every macro text and table
// share. NaN is written "NaN", infinities "inf" and "-inf" ("+inf" when a sign is
// asked for).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qx::macro {

// "{}": the shortest decimal that reads back to the same double, never an exponent.
std::string format_shortest(double v);
// "{:.N}" (and "{:+.N}" with plus): fixed with N decimals, rounded half-even on the
// exact binary value, as C's "%.Nf" ("%+.Nf"); -0.04 at one decimal is "-0.0".
std::string format_fixed(double v, int decimals, bool plus = false);
// "{:.3e}": three decimals of mantissa, the exponent without plus sign or leading
// zeros ("1.500e-7", "-2.000e3").
std::string format_sci3(double v);

// IEEE 754 totalOrder key: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
inline uint64_t total_order_key(double v) {
  uint64_t b;
  __builtin_memcpy(&b, &v, 8);
  return (b >> 63) ? ~b : b | (uint64_t(1) << 63);
}
// Stable sort ascending in total order.
void total_order_sort(std::span<double> values);

// Table cells: the text padded with blanks to `width` characters, right- or
// left-aligned; a longer text is kept whole.
std::string pad_left(std::string_view text, size_t width);
std::string pad_right(std::string_view text, size_t width);

}  // namespace qx::macro
