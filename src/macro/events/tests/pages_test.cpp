// The archived calendar page readers on committed fixture pages and small cases.
#include <gtest/gtest.h>

#include <optional>

#include "macro/core/dates.hpp"
#include "macro/events/calendar_pages.hpp"

namespace qx::macro {
namespace {

std::string fixture_root() {
  return std::string(QX_MACRO_SOURCE_DIR) + "/src/macro/events/tests/data";
}

std::string block(const std::string& month, const std::string& date) {
  return "<div class=\"fomc-meeting__month\"><strong>" + month + "</strong></div><div class=\"fomc-meeting__date\">" +
         date + "</div>";
}

TEST(CalendarPages, FomcFixture) {
  auto page = read_archived_calendar_page(fixture_root(), "fomc_calendars.html");
  ASSERT_TRUE(page) << page.error();
  const auto m = fomc_meetings_from_page(*page);
  std::vector<std::string> decisions;
  for (const FomcMeeting& x : m) decisions.push_back(format_day_iso(x.decision_day));
  // The unreadable "Twenty twenty-four" heading leaves its block to 2025 (31-1 wraps into
  // 2026); the heading 99999999999999999 is beyond any date and leaves its block to 2024.
  const std::vector<std::string> want = {"2024-03-03", "2024-11-07", "2024-12-18", "2025-01-29", "2025-03-19",
                                         "2025-05-01", "2025-06-16", "2025-12-10", "2026-01-01"};
  EXPECT_EQ(decisions, want);
  EXPECT_EQ(format_day_iso(m[5].first_day), "2025-04-30");
  EXPECT_TRUE(m[5].with_projections);
  EXPECT_TRUE(m[2].with_projections);  // 17-18*, not the later "Dec. 18" duplicate
  EXPECT_EQ(m[2].first_day, days_from_civil(2024, 12, 17));
  EXPECT_EQ(m[6].first_day, m[6].decision_day);  // "16-17 (notation vote)" reads as the 16th
}

TEST(CalendarPages, FomcCases) {
  const std::string head = "<h4><a>2025 FOMC Meetings</a></h4>";
  EXPECT_EQ(fomc_meetings_from_page(head + block("Dec/Jan", "31-1"))[0].decision_day, days_from_civil(2026, 1, 1));
  EXPECT_EQ(fomc_meetings_from_page(head + block("March", "28")).size(), 1u);
  EXPECT_TRUE(fomc_meetings_from_page(head + block("Smarch", "28")).empty());
  EXPECT_EQ(fomc_meetings_from_page("<h4><a>2025 FOMC Meetings</a></h4>" + block("July",
                                                                                 "29\xE2\x80\x93"
                                                                                 "30"))[0]
                .decision_day,
            days_from_civil(2025, 7, 30));
  EXPECT_TRUE(fomc_meetings_from_page(block("July", "29-30")).empty());  // no heading: no section
  // A heading year at the end of the 64-bit range starts no section.
  EXPECT_TRUE(fomc_meetings_from_page("<h4><a>9223372036854775807 FOMC Meetings</a></h4>" + block("May", "5")).empty());
}

// Days since 1970-01-01 of May d of year y, counted by whole years and leap days.
int64_t may_day(int64_t y, int64_t d) {
  const auto fdiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); };
  const auto leaps_through = [&](int64_t year) { return fdiv(year, 4) - fdiv(year, 100) + fdiv(year, 400); };
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return 365 * (y - 1970) + leaps_through(y - 1) - leaps_through(1969) + 31 + (leap ? 29 : 28) + 31 + 30 + d - 1;
}

// A heading's year is read as written, however far from today: only a year whose day
// numbers would leave the 64-bit range starts no section.
TEST(CalendarPages, FomcHeadingYearsAsWritten) {
  struct Case {
    const char* year;
    std::optional<int64_t> read_as;
  } cases[] = {{"0", 0},
               {"-44", -44},
               {"+2025", 2025},
               {"10000", 10000},
               {"99999999999", 99999999999},
               {"1000000000000000", 1000000000000000},
               {"-1000000000000000", -1000000000000000},
               {"1000000000000001", std::nullopt},
               {"-9223372036854775808", std::nullopt}};
  for (const Case& c : cases) {
    const auto m =
        fomc_meetings_from_page("<h4><a>" + std::string(c.year) + " FOMC Meetings</a></h4>" + block("May", "5-6*"));
    if (!c.read_as) {
      EXPECT_TRUE(m.empty()) << c.year;
      continue;
    }
    ASSERT_EQ(m.size(), 1u) << c.year;
    EXPECT_EQ(m[0].first_day, may_day(*c.read_as, 5)) << c.year;
    EXPECT_EQ(m[0].decision_day, may_day(*c.read_as, 6)) << c.year;
    EXPECT_TRUE(m[0].with_projections) << c.year;
  }
  EXPECT_EQ(month_from_name(" SEPT "), 9u);
  EXPECT_EQ(month_from_name("Sept."), 9u);
  EXPECT_FALSE(month_from_name("ja"));
  EXPECT_FALSE(month_from_name("jan\xC3\xA9") ? false : true);  // the fourth byte starts a character
  EXPECT_FALSE(month_from_name("ja\xC3\xA9"));
}

TEST(CalendarPages, EiaFixtureAndPairing) {
  auto page = read_archived_calendar_page(fixture_root(), "eia_wpsr_schedule.html");
  ASSERT_TRUE(page) << page.error();
  // The "December&nbsp;23," row gives one readable date, which shifts every later pair.
  const auto ex = wpsr_exceptions_from_page(*page);
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].week_ending, days_from_civil(2025, 11, 28));
  EXPECT_EQ(ex[0].release_day, days_from_civil(2025, 12, 4));
  const std::string rows =
      "Data for the week ending December 19, 2025 Tuesday, December 23, 2025 December 26, 2025 Monday, January 12, "
      "2026 December 24, 2025 Friday, December 26, 2025";
  const auto two = wpsr_exceptions_from_page(rows);
  ASSERT_EQ(two.size(), 1u);  // 17 days later, and a first date that is no Friday, are dropped
  EXPECT_EQ(two[0].release_day, days_from_civil(2025, 12, 23));
  EXPECT_TRUE(wpsr_exceptions_from_page("<p>December 19, 2025 December 23, 2025</p>").empty());
}

TEST(CalendarPages, ReadErrors) {
  auto missing = read_archived_calendar_page("/nonexistent-qx", "fomc_calendars.html");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/nonexistent-qx/raw/calendar/fomc_calendars.html: No such file or directory");
}

}  // namespace
}  // namespace qx::macro
