// The calendar built end to end from a lake written by the lake's own writer plus the
// archived pages: panel series, ALFRED first prints, notes for what is missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "macro/core/dates.hpp"
#include "macro/events/dates.hpp"
#include "macro/lake/sample.hpp"
#include "macro/lake/select.hpp"
#include "macro/lake/tests/test_batch.hpp"
#include "macro/lake/write.hpp"
#include "macro/quotes/tests/test_util.hpp"

namespace qx::macro {
namespace {

constexpr int64_t kDay = 86'400'000'000'000, kHour = 3'600'000'000'000;

int64_t day(int64_t y, uint32_t m, uint32_t d) {
  return days_from_civil(y, m, d);
}

// Daily or weekly points (day, value) of one series, each period the day itself,
// published at the end of it.
void write_series(const std::string& root, std::string_view source, std::string_view id, std::string_view dim1,
                  Frequency freq, const std::vector<std::pair<int64_t, double>>& points, int64_t publish_shift = 0) {
  IngestBatch b = test::test_batch(source, "https://example.invalid/" + std::string(source));
  auto d = series_definition_new(source, id, id, SeriesUnit::Usd, freq, SeriesTransform::Lin, RevisionPolicy::Vintaged,
                                 "day", dim1, "", "", "");
  ASSERT_TRUE(d);
  b.definitions = {*d};
  const SharedOrigin origin = test::test_origin(b);
  for (const auto& [dd, v] : points) {
    const int64_t end = (dd + 1) * kDay, pub = end + publish_shift;
    b.rows.push_back(observation_new(d->key, dd * kDay, end, pub, pub, pub, v, origin, 0));
  }
  auto o = lake_append_batch(MacroLake{root, 0}, std::move(b));
  ASSERT_TRUE(o) << o.error();
}

TEST(EventDatesBuild, EmptyLakeGivesNotesAndRuleEntries) {
  test::TempDir dir;
  const int64_t today = day(2024, 11, 25);
  const MacroEventCalendar c = event_dates_build(dir.path().string(), today, today * kDay + 12 * kHour);
  ASSERT_EQ(c.notes.size(), 2u);
  EXPECT_EQ(c.notes[0].rfind("FOMC calendar page not archived: ", 0), 0u);
  EXPECT_EQ(c.notes[1].rfind("EIA schedule page not archived: ", 0), 0u);
  ASSERT_EQ(c.upcoming.size(), 4u);
  EXPECT_EQ(c.upcoming.back().kind, MacroEventKind::Opec);
  ASSERT_EQ(c.studies.size(), 5u);
  for (const MacroEventStudy& s : c.studies) EXPECT_EQ(s.event_count, 0u);
  EXPECT_TRUE(c.method_notes.empty());
  EXPECT_EQ(c.as_of_day, today);
  EXPECT_GE(c.elapsed_ms, 0);
}

TEST(EventDatesBuild, FromALakeAndArchivedPages) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  const auto fixtures = std::filesystem::path(QX_MACRO_SOURCE_DIR) / "src/macro/events/tests/data/raw/calendar";
  std::filesystem::create_directories(dir.path() / "raw" / "calendar");
  for (const char* f : {"fomc_calendars.html", "eia_wpsr_schedule.html"})
    std::filesystem::copy_file(fixtures / f, dir.path() / "raw" / "calendar" / f);
  // weekly crude stocks: the week ending 2025-11-28 is released on its exception day
  write_series(root, "eia", "WCESTUS1", "", Frequency::Weekly,
               {{day(2025, 11, 21), 420000}, {day(2025, 11, 28), 421000}});
  std::vector<std::pair<int64_t, double>> spy;
  for (int64_t d = day(2024, 1, 1); d <= day(2025, 12, 2); ++d) spy.push_back({d, 400 + static_cast<double>(d % 17)});
  write_series(root, "yahoo", "SPY", "ADJCLOSE", Frequency::Daily, spy);
  // two WASDE series sharing a day count it once
  write_series(root, "wasde", "CORN_US", "", Frequency::Monthly, {{day(2025, 11, 13), 1}, {day(2025, 10, 8), 1}});
  write_series(root, "wasde", "WHEAT_US", "", Frequency::Monthly, {{day(2025, 11, 13), 2}});
  // payroll first prints at 08:30 ET (13:30 UTC) on the employment-situation days
  write_series(root, "alfred", "PAYEMS", "", Frequency::Monthly, {{day(2024, 10, 3), 1}, {day(2024, 10, 31), 2}},
               13 * kHour + 30 * 60'000'000'000LL);
  const int64_t today = day(2025, 12, 3);
  const MacroEventCalendar c = event_dates_build(root, today, today * kDay + 12 * kHour);
  EXPECT_TRUE(c.notes.empty()) << c.notes.front();
  ASSERT_EQ(c.method_notes.size(), 1u);
  EXPECT_NE(c.method_notes[0].find("matched 2 of 2"), std::string::npos) << c.method_notes[0];
  ASSERT_EQ(c.studies.size(), 5u);
  EXPECT_EQ(c.studies[2].event_count, 2u);
  EXPECT_EQ(c.studies[2].span->first, day(2024, 10, 4));
  const MacroEventStudy& e = c.studies[3];
  EXPECT_EQ(e.event_count, 2u);
  EXPECT_EQ(e.span->first, day(2025, 11, 26));
  EXPECT_EQ(e.span->second, day(2025, 12, 4));
  EXPECT_EQ(c.studies[4].event_count, 2u);
  ASSERT_FALSE(c.studies[0].rows.empty());
  EXPECT_EQ(c.studies[0].rows[0].label, "SPY");
  bool fomc = false;
  for (const UpcomingRelease& u : c.upcoming)
    fomc |= u.kind == MacroEventKind::Fomc && u.first_day == day(2025, 12, 10);
  EXPECT_TRUE(fomc);
}

// The sample lake feeds every study but the FOMC one (its page is not in the lake).
TEST(EventDatesBuild, FromTheSampleLake) {
  test::TempDir dir;
  ASSERT_TRUE(macro_sample_lake_write(dir.path().string(), 7));
  const int64_t today = day(2024, 7, 1);
  const MacroEventCalendar c = event_dates_build(dir.path().string(), today, today * kDay + 12 * kHour);
  ASSERT_EQ(c.notes.size(), 2u);  // the two pages
  ASSERT_EQ(c.studies.size(), 5u);
  EXPECT_EQ(c.studies[0].event_count, 0u);
  for (size_t k = 1; k < 5; ++k) {
    EXPECT_GT(c.studies[k].event_count, 0u) << k;
    EXPECT_FALSE(c.studies[k].rows.empty()) << k;
  }
}

}  // namespace
}  // namespace qx::macro
