// Day numbers and zone minutes: the documented values, and every daylight-saving
// transition of 2008-2037 against Python's zoneinfo.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <sstream>

#include "script/rt/runtime.hpp"
#include "script/tests/runtime/engines.hpp"

namespace qx::script {
namespace {

// Returns UTC milliseconds since 1970-01-01 for a civil date and time; month and day count from 1.
// January and February move to the previous year, so a leap day is the last day of its shifted
// year. For 1970-01-01 the parts sum to 719468 and the result is 0.
double utc_ms(int y, int mo, int d, int h, int mi) {
  // Days from civil, written plainly for the test (Howard Hinnant's algorithm).
  y -= mo <= 2;
  // Division in C++ truncates toward zero, so the 399 makes negative years floor: year -1 belongs
  // to era -1, not era 0.
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153L * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  return double(((days * 24 + h) * 60 + mi) * 60000);
}

TEST(RuntimeCalendar, ValuesAsDocumented) {
  const IrModule& m = prototype_module();
  auto civil = [&](std::int64_t y, std::int64_t mo, std::int64_t d) {
    return test::run_ir(m, "rt_days_from_civil", {{IrValue::i64(y), IrValue::i64(mo), IrValue::i64(d)}})[0];
  };
  // Results are compared as hex text of the two's complement bits, so -1 is expected as
  // i64:ffffffffffffffff.
  auto i64 = [](std::int64_t v) { return test::value_text(ValType::I64, std::uint64_t(v)); };
  EXPECT_EQ(civil(1970, 1, 1), i64(0));
  EXPECT_EQ(civil(2000, 3, 1), i64(11017));
  EXPECT_EQ(civil(1969, 12, 31), i64(-1));
  EXPECT_EQ(civil(2024, 2, 29), i64(19782));

  auto minute = [&](double ms, int zone) {
    auto r = test::run_ir(m, "rt_tz_minute", {{IrValue::f64(ms), IrValue::i32(zone)}})[0];
    // Skips the "f64:" prefix and turns the hex bits back into a double. NaN becomes -1, which no
    // minute of a day can equal.
    return r == "f64:nan" ? -1.0 : std::bit_cast<double>(std::stoull(r.substr(4), nullptr, 16));
  };
  // This instant is 22:13:20 UTC, so zone 0 gives 22 * 60 + 13 = 1333 and the seconds are dropped.
  // Zone 5 is nine hours ahead and wraps past midnight to 07:13, which is 433.
  const double t = 1700000000000.0;
  const std::pair<int, double> at_t[] = {{0, 1333}, {3, 1333}, {1, 1033}, {2, 973},
                                         {4, 1393}, {5, 433},  {6, 553},  {7, 1333}};
  for (auto [zone, want] : at_t) EXPECT_EQ(minute(t, zone), want) << zone;
  EXPECT_EQ(minute(0, 0), 0);
  // One minute before the epoch must floor to 23:59 of the previous day rather than give a
  // negative minute.
  EXPECT_EQ(minute(-60000, 0), 1439);
  EXPECT_EQ(minute(std::numeric_limits<double>::quiet_NaN(), 1), -1);
  // Each pair straddles a clock change by one minute. Here 01:59 (119) is followed by 03:00 (180),
  // while zone 6 in April falls back from 02:59 (179) to 02:00 (120).
  EXPECT_EQ(minute(utc_ms(2024, 3, 10, 6, 59), 1), 119);
  EXPECT_EQ(minute(utc_ms(2024, 3, 10, 7, 0), 1), 180);
  EXPECT_EQ(minute(utc_ms(2024, 3, 31, 0, 59), 3), 59);
  EXPECT_EQ(minute(utc_ms(2024, 3, 31, 1, 0), 3), 120);
  EXPECT_EQ(minute(utc_ms(2024, 4, 6, 15, 59), 6), 179);
  EXPECT_EQ(minute(utc_ms(2024, 4, 6, 16, 0), 6), 120);
  EXPECT_EQ(minute(utc_ms(2024, 10, 5, 16, 0), 6), 180);
  for (double far : {1e300, -1e300}) {  // saturates, no trap
    double v = minute(far, 1);
    EXPECT_TRUE(v >= 0 && v < 1440) << v;
  }
}

TEST(RuntimeCalendar, ZonesMatchZoneinfo2008To2037) {
  int st = 0;
  std::string out =
      test::run_command("/usr/bin/python3 '" + test::source_dir() + "/src/script/tests/runtime/tz_ref.py' 2>&1", &st);
  ASSERT_EQ(st, 0) << "the reference needs /usr/bin/python3 with zoneinfo and the tzdata package: " << out;
  std::istringstream is(out);
  int zone;
  long long ms;
  int want;
  test::Job job{"rt_tz_minute", {}};
  std::vector<int> wants;
  // Extraction stops at the first text that is not a number, so the row count below also catches
  // output that breaks off early.
  while (is >> zone >> ms >> want) {
    job.rows.push_back({IrValue::f64(double(ms)), IrValue::i32(zone)});
    wants.push_back(want);
  }
  ASSERT_EQ(wants.size(), 4000u);
  // The interpreter, our engine and Node agree; the interpreter matches zoneinfo.
  auto ir = test::expect_engines_agree(prototype_module(), {job})[0];
  int bad = 0;
  for (std::size_t i = 0; i < wants.size(); ++i) {
    std::string w = test::value_text(ValType::F64, std::bit_cast<std::uint64_t>(double(wants[i])));
    // Every mismatch is counted, but only the first five are printed.
    if (ir[i] != w && ++bad <= 5)
      ADD_FAILURE() << "zone " << job.rows[i][1].as_i32() << " at " << std::int64_t(job.rows[i][0].as_f64())
                    << " ms: " << ir[i] << ", zoneinfo " << wants[i];
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace qx::script
