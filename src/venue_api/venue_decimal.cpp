/*
 * Reads, writes and rescales decimals held as a 128-bit integer and a scale, using integer
 * arithmetic throughout. Parsing trims Unicode white space, splits the text at the point and
 * gathers both parts into one integer, with the fraction length as the scale. Writing reverses
 * this and drops trailing fraction zeros. Input that does not fit yields an empty optional, never
 * a rounded amount. The functions share no state.
 */
#include "venue_api/venue_decimal.hpp"

#include <algorithm>

namespace qx::venue_api {
namespace {

// Length of a Unicode white-space character encoded in UTF-8 at the start
// (forward) of s, or 0.
size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2) {
    const unsigned char d = static_cast<unsigned char>(s[1]);
    if (d == 0x85 || d == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    const unsigned char d = static_cast<unsigned char>(s[1]);
    const unsigned char e = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;  // U+1680
    // U+2000 to U+200A, U+2028, U+2029 and U+202F.
    if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Tries the last one, two and three bytes. The lengths must agree so that the tail is exactly one
// white-space character: for " x" the forward check finds 1 byte, not 2, and nothing is trimmed.
size_t trailing_space(std::string_view s) {
  for (size_t k = 1; k <= 3 && k <= s.size(); ++k) {
    const std::string_view tail = s.substr(s.size() - k);
    if (leading_space(tail) == k) return k;
  }
  return 0;
}

}  // namespace

std::optional<VenueDecimal> venue_decimal_parse(std::string_view text) {
  for (size_t k; (k = leading_space(text)) != 0;) text.remove_prefix(k);
  for (size_t k; (k = trailing_space(text)) != 0;) text.remove_suffix(k);
  if (text.empty()) return std::nullopt;
  bool neg = false;
  if (text[0] == '-' || text[0] == '+') {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  // Without a point, substr takes the whole text as the integer part. A second point or sign stays
  // inside a part and fails the digit checks below.
  const size_t dot = text.find('.');
  std::string_view ip = text.substr(0, dot);
  std::string_view fp = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (ip.empty() && fp.empty()) return std::nullopt;
  for (char c : ip)
    if (c < '0' || c > '9') return std::nullopt;
  for (char c : fp)
    if (c < '0' || c > '9') return std::nullopt;
  while (!fp.empty() && fp.back() == '0') fp.remove_suffix(1);
  // Trailing fraction zeros are already gone, but leading integer zeros still count towards the
  // 24.
  if (ip.size() > 24 || fp.size() > 18) return std::nullopt;
  __int128 v = 0;
  for (std::string_view part : {ip, fp}) {
    for (char c : part) {
      // Up to 42 digits get this far and 2^127 has 39, so each step is checked.
      if (__builtin_mul_overflow(v, static_cast<__int128>(10), &v) ||
          __builtin_add_overflow(v, static_cast<__int128>(c - '0'), &v))
        return std::nullopt;
    }
  }
  return VenueDecimal{neg ? -v : v, static_cast<uint8_t>(fp.size())};
}

std::string venue_decimal_to_text(__int128 value, uint8_t scale) {
  // Negating in the unsigned type also works for -2^127, which has no positive signed counterpart.
  unsigned __int128 mag = value < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value)
                                    : static_cast<unsigned __int128>(value);
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(mag % 10)));
    mag /= 10;
  } while (mag != 0);
  std::reverse(digits.begin(), digits.end());
  std::string out;
  if (scale == 0) {
    out = digits;
  } else {
    // Pads until one integer digit is left: 5 at scale 3 becomes "0005", split into "0" and "005".
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    std::string_view ip(digits.data(), digits.size() - scale);
    std::string_view fp(digits.data() + ip.size(), scale);
    while (!fp.empty() && fp.back() == '0') fp.remove_suffix(1);
    out.assign(ip);
    if (!fp.empty()) {
      out.push_back('.');
      out.append(fp);
    }
  }
  if (value < 0) out.insert(0, 1, '-');
  return out;
}

std::optional<VenueDecimal> venue_decimal_rescale(__int128 value, uint8_t scale, uint8_t wanted) {
  if (scale == wanted) return VenueDecimal{value, scale};
  if (wanted > scale) {
    const unsigned d = wanted - scale;
    if (d > 38) return std::nullopt;
    __int128 v = value;
    for (unsigned i = 0; i < d; ++i)
      if (__builtin_mul_overflow(v, static_cast<__int128>(10), &v)) return std::nullopt;
    return VenueDecimal{v, wanted};
  }
  const unsigned d = scale - wanted;
  // Every 128-bit value is below 10^39, so only zero divides exactly by more.
  if (d > 38) return value == 0 ? std::optional<VenueDecimal>(VenueDecimal{0, wanted}) : std::nullopt;
  __int128 p = 1;
  // At most 38 steps, and 10^38 is still below 2^127.
  for (unsigned i = 0; i < d; ++i) p *= 10;
  if (value % p != 0) return std::nullopt;
  return VenueDecimal{value / p, wanted};
}

VenueDecimal venue_decimal_map_get(const VenueDecimalMap& map, std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  auto it = map.find(key);
  return it == map.end() ? VenueDecimal{} : it->second;
}

}  // namespace qx::venue_api
