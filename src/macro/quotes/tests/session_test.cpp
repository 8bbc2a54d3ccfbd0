// US sessions against session_ref.py (zoneinfo's New York clock, holidays by datetime and
// Gauss's Easter rule), and the written boundary cases.
#include <gtest/gtest.h>

#include <sstream>

#include "macro/core/dates.hpp"
#include "macro/quotes/session.hpp"
#include "macro/quotes/tests/test_util.hpp"

namespace qx::macro {
namespace {

// ms of a New York wall time on a date whose offset is known.
int64_t ny(int64_t y, uint32_t m, uint32_t d, int h, int mi, int s) {
  const int64_t off = us_eastern_utc_offset(y, m, d);
  return (days_from_civil(y, m, d) * 86400 + h * 3600 + mi * 60 + s - off) * 1000;
}

TEST(MarketSessions, MatchZoneinfoReference) {
  test::TempDir dir;
  ASSERT_TRUE(test::run_python("session_ref.py", "7 20000 '" + dir.file("s.txt").string() + "'"));
  std::istringstream in(test::read_text(dir.file("s.txt")));
  int64_t ms = 0;
  int eq = 0, fu = 0, n = 0;
  while (in >> ms >> eq >> fu) {
    EXPECT_EQ(us_equity_session(ms), eq) << ms;
    EXPECT_EQ(us_futures_session(ms), fu) << ms;
    ++n;
  }
  EXPECT_EQ(n, 20000);
}

TEST(MarketSessions, WrittenCases) {
  struct Case {
    int64_t ms;
    int equity, futures;
  } cases[] = {
      {ny(2025, 4, 18, 11, 0, 0), 2, 0},   // Good Friday: equities closed, futures open
      {ny(2024, 3, 29, 12, 0, 0), 2, 0},   // Good Friday 2024
      {ny(2021, 12, 31, 12, 0, 0), 0, 0},  // New Year on a Saturday is not kept
      {ny(2022, 12, 26, 12, 0, 0), 2, 0},  // Christmas on a Sunday moves to Monday
      {ny(2027, 6, 18, 12, 0, 0), 2, 0},   // Juneteenth on a Saturday moves to Friday
      {ny(2026, 11, 4, 9, 29, 59), 1, 1}, {ny(2026, 11, 4, 9, 30, 0), 0, 0}, {ny(2026, 11, 4, 15, 59, 59), 0, 0},
      {ny(2026, 11, 4, 16, 0, 0), 1, 1},  {ny(2026, 11, 4, 20, 0, 0), 2, 1}, {ny(2026, 11, 6, 16, 59, 59), 1, 1},
      {ny(2026, 11, 6, 17, 0, 0), 1, 2},  {ny(2026, 11, 8, 18, 0, 0), 2, 1}, {ny(2026, 11, 10, 17, 30, 0), 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(us_equity_session(c.ms), c.equity) << c.ms;
    EXPECT_EQ(us_futures_session(c.ms), c.futures) << c.ms;
  }
}

}  // namespace
}  // namespace qx::macro
