/*
 * Writes doubles as text, sorts them in total order and pads table cells. Each number writer sends
 * NaN and infinities to special first, so the digit handling after it sees finite values only.
 * format_shortest lays out its digits itself, while the fixed and scientific forms start from
 * snprintf.
 */
#include "macro/core/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qx::macro {

namespace {
std::string special(double v, bool plus) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : plus ? "+inf" : "inf";
}
}  // namespace

std::string format_shortest(double v) {
  if (!std::isfinite(v)) return special(v, false);
  // the shortest digits come from the scientific form; the fixed form is built from
  // them with zeros, never from the exact binary value's longer expansion
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, size_t(r.ptr - buf));
  const size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  const int exp = std::stoi(std::string(sci.substr(e + 1)));
  std::string out;
  if (!mant.empty() && mant[0] == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  // value = 0.digits x 10^(exp + 1)
  const int point = exp + 1;
  if (point <= 0) {
    out += "0.";
    // For 0.001 the digits are 1 and point is -2, so two zeros go between the point and the digit.
    out.append(size_t(-point), '0');
    out += digits;
  } else if (size_t(point) >= digits.size()) {
    out += digits;
    // An integer with fewer digits than places is filled with zeros: 1e23 has one digit and point
    // 24, so 23 zeros follow.
    out.append(size_t(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, size_t(point));
    out += '.';
    out += digits.substr(size_t(point));
  }
  return out;
}

std::string format_fixed(double v, int decimals, bool plus) {
  if (!std::isfinite(v)) return special(v, plus);
  // The largest double has 309 integer digits; with a sign, a point and 60 decimals it still fits
  // the buffer.
  decimals = std::clamp(decimals, 0, 60);
  char buf[512];
  std::snprintf(buf, sizeof buf, plus ? "%+.*f" : "%.*f", decimals, v);
  return buf;
}

std::string format_sci3(double v) {
  if (!std::isfinite(v)) return special(v, false);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3e", v);
  const std::string_view s(buf);
  const size_t e = s.find('e');
  // Reading the exponent as an integer drops its plus sign and leading zeros: e-07 becomes e-7 and
  // e+03 becomes e3.
  return std::string(s.substr(0, e)) + "e" + std::to_string(std::atoi(buf + e + 1));
}

void total_order_sort(std::span<double> values) {
  // Comparing keys instead of the doubles gives NaN a fixed place; with a plain < it would break
  // the ordering the sort relies on.
  std::stable_sort(values.begin(), values.end(),
                   [](double a, double b) { return total_order_key(a) < total_order_key(b); });
}

std::string pad_left(std::string_view text, size_t width) {
  std::string out;
  if (text.size() < width) out.assign(width - text.size(), ' ');
  out += text;
  return out;
}

std::string pad_right(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace qx::macro
