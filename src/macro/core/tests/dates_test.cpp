// Dates against Python's datetime and zoneinfo, and the accepted date texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <sstream>

#include "macro/core/dates.hpp"
#include "macro/core/tests/python.hpp"

namespace qx::macro {
namespace {

using test::python;

// Nanoseconds in a day, so expected values can be written as day numbers times D.
constexpr int64_t D = kNsPerDay;

// 2000 is a leap year as a multiple of 400 and 1900 is not, so 29 February is accepted in one and
// refused in the other. Years 0 and 10000 lie just outside the accepted range.
TEST(MacroDates, DayNumbersAndCheckedDates) {
  EXPECT_EQ(civil_date_days_checked(1970, 1, 1), 0);
  EXPECT_EQ(civil_date_days_checked(2000, 2, 29), 11016 * D);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  for (auto [y, m, d] : std::vector<std::array<int64_t, 3>>{
           {2001, 2, 29}, {2024, 4, 31}, {2024, 13, 1}, {2024, 1, 0}, {0, 1, 1}, {1900, 2, 29}, {10000, 1, 1}})
    EXPECT_EQ(civil_date_days_checked(y, m, d), std::nullopt) << y << "-" << m << "-" << d;
}

// Every 37th day from year 1 to 9999 against datetime.date.toordinal.
TEST(MacroDates, DayNumbersEqualPythonDatetime) {
  // Python prints year, month, day and the day number relative to 1970-01-01, one date a line. The
  // step of 37 shares no factor with 7, so the samples fall on all weekdays.
  const std::string out = python(
      "import datetime as d\n"
      "o=d.date(1970,1,1).toordinal()\n"
      "for n in range(1, d.date(9999,12,31).toordinal()+1, 37):\n"
      "  x=d.date.fromordinal(n); print(x.year, x.month, x.day, n-o)");
  std::istringstream in(out);
  int64_t y, m, dd, want;
  size_t count = 0;
  while (in >> y >> m >> dd >> want) {
    ASSERT_EQ(days_from_civil(y, unsigned(m), unsigned(dd)), want);
    // Checked dates exist only within the nanosecond range, about 106751 days either side of 1970.
    // The band stays inside it, while the plain day numbers are compared for all years.
    if (want > -106000 && want < 106000) {
      ASSERT_EQ(civil_date_days_checked(y, m, dd), want * D);
    }
    // The width applies to the next field only and is therefore set again for each one; the fill
    // character persists.
    ASSERT_EQ(format_day_iso(want), (std::ostringstream() << std::setfill('0') << std::setw(4) << y << "-"
                                                          << std::setw(2) << m << "-" << std::setw(2) << dd)
                                        .str());
    ++count;
  }
  // Without this the test would pass on empty or cut output, as the loop would compare little or
  // nothing. A full run gives 98705 dates.
  EXPECT_GT(count, 90000u);
}

// Every day 1976-2037 against zoneinfo America/New_York at local noon.
TEST(MacroDates, EasternOffsetEqualsZoneinfo) {
  // The clock changes at night, so noon already shows the new offset on the day of a change. That
  // matches a function that gives one offset to the whole date.
  const std::string out = python(
      "import datetime as d, zoneinfo as z\n"
      "ny=z.ZoneInfo(\"America/New_York\"); x=d.date(1976,1,1)\n"
      "while x.year < 2038:\n"
      "  t=d.datetime(x.year,x.month,x.day,12,tzinfo=ny); "
      "print(x.year,x.month,x.day,int(t.utcoffset().total_seconds())); x+=d.timedelta(1)");
  std::istringstream in(out);
  int64_t y, m, dd, off;
  size_t count = 0;
  while (in >> y >> m >> dd >> off) {
    ASSERT_EQ(us_eastern_utc_offset(y, m, dd), off) << y << "-" << m << "-" << dd;
    ++count;
  }
  // 62 years of 365 days plus 16 leap days, which proves that the whole span was read.
  EXPECT_EQ(count, 22646u);
  EXPECT_EQ(us_eastern_utc_offset(2024, 3, 9), -18000);
  EXPECT_EQ(us_eastern_utc_offset(2024, 3, 10), -14400);
  EXPECT_EQ(us_eastern_utc_offset(2024, 11, 2), -14400);
  EXPECT_EQ(us_eastern_utc_offset(2024, 11, 3), -18000);
  EXPECT_EQ(us_eastern_utc_offset(2006, 4, 2), -14400);
  EXPECT_EQ(us_eastern_utc_offset(2006, 10, 29), -18000);
  EXPECT_EQ(us_eastern_utc_offset(1986, 4, 27), -14400);
  EXPECT_EQ(us_eastern_utc_offset(1986, 4, 26), -18000);
}

// Leading zeros are allowed and the largest signed 64-bit value still parses; one more is refused
// rather than wrapped. Signs, blanks and the empty text are refused as well.
TEST(MacroDates, DigitsParse) {
  EXPECT_EQ(parse_digits_i64("007"), 7);
  EXPECT_EQ(parse_digits_i64("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"", "+5", "-5", "12a", "9223372036854775808", " 1"})
    EXPECT_EQ(parse_digits_i64(bad), std::nullopt);
}

TEST(MacroDates, DateTextsNamePeriods) {
  const auto day = [](int64_t y, unsigned m, unsigned d) { return days_from_civil(y, m, d) * D; };
  struct Case {
    const char* text;
    int64_t start, end;
  };
  // The rows pair each accepted form with its half-open period. 690101 and 700101 stand on either
  // side of the century pivot, giving 2069 and 1970. Month and day fields between slashes may have
  // any number of leading zeros, as in 003/0005/2024.
  const Case good[] = {
      {"  2024-03-05 ", day(2024, 3, 5), day(2024, 3, 6)}, {"2024", day(2024, 1, 1), day(2025, 1, 1)},
      {"2024-12", day(2024, 12, 1), day(2025, 1, 1)},      {"240305", day(2024, 3, 5), day(2024, 3, 6)},
      {"690101", day(2069, 1, 1), day(2069, 1, 2)},        {"700101", day(1970, 1, 1), day(1970, 1, 2)},
      {"991231", day(1999, 12, 31), day(2000, 1, 1)},      {"2024Q1", day(2024, 1, 1), day(2024, 4, 1)},
      {"2024-Q4", day(2024, 10, 1), day(2025, 1, 1)},      {"20240229", day(2024, 2, 29), day(2024, 3, 1)},
      {"3/5/2024", day(2024, 3, 5), day(2024, 3, 6)},      {"03/05/2024", day(2024, 3, 5), day(2024, 3, 6)},
      {"003/0005/2024", day(2024, 3, 5), day(2024, 3, 6)},
  };
  for (const Case& c : good) EXPECT_EQ(macro_parse_date_text(c.text), (MacroPeriod{c.start, c.end})) << c.text;
  // Beside values out of range, the list holds texts close to an accepted form: nine digits in a
  // row match no length, and 2024/03/05 has the year first, where slashes call for month, day and
  // year.
  for (const char* bad :
       {"2024-02-30", "2024-1", "2024-3-05", "2024q1", "2024Q5", "2024Q0", "Q1-2024", "2024 Q1", "0000", "2024-00",
        "2024-13", "3/5/24", "3/5/2024/1", "3//2024", "+3/5/2024", "3 /5/2024", "", "202403051", "2024/03/05"})
    EXPECT_EQ(macro_parse_date_text(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace qx::macro
