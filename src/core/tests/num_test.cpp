// Decimal text to scaled integers and back, and rounded division.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/num.hpp"

namespace qx::core {
namespace {

// The negative limit has a magnitude of 2^63, one more than the positive limit, so parsing and
// formatting cannot simply negate a positive int64_t to reach it.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(Num, ParseDecimalExactTable) {
  struct Case {
    const char* text;
    unsigned exp;
    std::optional<int64_t> want;
  };
  // Surplus fraction digits are accepted just when they are zero: at exponent 2, 1.2500 gives 125
  // but 1.251 gives nothing, as no rounding takes place. Missing digits are filled with zeros, so
  // 5 gives 500. Exponent 19 is refused even for 0.
  const Case cases[] = {
      {"1.2500", 2, 125},
      {"1.251", 2, std::nullopt},
      {"1.25", 2, 125},
      {"", 2, std::nullopt},
      {"-", 2, std::nullopt},
      {"+", 2, std::nullopt},
      {".", 2, std::nullopt},
      {"1e5", 2, std::nullopt},
      {"1.2.3", 2, std::nullopt},
      {" 1", 2, std::nullopt},
      {"1 ", 2, std::nullopt},
      {"+-1", 2, std::nullopt},
      {"--1", 2, std::nullopt},
      {"5", 2, 500},
      {"5.", 2, 500},
      {".5", 2, 50},
      {"-.5", 1, -5},
      {"+7", 0, 7},
      {"-0.5", 1, -5},
      {"-0", 0, 0},
      {"007.10", 2, 710},
      {"-9223372036854775808", 0, kMin},
      {"9223372036854775807", 0, kMax},
      {"9223372036854775808", 0, std::nullopt},
      {"-9223372036854775809", 0, std::nullopt},
      {"18446744073709551616", 0, std::nullopt},  // overflows the accumulator
      {"92233720368547758.08", 2, std::nullopt},  // fits as digits, not once scaled
      {"-92233720368547758.08", 2, kMin},
      {"9.223372036854775807", 18, kMax},
      {"9.223372036854775808", 18, std::nullopt},
      {"9.22337203685477580", 18, 9223372036854775800},
      {"10", 18, std::nullopt},  // 10^19 does not fit
      {"1", 18, 1000000000000000000},
      {"0.000000000000000001", 18, 1},
      {"1", 19, std::nullopt},
      {"0", 19, std::nullopt},
      {"1.0000000000000000000000000000", 0, 1},
      {"1,5", 2, std::nullopt},
      {"0x10", 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_decimal_exact(c.text, c.exp), c.want) << '"' << c.text << "\" exp " << c.exp;
}

TEST(Num, FormatTable) {
  struct Case {
    int64_t value;
    unsigned exp;
    const char* full;     // nullptr: no text
    const char* trimmed;  // "" with full nullptr
  };
  const Case cases[] = {
      {125, 2, "1.25", "1.25"},
      {5, 2, "0.05", "0.05"},
      {-5, 2, "-0.05", "-0.05"},
      {0, 0, "0", "0"},
      {0, 3, "0.000", "0"},
      {-1500, 3, "-1.500", "-1.5"},
      {150, 2, "1.50", "1.5"},
      {200, 2, "2.00", "2"},
      {-200, 2, "-2.00", "-2"},
      {1000, 0, "1000", "1000"},
      {kMin, 18, "-9.223372036854775808", "-9.223372036854775808"},
      {kMax, 0, "9223372036854775807", "9223372036854775807"},
      {kMin, 0, "-9223372036854775808", "-9223372036854775808"},
      {1, 18, "0.000000000000000001", "0.000000000000000001"},
      {7, 19, nullptr, ""},
  };
  for (const auto& c : cases) {
    auto full = format_scaled_full(c.value, c.exp);
    if (c.full == nullptr) {
      EXPECT_FALSE(full.has_value()) << c.value;
    } else {
      // Comparing the optional itself lets a missing text fail the check without being
      // dereferenced.
      EXPECT_EQ(full, std::string(c.full)) << c.value << " exp " << c.exp;
    }
    // The longest text has 21 characters: a sign, 19 digits and a point. The string below is built
    // from the returned length, so it needs no terminator.
    char buf[24];
    size_t n = format_scaled_int(c.value, c.exp, buf);
    EXPECT_EQ(std::string(buf, n), c.trimmed) << c.value << " exp " << c.exp;
    EXPECT_EQ(fixed_to_string_trimmed(c.value, c.exp), c.trimmed);
  }
  EXPECT_EQ(format_scaled_full(kMin, 18)->size(), 21u);
}

// Every formatted value parses back to itself at the same exponent.
TEST(Num, FormatParseRoundTrip) {
  // The seed is fixed so that a failure repeats, and it must not be zero, because these shifts and
  // xors would then yield zero forever.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int n = 0; n < 20000; ++n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The varying shift spreads the values over magnitudes, from full 64-bit numbers down to 0 or
    // -1 at a shift of 63. It is done on the signed value to keep the sign.
    int64_t v = static_cast<int64_t>(x) >> (x % 64);
    // The remainder gives exponents 0 to 18, the range that both directions accept.
    unsigned exp = static_cast<unsigned>((x >> 8) % 19);
    auto text = format_scaled_full(v, exp);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(parse_decimal_exact(*text, exp), v) << *text;
    EXPECT_EQ(parse_decimal_exact(fixed_to_string_trimmed(v, exp), exp), v);
  }
}

TEST(Num, DivRound) {
  struct Case {
    int64_t a, b, want;
  };
  // Results go to the nearest integer and halves go away from zero: 5/2 gives 3 and -5/2 gives -3,
  // while -5/4 is -1.25 and gives -1. The rows near the limits catch rounding that overflows, such
  // as adding half the divisor to kMax or doubling the remainder kMax - 1. The divisors here are
  // all positive.
  const Case cases[] = {
      {5, 2, 3},
      {-5, 2, -3},
      {-5, 4, -1},
      {-7, 4, -2},
      {7, 4, 2},
      {4, 2, 2},
      {0, 3, 0},
      {1, 3, 0},
      {2, 3, 1},
      {-1, 3, 0},
      {-2, 3, -1},
      {kMax, kMax, 1},
      {kMin, 1, kMin},
      {kMax, 2, 4611686018427387904},
      {kMin, 2, -4611686018427387904},
      {kMin, kMax, -1},
      {kMax - 1, kMax, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(div_round(c.a, c.b), c.want) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace qx::core
