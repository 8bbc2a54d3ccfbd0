// Release-day rules and the outlook entries: the payroll rule and its record, the EIA
// Wednesday with exceptions, day-of-month windows, FOMC and OPEC entries, the order.
#include <gtest/gtest.h>

#include "macro/core/dates.hpp"
#include "macro/events/release_rules.hpp"

namespace qx::macro {
namespace {

int64_t day(int64_t y, uint32_t m, uint32_t d) {
  return days_from_civil(y, m, d);
}

TEST(ReleaseRules, PayrollRule) {
  EXPECT_EQ(bls_expected_release_day(2024, 11), day(2024, 12, 6));
  EXPECT_EQ(bls_expected_release_day(2024, 12), day(2025, 1, 3));
  EXPECT_EQ(bls_expected_release_day(2025, 6), day(2025, 7, 4));
  // Matches, misses (a 2009 print counts only among the recent ones), newest misses first.
  std::vector<int64_t> prints = {day(2009, 12, 4), day(2010, 2, 5), day(2010, 3, 5),  day(2010, 4, 2),
                                 day(2010, 5, 7),  day(2010, 6, 4), day(2025, 1, 10), day(2025, 7, 3)};
  auto note = bls_rule_check(prints);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note,
            "BLS employment-situation rule (third Friday after the reference week) matched 5 of 7 recorded first-print "
            "days since 2010 (71%), 6 of the last 8; misses are holidays, shutdowns and rescheduled releases (latest "
            "misses: 2025-07-03, 2025-01-10).");
  EXPECT_FALSE(bls_rule_check(std::vector<int64_t>{day(2009, 12, 4)}));
  // A lake with one first print since 2010 counts it in the singular.
  EXPECT_NE(bls_rule_check(std::vector<int64_t>{day(2024, 12, 6)})
                ->find("matched 1 of 1 recorded first-print day since 2010 (100%), 1 of the last 1;"),
            std::string::npos);
  const std::vector<int64_t> six = {day(2011, 1, 1), day(2011, 2, 1), day(2011, 3, 1),
                                    day(2011, 4, 4), day(2011, 5, 2), day(2011, 6, 1)};
  EXPECT_NE(bls_rule_check(six)->find("(latest misses: 2011-06-01, 2011-05-02, 2011-04-04, 2011-03-01)."),
            std::string::npos);
}

TEST(ReleaseRules, OutlookEntries) {
  const int64_t today = day(2024, 11, 25);  // a Monday
  std::vector<UpcomingRelease> out;
  outlook_add_payrolls(out, today, std::nullopt);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first_day, day(2024, 12, 6));
  EXPECT_EQ(out[0].evidence, "BLS rule, NOT confirmed (www.bls.gov answers scripted requests with HTTP 403). ");
  out.clear();
  // Thanksgiving week: the exception moves the release; a Friday whose exception lies
  // outside the horizon gives nothing even though Friday + 5 is inside.
  const std::vector<WpsrScheduleException> ex = {{day(2024, 11, 22), day(2024, 11, 27)},
                                                 {day(2024, 11, 29), day(2024, 12, 4)},
                                                 {day(2024, 12, 6), day(2024, 12, 20)}};
  outlook_add_eia(out, today, ex);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first_day, day(2024, 11, 27));
  EXPECT_EQ(out[0].basis, ReleaseDateBasis::Listed);
  EXPECT_EQ(out[1].first_day, day(2024, 12, 4));
  EXPECT_EQ(out[0].evidence,
            "www.eia.gov WPSR schedule exception (holiday), archived raw/calendar/eia_wpsr_schedule.html");
  out.clear();
  outlook_add_eia(out, today, {});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].basis, ReleaseDateBasis::Rule);
  EXPECT_EQ(out[0].first_day, day(2024, 11, 27));
  const std::vector<FomcMeeting> meetings = {{day(2024, 12, 17), day(2024, 12, 18), true},
                                             {day(2024, 12, 20), day(2024, 12, 27), false}};
  out.clear();
  outlook_add_fomc(out, day(2024, 12, 4), meetings);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].evidence,
            "www.federalreserve.gov/monetarypolicy/fomccalendars.htm (archived "
            "raw/calendar/fomc_calendars.html): meeting 2024-12-17 to 2024-12-18, with projections");
}

TEST(ReleaseRules, DayOfMonthWindows) {
  std::vector<UpcomingRelease> out;
  // One recorded release on the 13th: p10 = p50 = p90 = 13, k = 1.
  day_of_month_window(out, day(2024, 12, 3), MacroEventKind::Cpi, std::vector<int64_t>{day(2024, 10, 13)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first_day, day(2024, 12, 13));
  EXPECT_EQ(out[0].last_day, day(2024, 12, 13));
  EXPECT_EQ(out[0].evidence,
            "US CPI: no keyless official calendar reachable (www.bls.gov answers scripted requests with HTTP 403). The "
            "middle 80% of the last 1 recorded release fell on day 13 to 13 of the month (median 13); the actual date "
            "is unknown.");
  // Two recorded releases keep the plural.
  out.clear();
  day_of_month_window(out, day(2024, 12, 3), MacroEventKind::Cpi,
                      std::vector<int64_t>{day(2024, 9, 12), day(2024, 10, 13)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].evidence.find(" of the last 2 recorded releases fell on day 12 to 13 of the month (median "),
            std::string::npos)
      << out[0].evidence;
  // A month that already holds a release gives nothing.
  out.clear();
  day_of_month_window(out, day(2024, 12, 3), MacroEventKind::Wasde, std::vector<int64_t>{day(2024, 12, 1)});
  EXPECT_TRUE(out.empty());
  // p10 = 31 in a 30-day month: the window is that one day, the 1st of the next month,
  // instead of a window that ends before it starts.
  out.clear();
  day_of_month_window(out, day(2024, 11, 20), MacroEventKind::Wasde, std::vector<int64_t>{day(2024, 10, 31)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first_day, day(2024, 12, 1));
  EXPECT_EQ(out[0].last_day, day(2024, 12, 1));
  EXPECT_LE(out[0].first_day, out[0].last_day);
  // p90 = 31 in a 30-day month is held at the month's end; the window starts today.
  out.clear();
  day_of_month_window(out, day(2024, 11, 3), MacroEventKind::Cpi,
                      std::vector<int64_t>{day(2024, 8, 1), day(2024, 10, 31)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first_day, day(2024, 11, 3));
  EXPECT_EQ(out[0].last_day, day(2024, 11, 17));
}

TEST(ReleaseRules, OrderPutsOpecLast) {
  std::vector<UpcomingRelease> out;
  const int64_t wed = day(2024, 12, 18);
  outlook_add_opec(out, wed - 2);
  out.push_back({ReleaseDateBasis::Rule, "eia", wed, wed, MacroEventKind::Eia});
  out.push_back({ReleaseDateBasis::Listed, "fomc", wed, wed, MacroEventKind::Fomc});
  out.push_back({ReleaseDateBasis::Rule, "pay", wed - 1, wed - 1, MacroEventKind::Payrolls});
  upcoming_release_order(out);
  EXPECT_EQ(out[0].kind, MacroEventKind::Payrolls);
  EXPECT_EQ(out[1].kind, MacroEventKind::Fomc);
  EXPECT_EQ(out[2].kind, MacroEventKind::Eia);
  EXPECT_EQ(out[3].kind, MacroEventKind::Opec);
  EXPECT_EQ(out[3].last_day - out[3].first_day, 14);
}

}  // namespace
}  // namespace qx::macro
