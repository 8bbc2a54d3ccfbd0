// The calendar assembled from fixture pages, first prints and a table of panel series:
// the outlook's order and texts, the notes for missing inputs, the five studies.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "macro/core/dates.hpp"
#include "macro/events/calendar.hpp"
#include "macro/physical/tests/series_table.hpp"

namespace qx::macro {
namespace {

// Stands in for a lake root: the archived pages lie under raw/calendar below it.
std::string fixture_root() {
  return std::string(QX_MACRO_SOURCE_DIR) + "/src/macro/events/tests/data";
}

int64_t day(int64_t y, uint32_t m, uint32_t d) {
  return days_from_civil(y, m, d);
}

using Table = test::SeriesTable;

TEST(EventCalendar, NothingArchived) {
  EventCalendarInputs in;
  in.fomc_page = std::unexpected(std::string("/lake/raw/calendar/fomc_calendars.html: No such file or directory"));
  in.eia_page = std::unexpected(std::string("/lake/raw/calendar/eia_wpsr_schedule.html: No such file or directory"));
  in.panel_notes = {"yahoo: dictionary unreadable: x"};
  const int64_t today = day(2024, 11, 25);
  const MacroEventCalendar c = event_calendar_assemble(in, today);
  // The panel's note comes first, then one note for each unreadable page.
  ASSERT_EQ(c.notes.size(), 3u);
  EXPECT_EQ(c.notes[0], "yahoo: dictionary unreadable: x");
  EXPECT_EQ(c.notes[1],
            "FOMC calendar page not archived: /lake/raw/calendar/fomc_calendars.html: No such file or "
            "directory");
  // There are no first prints to hold the payroll rule against, so it gets no record note.
  EXPECT_TRUE(c.method_notes.empty());
  // EIA Wednesdays 11-27, 12-04; the payroll rule day 12-06; OPEC last.
  ASSERT_EQ(c.upcoming.size(), 4u);
  EXPECT_EQ(c.upcoming[0].first_day, day(2024, 11, 27));
  EXPECT_EQ(c.upcoming[2].kind, MacroEventKind::Payrolls);
  EXPECT_EQ(c.upcoming[2].first_day, day(2024, 12, 6));
  EXPECT_EQ(c.upcoming[3].kind, MacroEventKind::Opec);
  ASSERT_EQ(c.studies.size(), 5u);
  // With no panel series at all, each study lists its whole set of instruments as skipped: twelve
  // for the first three and four for the last two.
  const size_t skipped[] = {12, 12, 12, 4, 4};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(c.studies[k].event_count, 0u);
    EXPECT_FALSE(c.studies[k].span);
    EXPECT_EQ(c.studies[k].skipped.size(), skipped[k]);
  }
  EXPECT_EQ(c.studies[3].skipped[0], "XLE");
  EXPECT_EQ(c.as_of_day, today);
}

TEST(EventCalendar, FromFixturesAndSeries) {
  EventCalendarInputs in;
  in.fomc_page = read_archived_calendar_page(fixture_root(), "fomc_calendars.html");
  in.eia_page = read_archived_calendar_page(fixture_root(), "eia_wpsr_schedule.html");
  ReleaseDayMap alfred;
  alfred["PAYEMS"] = {day(2024, 10, 4), day(2024, 11, 1)};
  alfred["CPIAUCSL"] = {day(2024, 9, 11), day(2024, 10, 10), day(2024, 11, 13)};
  in.alfred = alfred;
  Table t;
  // Weekly crude stocks: the week ending 2025-11-28 is released on its exception day.
  t.series["eia|WCESTUS1|"] = {{day(2025, 11, 21), 420000, 0, 0}, {day(2025, 11, 28), 421000, 0, 0}};
  std::vector<PanelPoint> spy;
  // A close on every calendar day, weekends included, gives each event day a return. The remainder
  // makes prices climb by 1 and fall back by 16, so no return is zero.
  for (int64_t d = day(2024, 1, 1); d <= day(2025, 12, 20); ++d)
    spy.push_back({d, 400 + static_cast<double>(d % 17), 0, 0});
  t.series["yahoo|SPY|ADJCLOSE"] = spy;
  t.series["yahoo|XLE|ADJCLOSE"] = {{day(2024, 1, 1), 80, 0, 0}};  // one close: no returns
  in.panel = t.lookup();
  // Out of order and with one day repeated, to show that the study counts distinct days.
  in.wasde_point_days = {day(2025, 11, 14), day(2025, 10, 9), day(2025, 11, 14)};
  const int64_t today = day(2025, 12, 3);
  const MacroEventCalendar c = event_calendar_assemble(in, today);
  EXPECT_TRUE(c.notes.empty());
  ASSERT_EQ(c.method_notes.size(), 1u);
  // Both payroll days fit the rule: the Thursdays 2024-09-12 and 2024-10-10 plus 22 days are 10-04
  // and 11-01.
  EXPECT_NE(c.method_notes[0].find("matched 2 of 2 recorded first-print days since 2010 (100%)"), std::string::npos);
  // The FOMC decision of 2025-12-10 lies in the horizon; the EIA exception day 12-04 is listed.
  bool fomc = false, eia_listed = false;
  // Searches the whole outlook instead of fixed positions, so other entries do not matter here.
  // Without the exception, the week ending 2025-11-28 would fall on 12-03 with basis Rule.
  for (const UpcomingRelease& u : c.upcoming) {
    fomc |= u.kind == MacroEventKind::Fomc && u.first_day == day(2025, 12, 10);
    eia_listed |=
        u.kind == MacroEventKind::Eia && u.first_day == day(2025, 12, 4) && u.basis == ReleaseDateBasis::Listed;
  }
  EXPECT_TRUE(fomc);
  EXPECT_TRUE(eia_listed);
  // Stops before the last entry: OPEC is sorted there although its first day is today, which would
  // break the ascending order.
  for (size_t i = 1; i + 1 < c.upcoming.size(); ++i) EXPECT_LE(c.upcoming[i - 1].first_day, c.upcoming[i].first_day);
  const MacroEventStudy& f = c.studies[0];
  EXPECT_EQ(f.event_count, 7u);  // decisions strictly before today
  EXPECT_EQ(f.span->first, day(2024, 3, 3));
  ASSERT_EQ(f.rows.size(), 1u);
  EXPECT_EQ(f.rows[0].label, "SPY");
  // A series missing from the table is listed by its bare name, while XLE, present but without
  // returns, carries the reason.
  EXPECT_EQ(f.skipped.front(), "XLB");
  EXPECT_NE(std::find(f.skipped.begin(), f.skipped.end(), "XLE (no overlap)"), f.skipped.end());
  const MacroEventStudy& e = c.studies[3];
  EXPECT_EQ(e.event_count, 2u);
  EXPECT_EQ(e.span->first, day(2025, 11, 26));
  // This day is after today, so the EIA study also counts a release still to come, unlike the FOMC
  // study above.
  EXPECT_EQ(e.span->second, day(2025, 12, 4));
  EXPECT_EQ(c.studies[4].event_count, 2u);  // WASDE days once each
  EXPECT_EQ(c.studies[4].source.substr(0, 12), "release days");
}

TEST(EventCalendar, LogReturns) {
  // Only the step from day 0 to day 5 counts: a gap of five days is still accepted, and the return
  // is in percent, about 9.53, dated on the later day. The step from 110 to 121 has the same
  // ratio, so only the count would reveal it slipping through. The close of 0 spoils both the step
  // into it and the step out of it.
  const std::vector<PanelPoint> pts = {{0, 100, 0, 0}, {5, 110, 0, 0}, {11, 121, 0, 0}, {12, 0, 0, 0}, {13, 5, 0, 0}};
  const auto r = daily_log_returns(pts);
  ASSERT_EQ(r.size(), 1u);  // 6 days apart and closes of 0 give nothing
  EXPECT_EQ(r[0].first, 5);
  EXPECT_DOUBLE_EQ(r[0].second, 100 * std::log(1.1));
}

}  // namespace
}  // namespace qx::macro
