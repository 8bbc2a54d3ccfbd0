/*
 * Converts decimal text to integers through up to three readers, each starting again from the
 * first character. scan_plain_decimal takes the common unsigned form, exact_reader adds signs and
 * surplus zeros, and wide_reader keeps digits that must be rounded away. The two parse functions
 * try them in that order, so a refusal by an early reader often means only that the next one must
 * decide. The readers share no state.
 */
#include "venue_api/decimal.hpp"

#include <cstring>

#include "core/num.hpp"

namespace qx::venue_api {
namespace {

constexpr const auto& kPow10 = core::POW10;

constexpr uint64_t kI64Max = 0x7FFF'FFFF'FFFF'FFFFull;

// Characters below '0' wrap to large values in the cast ('/' becomes 255), so one comparison
// covers both ends of the range.
inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') <= 9;
}

// Reads sign, digits and fraction exactly into 64 bits (surplus fraction digits
// must be zero); false when the text needs the rounding stage or is malformed.
bool exact_reader(std::string_view t, uint8_t exp, int64_t& out) {
  if (exp > 18 || t.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
    if (t.size() == 1) return false;
  }
  uint64_t acc = 0;
  bool any_digit = false;
  bool point = false;
  unsigned taken = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    if (!is_digit(c)) return false;
    any_digit = true;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (point) {
      // With exp 1, "1.500" takes the 5 and skips both zeros, giving 15; "1.52" fails here and is
      // left to the rounding stage.
      if (taken >= exp) {
        if (d != 0) return false;
        continue;
      }
      ++taken;
    }
    if (__builtin_mul_overflow(acc, uint64_t{10}, &acc) || __builtin_add_overflow(acc, uint64_t{d}, &acc)) return false;
  }
  if (!any_digit) return false;
  // Supplies the fraction digits the text lacks: "1.5" with exp 3 has acc 15 and taken 1, so 15 *
  // 100 = 1500. The exp check at the top keeps the index within 0 to 18.
  if (__builtin_mul_overflow(acc, kPow10[exp - taken], &acc)) return false;
  if (neg) {
    // A negative value may have magnitude 2^63, one more than a positive one. Negating in unsigned
    // arithmetic reaches INT64_MIN without signed overflow.
    if (acc > kI64Max + 1) return false;
    out = static_cast<int64_t>(0 - acc);
  } else {
    if (acc > kI64Max) return false;
    out = static_cast<int64_t>(acc);
  }
  return true;
}

// The text read into a signed 128-bit number of units of 10^-kept, keeping at
// most 24 fraction digits.
struct WideReading {
  bool ok = false;
  __int128 n = 0;
  unsigned kept = 0;
  // Set when a nonzero digit after the 24th fraction digit was cut off, so n alone no longer tells
  // whether the reading was exact.
  bool dropped_nonzero = false;
};

WideReading wide_reader(std::string_view t) {
  WideReading r;
  if (t.empty()) return r;
  size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 127;
  unsigned __int128 acc = 0;
  bool any_digit = false;
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      if (point) return r;
      point = true;
      continue;
    }
    if (!is_digit(c)) return r;
    any_digit = true;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (point) {
      if (r.kept >= 24) {
        if (d != 0) r.dropped_nonzero = true;
        continue;
      }
      ++r.kept;
    }
    // A magnitude of 2^127 or more is refused before it is formed: 10 * acc can pass
    // 2^128 and wrap to a small number that would read as a wrong value.
    if (acc > (kLimit - 1 - d) / 10) return r;
    acc = acc * 10 + d;
  }
  if (!any_digit) return r;
  // acc is below 2^127 here, so neither the cast nor the negation can overflow.
  r.n = neg ? -static_cast<__int128>(acc) : static_cast<__int128>(acc);
  r.ok = true;
  return r;
}

// Callers pass at most 24, the limit on kept digits, so the product stays far below 2^127.
__int128 pow10_wide(unsigned n) {
  __int128 p = 1;
  for (unsigned i = 0; i < n; ++i) p *= 10;
  return p;
}

}  // namespace

DecimalScan scan_plain_decimal(std::string_view text, uint8_t exp) {
  DecimalScan s;
  if (exp > 18 || text.empty() || !is_digit(text[0])) return s;
  const char* p = text.data();
  const size_t len = text.size();
  size_t i = 0;
  uint64_t ip = 0;
  while (i < len && i < 18 && is_digit(p[i])) {
    ip = ip * 10 + static_cast<uint64_t>(p[i] - '0');
    ++i;
  }
  // A 19th integer digit refuses the text, since stopping here would report a cut number as a
  // complete one.
  if (i == 18 && i < len && is_digit(p[i])) return s;
  uint64_t frac = 0;
  unsigned f = 0;
  if (i < len && p[i] == '.') {
    ++i;
    // "5." is refused here, while exact_reader accepts it as 5.
    if (i >= len || !is_digit(p[i])) return s;
    uint64_t eight = 0;
    // Taken only if the digit run cannot be longer than eight. The result goes to a separate
    // variable, so frac is still 0 if the call fails and the loop takes over.
    if (len - i >= 8 && (len - i == 8 || !is_digit(p[i + 8])) && core::eight_digits(p + i, eight)) {
      frac = eight;
      f = 8;
      i += 8;
    } else {
      while (i < len && is_digit(p[i])) {
        if (f == 18) return s;
        frac = frac * 10 + static_cast<uint64_t>(p[i] - '0');
        ++f;
        ++i;
      }
    }
  }
  // Brings the fraction to exp digits. With exp 3, "1.5" turns 5 into 500 and the sum is 1500;
  // with exp 1, "1.500" divides 500 by 100 and the sum is 15.
  if (f <= exp) {
    frac *= kPow10[exp - f];
  } else {
    const uint64_t div = kPow10[f - exp];
    if (frac % div != 0) return s;
    frac /= div;
  }
  uint64_t scaled;
  if (__builtin_mul_overflow(ip, kPow10[exp], &scaled)) return s;
  uint64_t sum;
  if (__builtin_add_overflow(scaled, frac, &sum) || sum > kI64Max) return s;
  s.ok = 1;
  s.value = static_cast<int64_t>(sum);
  s.used = i;
  return s;
}

DecimalValue parse_decimal_scaled(std::string_view text, uint8_t exp) {
  if (exp <= 18) {
    const DecimalScan s = scan_plain_decimal(text, exp);
    // The scan stops at the first foreign byte and still reports ok, so "1.5x" is caught only by
    // comparing used with the length.
    if (s.ok && s.used == text.size()) return {s.value, DecimalStatus::Exact};
    int64_t v;
    if (exact_reader(text, exp, v)) {
      if (v < 0) return {0, DecimalStatus::Invalid};
      return {v, DecimalStatus::Exact};
    }
  }
  const WideReading w = wide_reader(text);
  // With no more than exp fraction digits there is nothing to round, so the text was malformed or
  // too large. This also keeps the subtraction below from going negative.
  if (!w.ok || w.n < 0 || w.kept <= exp) return {0, DecimalStatus::Invalid};
  const __int128 div = pow10_wide(w.kept - exp);
  __int128 q = w.n / div;
  const __int128 r = w.n - q * div;
  // "1.25" with exp 1 gives n 125, div 10, q 12 and r 5, so the half rounds up to 13. Digits cut
  // after the 24th cannot change this choice, because half of div is a whole number.
  if (2 * r >= div) q += 1;
  if (q > static_cast<__int128>(kI64Max)) return {0, DecimalStatus::Invalid};
  return {static_cast<int64_t>(q), DecimalStatus::Rounded};
}

DecimalValue parse_decimal_to_grid(std::string_view text, uint8_t exp, int64_t step) {
  // No caller passes a step below 1; refusing it keeps the division safe.
  if (step < 1) return {0, DecimalStatus::Invalid};
  if (exp <= 18) {
    int64_t a = 0;
    bool have = false;
    const DecimalScan s = scan_plain_decimal(text, exp);
    if (s.ok && s.used == text.size()) {
      a = s.value;
      have = true;
    } else {
      have = exact_reader(text, exp, a);
    }
    if (have) {
      if (step == 1) return {a, DecimalStatus::Exact};
      int64_t q = a / step;
      int64_t r = a % step;
      // Division truncates toward zero, so this turns it into a floor with r in 0 to step - 1: -7
      // with step 5 goes from q -1, r -2 to q -2, r 3.
      if (r < 0) {
        q -= 1;
        r += step;
      }
      if (r == 0) return {q, DecimalStatus::Exact};
      // 2r compared without overflow: r < step <= INT64_MAX.
      const uint64_t two_r = 2 * static_cast<uint64_t>(r);
      const uint64_t st = static_cast<uint64_t>(step);
      // q is the floor, so a negative half is already away from zero and stays: with step 10, -15
      // gives -2 and 15 gives 2.
      if (two_r > st || (two_r == st && a > 0)) q += 1;
      return {q, DecimalStatus::Rounded};
    }
  }
  const WideReading w = wide_reader(text);
  if (!w.ok || w.kept <= exp) return {0, DecimalStatus::Invalid};
  __int128 d = static_cast<__int128>(step);
  // Scales the step to the text's digits so that rounding happens once. "0.0299" with exp 2 and
  // step 2 gives n 299 and d 200, hence 1; rounding to 0.03 first would give 2.
  for (unsigned i = exp; i < w.kept; ++i) {
    if (__builtin_mul_overflow(d, static_cast<__int128>(10), &d)) return {0, DecimalStatus::Invalid};
  }
  __int128 q = w.n / d;
  const __int128 r = w.n - q * d;
  const __int128 ar = r < 0 ? -r : r;
  // Compares with d - ar because doubling ar could overflow when d is near 2^127.
  if (ar >= d - ar) q += (w.n < 0) ? -1 : 1;
  if (q > static_cast<__int128>(kI64Max) || q < -static_cast<__int128>(kI64Max) - 1) {
    return {0, DecimalStatus::Invalid};
  }
  const bool rounded = r != 0 || w.dropped_nonzero;
  return {static_cast<int64_t>(q), rounded ? DecimalStatus::Rounded : DecimalStatus::Exact};
}

}  // namespace qx::venue_api
