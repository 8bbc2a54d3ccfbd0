// Fixed-point text helpers.
#include "core/num.hpp"

#include <cassert>

namespace qx::core {

// Converts between decimal text and scaled 64-bit integers, and rounds for division and money
// display. Parsing gathers an unsigned magnitude with overflow checks and applies the sign and
// signed range last. Formatting writes digits backwards into a scratch buffer, which
// format_scaled_full returns whole and format_scaled_int trims.
std::optional<int64_t> parse_decimal_exact(std::string_view text, unsigned exp) {
  if (exp > kMaxDecimalExp || text.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  uint64_t value = 0;
  unsigned frac_taken = 0;
  bool any_digit = false;
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      if (seen_point) return std::nullopt;
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    any_digit = true;
    unsigned d = static_cast<unsigned>(c - '0');
    if (seen_point) {
      // Extra zeros lose nothing: with exp 2, "1.500" gives 150 while "1.505" is rejected.
      if (frac_taken >= exp) {
        if (d != 0) return std::nullopt;  // would need rounding
        continue;
      }
      ++frac_taken;
    }
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) || __builtin_add_overflow(value, uint64_t{d}, &value))
      return std::nullopt;
  }
  if (!any_digit) return std::nullopt;
  // Supplies the decimals the text left out: "1.5" with exp 4 has value 15 and one decimal taken,
  // so 15 * 1000 = 15000.
  if (__builtin_mul_overflow(value, POW10[exp - frac_taken], &value)) return std::nullopt;
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (negative) {
    if (value > kMinMagnitude) return std::nullopt;
    return static_cast<int64_t>(0 - value);  // two's complement wrap reaches INT64_MIN
  }
  if (value > kMinMagnitude - 1) return std::nullopt;
  return static_cast<int64_t>(value);
}

namespace {

// Fills `scratch` (24 bytes) from its end; returns the index of the first char.
size_t format_into(int64_t value, unsigned exp, char* scratch) {
  size_t pos = 24;
  // Negating as unsigned also works for INT64_MIN, whose magnitude does not fit in int64_t.
  uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The fixed count pads the fraction with zeros: -5 with exp 2 yields "05" here and "-0.05" in
  // the end.
  for (unsigned k = 0; k < exp; ++k) {
    scratch[--pos] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  }
  if (exp > 0) scratch[--pos] = '.';
  do {
    scratch[--pos] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (value < 0) scratch[--pos] = '-';
  return pos;
}

}  // namespace

std::optional<std::string> format_scaled_full(int64_t value, unsigned exp) {
  if (exp > kMaxDecimalExp) return std::nullopt;
  char scratch[24];
  size_t pos = format_into(value, exp, scratch);
  return std::string(scratch + pos, 24 - pos);
}

size_t format_scaled_int(int64_t value, unsigned exp, char* buf) {
  if (exp > kMaxDecimalExp) return 0;
  char scratch[24];
  size_t pos = format_into(value, exp, scratch);
  size_t len = 24 - pos;
  for (size_t k = 0; k < len; ++k) buf[k] = scratch[pos + k];
  // Without a fraction, zeros are significant and must stay. Otherwise the point stops the
  // trimming: "100.00" becomes "100".
  if (exp > 0) {
    while (buf[len - 1] == '0') --len;
    if (buf[len - 1] == '.') --len;
  }
  return len;
}

std::string fixed_to_string_trimmed(int64_t value, unsigned exp) {
  char buf[24];
  size_t len = format_scaled_int(value, exp, buf);
  return std::string(buf, len);
}

int64_t div_round(int64_t a, int64_t b) {
  assert(b > 0);
  int64_t q = a / b;
  int64_t r = a % b;
  if (r < 0) {  // C++ truncates toward zero; move to the floor quotient
    --q;
    r += b;
  }
  // 2r compared with b without overflowing: r > b - r.
  if (r > b - r) return q + 1;
  // An exact half goes up only for positive a; a negative one is already at the floor, farther
  // from zero. So 7 / 2 gives 4 and -7 / 2 gives -4.
  if (r == b - r && a > 0) return q + 1;
  return q;
}

std::string format_signed_money(int64_t millionths) {
  const bool negative = millionths < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(millionths) : static_cast<uint64_t>(millionths);
  const uint64_t cents = (magnitude + 5000) / 10000;
  const std::string whole = std::to_string(cents / 100);
  // The sign follows the rounded amount: -4999 shows as "+0.00", -5000 as "-0.01".
  std::string t(1, negative && cents != 0 ? '-' : '+');
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains, never in front of the first.
    if (i > 0 && (whole.size() - i) % 3 == 0) t += ',';
    t += whole[i];
  }
  t += '.';
  t += char('0' + cents % 100 / 10);
  t += char('0' + cents % 10);
  return t;
}

}  // namespace qx::core
