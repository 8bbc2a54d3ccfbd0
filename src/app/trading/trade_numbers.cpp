#include "app/trading/trade_numbers.hpp"

#include "core/num.hpp"

namespace qx::app {

std::string group_thousands(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string out;
  if (negative) out += '-';
  for (size_t k = 0; k < whole.size(); ++k) {
    if (k > 0 && (whole.size() - k) % 3 == 0) out += ',';
    out += whole[k];
  }
  if (point != std::string_view::npos) out += text.substr(point);
  return out;
}

std::string format_fixed_product(int64_t multiplier, uint8_t decimals, int64_t value) {
  if (decimals > 18) return {};
  const __int128 p = __int128(multiplier) * value;
  // A product past the 64-bit range is no price the program can hold: no text.
  if (p > INT64_MAX || p < INT64_MIN) return {};
  unsigned __int128 mag = p < 0 ? -static_cast<unsigned __int128>(p) : static_cast<unsigned __int128>(p);
  // Right to left: the fraction digits, the point, at least one integer digit.
  char buf[64];
  size_t at = sizeof buf;
  for (uint8_t k = 0; k < decimals; ++k) {
    buf[--at] = char('0' + int(mag % 10));
    mag /= 10;
  }
  if (decimals > 0) buf[--at] = '.';
  do {
    buf[--at] = char('0' + int(mag % 10));
    mag /= 10;
  } while (mag != 0);
  if (p < 0) buf[--at] = '-';
  return group_thousands(std::string_view(buf + at, sizeof buf - at));
}

std::string qty_text(const core::Instrument& i, int64_t qty) {
  return core::fixed_to_string_trimmed(qty, i.qty_exp);
}

}  // namespace qx::app
