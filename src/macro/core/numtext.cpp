/*
 * Turns doubles into the number texts of the macro output. Each function settles NaN and
 * infinities first, then formats into a local buffer and returns a copy as a string.
 */
#include "macro/core/numtext.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qx::macro {

namespace {

std::string non_finite(double v) {
  return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
}

}  // namespace

std::string num_shortest(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string num_fixed(double v, int decimals) {
  if (!std::isfinite(v)) return non_finite(v);
  // printf rounds the exact binary value, ties to even
  char buf[400];
  // The largest double takes 309 integer digits, so with sign, point and closing null the buffer
  // has room for 88 decimals.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string num_signed_fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  // Handled here because non_finite writes positive infinity without the plus sign this form
  // needs.
  if (std::isinf(v)) return v > 0 ? "+inf" : "-inf";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%+.*f", decimals, v);
  return buf;
}

std::string num_sci3(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3e", v);
  std::string s(buf);
  const size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  int exp = std::atoi(s.c_str() + e + 1);
  return mant + "e" + std::to_string(exp);
}

}  // namespace qx::macro
