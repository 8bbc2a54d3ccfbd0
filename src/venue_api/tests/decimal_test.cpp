// Decimal readers: the fast scan, the scaled reader and the grid reader, with
// tables of exact, rounded and refused texts, and a seeded comparison of the
// grid reader against a plain long-division reference.
#include "venue_api/decimal.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <random>
#include <sstream>
#include <string>

#include "venue_api/venue_decimal.hpp"

namespace qx::venue_api {
namespace {

using S = DecimalStatus;

// The value column counts only for accepted rows. A refused row carries 0 there, and the loop
// never compares it.
struct ScaledCase {
  std::string text;
  uint8_t exp;
  int64_t value;
  S status;
};

// The expected value is the text times 10^exp, rounded half up: "1.255" at exp 2 is 125.5 and
// gives 126. The upper edge is judged after rounding: "92233720368547758.074" at exp 2 is
// 9223372036854775807.4 and still fits, while ".075" would round up to 2^63 and is refused. A
// minus sign is accepted only in front of zero.
TEST(DecimalScaled, Table) {
  // A point, these 23 zeros and a final 1 make 24 fraction digits. With "1" and 14 zeros in front,
  // the digits read as 10^38 + 1, which is below 2^127 (about 1.7 x 10^38) and accepted. One more
  // integer zero makes 10^39 + 1, which is refused.
  const std::string z23(23, '0');
  const std::string z24(24, '0');
  const ScaledCase cases[] = {
      {"1.25", 2, 125, S::Exact},
      {"0001.2500", 2, 125, S::Exact},
      {"1.", 2, 100, S::Exact},
      {".5", 2, 50, S::Exact},
      {"+7", 0, 7, S::Exact},
      {"-0", 2, 0, S::Exact},
      {"-0.00", 2, 0, S::Exact},
      {"-1", 2, 0, S::Invalid},
      {"-.5", 2, 0, S::Invalid},
      {"1.2345", 2, 123, S::Rounded},
      {"1.255", 2, 126, S::Rounded},
      {"0.125", 2, 13, S::Rounded},
      {"0.0049999", 2, 0, S::Rounded},
      {"", 2, 0, S::Invalid},
      {"+", 2, 0, S::Invalid},
      {"-", 2, 0, S::Invalid},
      {".", 2, 0, S::Invalid},
      {"1..2", 2, 0, S::Invalid},
      {"1.2.3", 2, 0, S::Invalid},
      {"1e5", 2, 0, S::Invalid},
      {" 1", 2, 0, S::Invalid},
      {"1 ", 2, 0, S::Invalid},
      {"1,5", 2, 0, S::Invalid},
      {"nan", 2, 0, S::Invalid},
      {"9223372036854775807", 0, 9223372036854775807, S::Exact},
      {"9223372036854775808", 0, 0, S::Invalid},
      {"92233720368547758.074", 2, 9223372036854775807, S::Rounded},
      {"92233720368547758.075", 2, 0, S::Invalid},
      {"5", 18, 5000000000000000000, S::Exact},
      {"10", 18, 0, S::Invalid},
      {"0.5" + z23 + "1", 0, 1, S::Rounded},
      {"0." + z24 + "5", 0, 0, S::Rounded},
      {"1" + std::string(15, '0') + "." + z23 + "1", 0, 0, S::Invalid},
      {"1" + std::string(14, '0') + "." + z23 + "1", 0, 100000000000000, S::Rounded},
      // The kept digits at 2^127 - 1 and 2^127, and 4 x 10^38 + 1, whose tenfold step passes 2^128.
      {"170141183460469.231731687303715884105727", 0, 170141183460469, S::Rounded},
      {"170141183460469.231731687303715884105728", 0, 0, S::Invalid},
      {"4" + std::string(14, '0') + "." + z23 + "1", 0, 0, S::Invalid},
      {"0.10000000", 8, 10000000, S::Exact},
      {"64123.50000000", 2, 6412350, S::Exact},
      {"0.00000001", 8, 1, S::Exact},
      {"12345678.12345678", 8, 1234567812345678, S::Exact},
      {"1.2345678x", 8, 0, S::Invalid},
  };
  for (const auto& c : cases) {
    // The status is compared for every row, so a text that loses digits must say Rounded even when
    // its value is right: "0.0049999" at exp 2 gives 0 but not Exact.
    const DecimalValue got = parse_decimal_scaled(c.text, c.exp);
    EXPECT_EQ(got.status, c.status) << c.text << " exp " << int(c.exp);
    if (c.status != S::Invalid) {
      EXPECT_EQ(got.value, c.value) << c.text;
    }
  }
}

struct GridCase {
  std::string text;
  uint8_t exp;
  int64_t step;
  int64_t value;
  S status;
};

// The expected value is a count of steps, text x 10^exp / step, with ties going away from zero:
// "101.275" at exp 2 and step 5 is 10127.5 / 5 = 2025.5 and gives 2026, its negative -2026.
// Rounding must happen once, on the final quotient: "101.216" with step 4 is 2530.4 and gives
// 2530, whereas rounding to 10122 first would make 2530.5 and then 2531. The signed range is
// lopsided, so -2^63 is accepted and +2^63 refused.
TEST(DecimalGrid, Table) {
  const GridCase cases[] = {
      {"101.25", 2, 5, 2025, S::Exact},
      {"101.27", 2, 5, 2025, S::Rounded},
      {"101.275", 2, 5, 2026, S::Rounded},
      {"-101.275", 2, 5, -2026, S::Rounded},
      {"2.5", 0, 1, 3, S::Rounded},
      {"-2.5", 0, 1, -3, S::Rounded},
      {"-1.4", 0, 1, -1, S::Rounded},
      {"0.07", 2, 25, 0, S::Rounded},
      {"-0", 0, 7, 0, S::Exact},
      {"-92233720368547758.08", 2, 1, INT64_MIN, S::Exact},
      {"92233720368547758.08", 2, 1, 0, S::Invalid},
      {"1." + std::string(25, '0') + "1", 0, 1, 1, S::Rounded},
      {"1" + std::string(12, '0'), 8, 100000000, 0, S::Invalid},
      {"1" + std::string(11, '0') + "." + std::string(9, '0'), 8, 100000000, 100000000000, S::Exact},
      {"-4" + std::string(14, '0') + "." + std::string(23, '0') + "1", 0, 1, 0, S::Invalid},
      {"-170141183460469.231731687303715884105727", 0, 1, -170141183460469, S::Rounded},
      {"101.216", 2, 4, 2530, S::Rounded},  // one rounding, not two
      {"-7", 0, 2, -4, S::Rounded},
      {"7", 0, 2, 4, S::Rounded},
      {"-5", 0, 4, -1, S::Rounded},
      {"1", 0, 0, 0, S::Invalid},  // a step below 1 is refused, never divided by
      {"abc", 2, 1, 0, S::Invalid},
  };
  for (const auto& c : cases) {
    const DecimalValue got = parse_decimal_to_grid(c.text, c.exp, c.step);
    EXPECT_EQ(got.status, c.status) << c.text << " exp " << int(c.exp) << " step " << c.step;
    if (c.status != S::Invalid) {
      EXPECT_EQ(got.value, c.value) << c.text;
    }
  }
}

// The scan reads a plain decimal at the start of the text and stops at the first character that
// cannot continue it, so "12.5x" gives 1250 with 4 characters used. It refuses where the other
// readers round: "1.23" at exp 1 fails, while "1.20" passes because the dropped digit is zero.
// Signs, a bare leading point and a point without digits after it are refused too. 18 digits are
// accepted and 19 are not.
TEST(DecimalScan, Table) {
  struct C {
    std::string text;
    uint8_t exp;
    bool ok;
    int64_t value;
    // Characters consumed, including the point and any dropped zeros: "1.20" at exp 1 uses 4.
    uint64_t used;
  };
  const C cases[] = {
      {"12.5x", 2, true, 1250, 4},
      {"1.2.3", 2, true, 120, 3},
      {"1.20", 1, true, 12, 4},
      {"1.23", 1, false, 0, 0},
      {"12.", 2, false, 0, 0},
      {".5", 2, false, 0, 0},
      {"-1", 2, false, 0, 0},
      {"+1", 2, false, 0, 0},
      {"0.00000001", 8, true, 1, 10},
      {"1234567890123456789", 0, false, 0, 0},
      {"123456789012345678", 0, true, 123456789012345678, 18},
      {"0.12345678\"", 8, true, 12345678, 10},
      {"0.1234567a", 8, true, 12345670, 9},
      {"0.12345678", 9, true, 123456780, 10},
      {"5", 19, false, 0, 0},
  };
  for (const auto& c : cases) {
    const DecimalScan s = scan_plain_decimal(c.text, c.exp);
    EXPECT_EQ(s.ok != 0, c.ok) << c.text;
    // After a refusal neither the value nor the used count is checked, so callers can rely on ok
    // alone.
    if (c.ok) {
      EXPECT_EQ(s.value, c.value) << c.text;
      EXPECT_EQ(s.used, c.used) << c.text;
    }
  }
}

// Reference: the decimal as an exact fraction N / 10^F, divided by step x
// 10^(F - exp) in 128 bits, rounded half away from zero.
TEST(DecimalGrid, MatchesLongDivisionOverRandomTexts) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261217);
  for (int iter = 0; iter < 20000; ++iter) {
    const bool neg = rng() % 4 == 0;
    // At most 9 integer digits and an exp of at most 8 keep the scaled amount below 10^17. The
    // quotient therefore fits 64 bits, which is why no generated text may come back Invalid.
    const int int_digits = static_cast<int>(rng() % 10);
    const int frac_digits = static_cast<int>(rng() % 14);
    std::string text = neg ? "-" : "";
    // Collects the digits without the point or the sign. At most 22 digits arrive here, far inside
    // 128 bits.
    __int128 n = 0;
    for (int i = 0; i < int_digits; ++i) {
      const int d = static_cast<int>(rng() % 10);
      text.push_back(static_cast<char>('0' + d));
      n = n * 10 + d;
    }
    if (frac_digits > 0) text.push_back('.');
    for (int i = 0; i < frac_digits; ++i) {
      const int d = static_cast<int>(rng() % 10);
      text.push_back(static_cast<char>('0' + d));
      n = n * 10 + d;
    }
    // Without digits the text is empty or a lone "-", which is not a number. Texts such as ".5" do
    // stay in the comparison.
    if (int_digits + frac_digits == 0) continue;
    const uint8_t exp = static_cast<uint8_t>(rng() % 9);
    const int64_t step = 1 + static_cast<int64_t>(rng() % 50);
    __int128 d = step;
    __int128 num = n;
    // The surplus of fraction digits goes into the divisor and a shortage into the numerator, so
    // no digit is lost before the division. "1.255" at exp 2 and step 5 becomes 1255 / 50, giving
    // 25 remainder 5; "1.5" at exp 3 and step 4 becomes 1500 / 4 = 375.
    if (frac_digits >= exp) {
      for (int i = exp; i < frac_digits; ++i) d *= 10;
    } else {
      for (int i = frac_digits; i < exp; ++i) num *= 10;
    }
    __int128 q = num / d;
    const __int128 r = num - q * d;
    // Works on the magnitude, before the sign is put back, so that ties move away from zero: 7 / 2
    // is 3 remainder 1, 2 x 1 >= 2 makes it 4, and "-7" ends at -4.
    if (2 * r >= d) q += 1;
    if (neg) q = -q;
    const DecimalValue got = parse_decimal_to_grid(text, exp, step);
    ASSERT_NE(got.status, S::Invalid) << text;
    ASSERT_EQ(got.value, static_cast<int64_t>(q)) << text << " exp " << int(exp) << " step " << step;
    // Exact must mean a zero remainder and nothing else, in both directions.
    ASSERT_EQ(got.status == S::Exact, r == 0) << text;
  }
}

TEST(VenueDecimal, ReadWriteRescaleLookup) {
  struct P {
    const char* text;
    std::optional<std::pair<int64_t, int>> want;
  };
  // The white-space row splits its literal after \xA0 because a hex escape swallows every hex
  // digit that follows, and the 3 would become part of it. The last two rows show that trailing
  // zeros go before the 18-digit limit applies: 19 fraction digits ending in 9 are refused, the
  // same length ending in 0 is read at scale 18.
  const P reads[] = {
      {" 0.1000 ", std::pair<int64_t, int>{1, 1}},
      {"-0", std::pair<int64_t, int>{0, 0}},
      {"+7", std::pair<int64_t, int>{7, 0}},
      {"007.50", std::pair<int64_t, int>{75, 1}},
      {"5.", std::pair<int64_t, int>{5, 0}},
      {".5", std::pair<int64_t, int>{5, 1}},
      {"\xC2\xA0"
       "3\xE3\x80\x80",
       std::pair<int64_t, int>{3, 0}},
      {"1e5", std::nullopt},
      {"1,000", std::nullopt},
      {"1.2.3", std::nullopt},
      {"--1", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"0.1234567890123456789", std::nullopt},
      {"0.1234567890123456780", std::pair<int64_t, int>{123456789012345678, 18}},
  };
  for (const auto& r : reads) {
    const auto got = venue_decimal_parse(r.text);
    ASSERT_EQ(got.has_value(), r.want.has_value()) << r.text;
    if (got) {
      EXPECT_TRUE(got->value == r.want->first) << r.text;
      EXPECT_EQ(got->scale, r.want->second) << r.text;
    }
  }
  // Refused for its digit count: 25 ones would fit 128 bits easily.
  EXPECT_FALSE(venue_decimal_parse(std::string(25, '1')).has_value());
  // 24 integer and 18 fraction digits read when the value fits 128 bits.
  const auto big = venue_decimal_parse(std::string(20, '1') + "." + std::string(18, '9'));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(venue_decimal_to_text(*big), std::string(20, '1') + "." + std::string(18, '9'));
  EXPECT_TRUE(venue_decimal_parse(std::string(24, '1') + "." + std::string(14, '9')).has_value());
  // Both parts are within their digit limits here, but 42 nines pass 2^127, so the overflow check
  // refuses them. The 38 digits of the line above fit.
  EXPECT_FALSE(venue_decimal_parse(std::string(24, '9') + "." + std::string(18, '9')).has_value());

  EXPECT_EQ(venue_decimal_to_text(1, 18), "0.000000000000000001");
  EXPECT_EQ(venue_decimal_to_text(100, 2), "1");
  EXPECT_EQ(venue_decimal_to_text(12345, 2), "123.45");
  EXPECT_EQ(venue_decimal_to_text(12300, 2), "123");
  EXPECT_EQ(venue_decimal_to_text(5, 3), "0.005");
  EXPECT_EQ(venue_decimal_to_text(-5, 3), "-0.005");
  EXPECT_EQ(venue_decimal_to_text(0, 4), "0");
  EXPECT_EQ(venue_decimal_to_text(-120, 0), "-120");
  // 2^127 does not fit the signed type, so the lowest value is made by shifting in the unsigned
  // type and converting.
  const __int128 min128 = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  EXPECT_EQ(venue_decimal_to_text(min128, 0), "-170141183460469231731687303715884105728");

  // The inner parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(venue_decimal_rescale(15, 1, 3), (VenueDecimal{1500, 3}));
  EXPECT_EQ(venue_decimal_rescale(1500, 3, 1), (VenueDecimal{15, 1}));
  EXPECT_FALSE(venue_decimal_rescale(1501, 3, 1).has_value());
  EXPECT_FALSE(venue_decimal_rescale(1, 0, 39).has_value());
  // Raising the scale by more than 38 is refused even for zero, while lowering it by any amount
  // works for zero, as the next check shows.
  EXPECT_FALSE(venue_decimal_rescale(0, 0, 200).has_value());
  EXPECT_EQ(venue_decimal_rescale(0, 200, 0), (VenueDecimal{0, 0}));
  EXPECT_FALSE(venue_decimal_rescale(7, 200, 0).has_value());

  VenueDecimalMap m;
  m["BTC"] = VenueDecimal{15, 1};
  EXPECT_EQ(venue_decimal_map_get(m, "btc"), (VenueDecimal{15, 1}));
  // A missing name reads as zero at scale 0, the same as a stored zero.
  EXPECT_EQ(venue_decimal_map_get(m, "eth"), (VenueDecimal{0, 0}));
}

// A balance written to a stream reads as the shortest text, whatever its
// stored scale; the stream's width applies to the whole text.
TEST(VenueDecimal, WrittenToAStreamAsItsText) {
  const __int128 min128 = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  const std::pair<VenueDecimal, const char*> cases[] = {
      {{12345, 2}, "123.45"},
      {{12300, 2}, "123"},
      {{5, 3}, "0.005"},
      {{-5, 3}, "-0.005"},
      {{0, 4}, "0"},
      {{-120, 0}, "-120"},
      {{1, 18}, "0.000000000000000001"},
      {{min128, 0}, "-170141183460469231731687303715884105728"},
  };
  for (const auto& [d, want] : cases) {
    std::ostringstream out;
    out << "free " << d << " BTC";
    EXPECT_EQ(out.str(), std::string("free ") + want + " BTC");
  }
  std::ostringstream padded;
  // Eight columns hold five blanks and "1.5". Writing the number in several pieces would spend the
  // width on the first piece alone.
  padded << '[' << std::setw(8) << VenueDecimal{150, 2} << ']';
  EXPECT_EQ(padded.str(), "[     1.5]");
}

}  // namespace
}  // namespace qx::venue_api
