// Shared macro helpers: FNV-1a, average ranks, the A&S error function and calendar
// arithmetic, against values worked out by hand and with Python's datetime/math.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "macro/core/erf.hpp"
#include "macro/core/fnv.hpp"
#include "macro/core/interim_dates.hpp"
#include "macro/core/ranks.hpp"

namespace qx::macro {
namespace {

TEST(MacroFnv, KnownVectorsAndCrSkipping) {
  EXPECT_EQ(fnv1a64_hex(fnv1a64("")), "cbf29ce484222325");
  EXPECT_EQ(fnv1a64_hex(fnv1a64("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(fnv1a64_hex(fnv1a64("foobar")), "85944171f73967e8");
  EXPECT_EQ(fnv1a64_skip_cr("a\r\nb"), fnv1a64("a\nb"));
  EXPECT_NE(fnv1a64("a\r\nb"), fnv1a64("a\nb"));
  EXPECT_EQ(fnv1a64_hex(0x1f), "000000000000001f");
}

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
  EXPECT_EQ(r[0] + r[2], 5);
  EXPECT_NE(r[0], r[2]);
}

TEST(MacroErf, AbramowitzStegunAgainstErfc) {
  // The approximation's stated bound is 1.5e-7 absolute.
  for (double x = 0; x < 6; x += 0.01) EXPECT_NEAR(erfc_abs_as7126(x), std::erfc(x), 1.5e-7) << x;
  EXPECT_NEAR(erf_as7126(-0.5), std::erf(-0.5), 1.5e-7);
  EXPECT_TRUE(std::isnan(normal_two_sided_p_as7126(std::nan(""))));
  EXPECT_EQ(normal_two_sided_p_as7126(-HUGE_VAL), 0.0);
  EXPECT_NEAR(normal_two_sided_p_as7126(1.959963984540054), 0.05, 1e-6);
  EXPECT_LE(normal_two_sided_p_as7126(0), 1.0);
}

TEST(MacroDates, DayNumbersOffsetsAndTexts) {
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(day_number_to_date_text(19787), "2024-03-05");
  EXPECT_EQ(day_number_to_date_text(-354286), "0999-12-31");
  EXPECT_EQ(day_number_to_date_text(19723), "2024-01-01");
  struct Off {
    int64_t y;
    uint32_t m, d;
    int32_t want;
  } offs[] = {{2024, 3, 9, -18000}, {2024, 3, 10, -14400},  {2024, 11, 2, -14400}, {2024, 11, 3, -18000},
              {2006, 4, 2, -14400}, {2006, 10, 29, -18000}, {1986, 4, 27, -14400}, {1986, 4, 26, -18000}};
  for (const Off& o : offs) EXPECT_EQ(us_eastern_utc_offset(o.y, o.m, o.d), o.want) << o.y << "-" << o.m << "-" << o.d;
  const int64_t day = kMacroNsPerDay;
  auto p = macro_parse_date_text("  2024-03-05 ");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, days_from_civil(2024, 3, 5) * day);
  EXPECT_EQ(p->second - p->first, day);
  p = macro_parse_date_text("2024-Q4");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, days_from_civil(2024, 10, 1) * day);
  EXPECT_EQ(p->second, days_from_civil(2025, 1, 1) * day);
  for (const char* bad : {"2024-02-30", "2024-1", "2024-3-05", "2024q1", "2024Q5", "2024Q0", "Q1-2024", "2024 Q1",
                          "0000", "2024-00", "2024-13", "3/5/24", "3/5/2024/1", "3//2024", "+3/5/2024", "3 /5/2024"})
    EXPECT_FALSE(macro_parse_date_text(bad)) << bad;
  EXPECT_TRUE(macro_parse_date_text("03/05/2024"));
  // Beyond the nanosecond range a date names no period rather than a wrapped one.
  EXPECT_FALSE(macro_parse_date_text("2426-12-18"));
  EXPECT_FALSE(macro_parse_date_text("1600-01-01"));
  EXPECT_FALSE(macro_parse_date_text("2262"));
  EXPECT_TRUE(macro_parse_date_text("2262-04-10"));
  EXPECT_EQ(macro_parse_date_text("700101")->first, 0);
}

}  // namespace
}  // namespace qx::macro
