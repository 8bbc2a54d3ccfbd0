/*
 * Turns fixed-point integers into text and typed decimals back into fixed-point integers, with
 * integer arithmetic throughout so no digit is rounded. The writers share one digit routine that
 * works on an unsigned magnitude and a separate sign, and the grouping of thousands is laid over
 * its finished text. The readers for sizes and prices both go through one strict parser and pass
 * its error text on unchanged, adding only their own last check or division. The functions keep no
 * state, so they may be called in any order.
 */
#include "app/trading/numbers.hpp"

#include <limits>

#include "core/helpers.hpp"
#include "core/trim.hpp"
#include "sdk/panels/dom/dom_captions.hpp"

namespace qx::app {
namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// Digits of |v| / 10^decimals, right to left into a 24-byte buffer: fraction
// digits, ".", integer digits (at least one), "-". Returns the text.
std::string fixed_digits(uint8_t decimals, bool negative, uint64_t magnitude) {
  char buf[48];
  size_t at = sizeof buf;
  for (uint8_t i = 0; i < decimals; ++i) {
    buf[--at] = char('0' + magnitude % 10);
    magnitude /= 10;
  }
  if (decimals > 0) buf[--at] = '.';
  do {
    buf[--at] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) buf[--at] = '-';
  return std::string(buf + at, sizeof buf - at);
}

// Negating in unsigned arithmetic also works for the smallest int64, whose positive counterpart
// does not fit: it gives 9223372036854775808.
uint64_t magnitude_of(int64_t v) {
  return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
}

}  // namespace

std::string fixed_to_string_trimmed(uint8_t decimals, int64_t value) {
  if (decimals > 18) return {};
  std::string t = fixed_digits(decimals, value < 0, magnitude_of(value));
  if (decimals == 0) return t;
  size_t end = t.size();
  for (uint8_t i = 0; i < decimals && t[end - 1] == '0'; ++i) --end;
  if (t[end - 1] == '.') --end;
  t.resize(end);
  return t;
}

std::string i64_to_string(int64_t value) {
  return fixed_digits(0, value < 0, magnitude_of(value));
}

std::string format_fixed_product(int64_t multiplier, uint8_t decimals, int64_t value) {
  if (decimals >= 19) return {};
  // Two 64-bit factors always fit a 128-bit product, so the range check sees the true value before
  // it is narrowed.
  const i128 p = i128(multiplier) * i128(value);
  if (p > i128(std::numeric_limits<int64_t>::max()) || p < i128(std::numeric_limits<int64_t>::min())) return {};
  return group_thousands(fixed_digits(decimals, p < 0, magnitude_of(int64_t(p))));
}

std::string group_thousands(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string out;
  out.reserve(text.size() + whole.size() / 3 + 1);
  if (negative) out += '-';
  for (size_t i = 0; i < whole.size(); ++i) {
    // Counts the digits left, not the digits written: in 1234567 commas go before indexes 1 and 4,
    // which gives 1,234,567.
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (point != std::string_view::npos) out += text.substr(point);
  return out;
}

std::string strip_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ',') out += c;
  return out;
}

std::string interval_text(uint64_t s) {
  // Only a unit that divides evenly is used, largest first: 5400 is not whole hours and becomes
  // 90m, and 0 falls through to 0s.
  if (s >= 86'400 && s % 86'400 == 0) return std::to_string(s / 86'400) + "d";
  if (s >= 3'600 && s % 3'600 == 0) return std::to_string(s / 3'600) + "h";
  if (s >= 60 && s % 60 == 0) return std::to_string(s / 60) + "m";
  return std::to_string(s) + "s";
}

std::expected<int64_t, std::string> parse_decimal_fixed(std::string_view text, const DecimalRules& r) {
  if (r.decimals > 18) return std::unexpected("more than 18 decimals cannot be kept");
  std::string_view t = core::trim_ascii_white(text);
  if (t.empty()) return std::unexpected("no number was given");
  bool negative = false;
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    if (negative && !r.allow_negative) return std::unexpected("it must not be negative");
    if (!negative && !r.allow_plus) return std::unexpected("it is not a plain number");
    t.remove_prefix(1);
  }
  if (t.empty()) return std::unexpected("a sign alone is not a number");
  u128 v = 0;
  bool point = false, digit = false;
  uint32_t frac = 0;
  // One above the largest int64, because a negative number may reach that magnitude; a positive
  // number of this size is refused after the loops.
  constexpr u128 kLimit = u128(uint64_t(std::numeric_limits<int64_t>::max())) + 1;
  for (char c : t) {
    if (c == '.') {
      if (point) return std::unexpected("it has more than one point");
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::unexpected("it is not a number");
    digit = true;
    // Zeros past the kept decimals are dropped: with 2 decimals 1.500 reads as 150, while 1.505 is
    // refused.
    if (point && frac >= r.decimals) {
      if (c != '0') return std::unexpected("it has more than " + core::count_text(r.decimals, "decimal"));
      continue;
    }
    if (point) ++frac;
    v = v * 10 + u128(c - '0');
    if (v > kLimit) return std::unexpected("it is too large");
  }
  if (!digit) return std::unexpected("it is not a number");
  // Scales a short fraction up: 1.5 with 3 decimals has read 15 with one fraction digit, and two
  // rounds make it 1500.
  for (uint32_t i = frac; i < r.decimals; ++i) {
    v *= 10;
    if (v > kLimit) return std::unexpected("it is too large");
  }
  if (!negative && v == kLimit) return std::unexpected("it is too large");
  const int64_t value = negative ? int64_t(-i128(v)) : int64_t(v);
  const int64_t grid = r.grid < 1 ? 1 : r.grid;
  if (value % grid != 0) return std::unexpected("it does not fall on the grid of " + i64_to_string(grid) + " units");
  return value;
}

std::expected<int64_t, std::string> parse_size_text(std::string_view text, uint8_t qty_exp) {
  auto v = parse_decimal_fixed(text, {qty_exp, 1, false, true});
  if (!v) return v;
  if (*v < 1) return std::unexpected("the size must be at least one unit");
  return v;
}

std::expected<int64_t, std::string> parse_price_ticks(std::string_view text, uint8_t price_exp, int64_t tick_units) {
  const int64_t tick = tick_units < 1 ? 1 : tick_units;
  auto v = parse_decimal_fixed(text, {price_exp, tick, true, true});
  if (!v) return v;
  // The parser has already refused anything off the grid, so this division is exact: 100.25 at 2
  // decimals with a tick of 25 units is 401.
  return *v / tick;
}

// Unicode white space in full (the no-break, en to hair, line, paragraph, narrow, ogham and
// ideographic spaces and the next-line mark), commas and semicolons, as the DOM reads it.
std::vector<std::string> split_size_list(std::string_view text) {
  return sdk::split_size_list(text);
}

}  // namespace qx::app
