// Shared macro helpers: FNV-1a, average ranks, the A&S error function, calendar
// arithmetic, UTF-8 and white space, and the number forms, against values worked out by
// hand and with Python's datetime/math.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/utf8.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/erf.hpp"
#include "macro/core/fnv.hpp"
#include "macro/core/numbers.hpp"
#include "macro/core/ranks.hpp"
#include "macro/core/vocabulary.hpp"

namespace qx::macro {
namespace {

// The hash of the empty text is the offset basis itself, since no byte changes it. The CR LF pair
// of checks shows both sides: the skipping form hashes like LF alone, while the plain form tells
// the two apart.
TEST(MacroFnv, KnownVectorsAndCrSkipping) {
  EXPECT_EQ(fnv1a64_hex(fnv1a64("")), "cbf29ce484222325");
  EXPECT_EQ(fnv1a64_hex(fnv1a64("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(fnv1a64_hex(fnv1a64("foobar")), "85944171f73967e8");
  EXPECT_EQ(fnv1a64_skip_cr("a\r\nb"), fnv1a64("a\nb"));
  EXPECT_NE(fnv1a64("a\r\nb"), fnv1a64("a\nb"));
  // A small value shows that leading zeros are kept, so the text has 16 digits for every hash.
  EXPECT_EQ(fnv1a64_hex(0x1f), "000000000000001f");
}

// The cases cover distinct values, a tie at the top, zeros of unlike sign and ties whose members
// are not neighbours in the input. In {3, 1, 3, 2} the threes hold positions 3 and 4 and so share
// 3.5.
TEST(MacroRanks, TiesAndSignedZeros) {
  struct Case {
    std::vector<double> in, out;
  } cases[] = {{{3, 1, 2}, {3, 1, 2}},
               {{5, 5, 1}, {2.5, 2.5, 1}},
               {{-0.0, +0.0, 7}, {1.5, 1.5, 3}},
               {{3, 1, 3, 2}, {3.5, 1, 3.5, 2}},
               {{3, 1, 2, 2}, {4, 1, 2.5, 2.5}}};
  for (const Case& c : cases) EXPECT_EQ(average_ranks(c.in), c.out);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto r = average_ranks(std::vector<double>{nan, 1, nan});
  EXPECT_EQ(r[1], 1);  // NaNs never tie: they take positions 2 and 3 apart
  // Only the sum and the difference are checked, so the test does not fix which NaN comes first:
  // ranks 2 and 3 add up to 5 either way.
  EXPECT_EQ(r[0] + r[2], 5);
  EXPECT_NE(r[0], r[2]);
}

TEST(MacroErf, AbramowitzStegunAgainstErfc) {
  // The approximation's stated bound is 1.5e-7 absolute.
  for (double x = 0; x < 6; x += 0.01) EXPECT_NEAR(erfc_abs_as7126(x), std::erfc(x), 1.5e-7) << x;
  // A negative argument checks that the sign is restored, as the approximation itself works on
  // |x|.
  EXPECT_NEAR(erf_as7126(-0.5), std::erf(-0.5), 1.5e-7);
  EXPECT_TRUE(std::isnan(normal_two_sided_p_as7126(std::nan(""))));
  EXPECT_EQ(normal_two_sided_p_as7126(-HUGE_VAL), 0.0);
  // 1.96 standard deviations on both sides leave 5 percent. The tolerance is wider than the
  // approximation's own bound of 1.5e-7.
  EXPECT_NEAR(normal_two_sided_p_as7126(1.959963984540054), 0.05, 1e-6);
  // At 0 the exact tail is 1, where an approximation error could push the result above a valid
  // probability.
  EXPECT_LE(normal_two_sided_p_as7126(0), 1.0);
}

// Covers day numbers on both sides of 1970, the offset on the days around each change, and the
// date texts accepted or refused.
TEST(MacroDates, DayNumbersOffsetsAndTexts) {
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(format_day_iso(19787), "2024-03-05");
  // A year below 1000 keeps its leading zero.
  EXPECT_EQ(format_day_iso(-354286), "0999-12-31");
  EXPECT_EQ(format_day_iso(19723), "2024-01-01");
  // Each rule era is tested at its edges: second Sunday of March to first Sunday of November for
  // 2024, first Sunday of April to last Sunday of October for 2006, and last Sunday of April for
  // 1986. The day of the change already has the new offset.
  struct Off {
    int64_t y;
    uint32_t m, d;
    int32_t want;
  } offs[] = {{2024, 3, 9, -18000}, {2024, 3, 10, -14400},  {2024, 11, 2, -14400}, {2024, 11, 3, -18000},
              {2006, 4, 2, -14400}, {2006, 10, 29, -18000}, {1986, 4, 27, -14400}, {1986, 4, 26, -18000}};
  for (const Off& o : offs) EXPECT_EQ(us_eastern_utc_offset(o.y, o.m, o.d), o.want) << o.y << "-" << o.m << "-" << o.d;
  const int64_t day = kNsPerDay;
  auto p = macro_parse_date_text("  2024-03-05 ");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->start, days_from_civil(2024, 3, 5) * day);
  EXPECT_EQ(p->end - p->start, day);
  p = macro_parse_date_text("2024-Q4");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->start, days_from_civil(2024, 10, 1) * day);
  // The end is exclusive and lies in the next year for a fourth quarter.
  EXPECT_EQ(p->end, days_from_civil(2025, 1, 1) * day);
  // The refused texts include days, months and quarters out of range, missing padding, a
  // lower-case q, a two-digit year after slashes, an empty field, and signs or blanks inside a
  // field.
  for (const char* bad : {"2024-02-30", "2024-1", "2024-3-05", "2024q1", "2024Q5", "2024Q0", "Q1-2024", "2024 Q1",
                          "0000", "2024-00", "2024-13", "3/5/24", "3/5/2024/1", "3//2024", "+3/5/2024", "3 /5/2024"})
    EXPECT_FALSE(macro_parse_date_text(bad)) << bad;
  EXPECT_TRUE(macro_parse_date_text("03/05/2024"));
  // Beyond the nanosecond range a date names no period rather than a wrapped one.
  EXPECT_FALSE(macro_parse_date_text("2426-12-18"));
  EXPECT_FALSE(macro_parse_date_text("1600-01-01"));
  // The year starts within the range but its end, 2263-01-01, lies beyond it, so the whole period
  // is refused.
  EXPECT_FALSE(macro_parse_date_text("2262"));
  // The last day accepted: its end, midnight of 2262-04-11, still fits in 64 bits.
  EXPECT_TRUE(macro_parse_date_text("2262-04-10"));
  EXPECT_EQ(macro_parse_date_text("700101")->start, 0);
}

TEST(MacroText, Utf8AndWhiteSpace) {
  // The invalid rows are, in order, a lone continuation byte, a cut sequence, overlong forms of
  // two and three bytes, a surrogate, a code point above U+10FFFF and a five-byte form.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"", true},
               {"a\u00e9\u20ac\U0001F600", true},
               {"\x80", false},
               {"\xc3", false},
               {"\xc0\xa0", false},
               {"\xe0\x80\xa0", false},
               {"\xed\xa0\x80", false},
               {"\xf4\x90\x80\x80", false},
               {"\xf8\x88\x80\x80\x80", false}};
  for (const Case& c : cases) EXPECT_EQ(utf8_is_valid(c.text), c.valid) << c.text;
  // The length is in bytes, not characters: U+3000 takes three bytes in UTF-8 and U+0085 two.
  EXPECT_EQ(white_space_len("\u3000x"), 3u);
  EXPECT_EQ(white_space_len("\u0085"), 2u);
  // Only white space at the very start counts, so the blank after x gives 0.
  EXPECT_EQ(white_space_len("x "), 0u);
  EXPECT_EQ(white_space_len(""), 0u);
  // Unicode and ASCII blanks go from both ends, while the one between a and b stays.
  EXPECT_EQ(core::trim_unicode_white("\u2009\t a b\u00a0\u202f"), "a b");
  // an overlong form of a space is no white space
  EXPECT_EQ(white_space_len("\xc0\xa0"), 0u);
  EXPECT_EQ(core::trim_unicode_white("a\xc0\xa0"), "a\xc0\xa0");
}

TEST(MacroNumbers, ScientificAndShortestForms) {
  // The rows cover negative, zero and three-digit exponents; 12345.678 also shows the mantissa
  // rounding up from 1.2345678 to 1.235.
  struct Case {
    double v;
    const char* sci3;
  } cases[] = {{1.5e-7, "1.500e-7"}, {-2000, "-2.000e3"}, {0, "0.000e0"}, {12345.678, "1.235e4"}, {1e300, "1.000e300"}};
  for (const Case& c : cases) EXPECT_EQ(format_sci3(c.v), c.sci3) << c.v;
  EXPECT_EQ(format_sci3(std::nan("")), "NaN");
  EXPECT_EQ(format_sci3(-HUGE_VAL), "-inf");
  // the shortest digits, padded with zeros rather than the binary value's expansion
  EXPECT_EQ(format_shortest(1e23), "100000000000000000000000");
  EXPECT_EQ(format_shortest(0.1), "0.1");
  // A negative value that rounds to zero keeps its minus sign even when a plus sign is asked for.
  EXPECT_EQ(format_fixed(-0.04, 1, true), "-0.0");
  EXPECT_EQ(format_fixed(HUGE_VAL, 2, true), "+inf");
}

}  // namespace
}  // namespace qx::macro
