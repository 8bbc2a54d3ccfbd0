// First-print release days from vintage rows.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <tuple>

#include "macro/core/dates.hpp"
#include "macro/events/alfred.hpp"
#include "macro/lake/files.hpp"
#include "macro/lake/select.hpp"
#include "macro/lake/tests/test_batch.hpp"
#include "macro/lake/write.hpp"
#include "macro/quotes/tests/test_util.hpp"

namespace qx::macro {
namespace {

constexpr int64_t kDay = 86'400'000'000'000, kHour = 3'600'000'000'000, kSec = 1'000'000'000;

TEST(AlfredReleaseDays, FirstPrintsCountsAndTheSixHourShift) {
  const std::map<std::string, std::string, std::less<>> defs = {
      {"CPIAUCSL|lin|M", "CPIAUCSL"}, {"CPIAUCSL|pch|M", "CPIAUCSL"}, {"PAYEMS|lin|M", "PAYEMS"}, {"X|lin|M", "X"}};
  const int64_t d = 20000;
  std::vector<AlfredRowView> rows = {
      // one period in three vintages: counted once, on its first print
      {"CPIAUCSL|lin|M", 1, d * kDay + 13 * kHour, 300.0},
      {"CPIAUCSL|lin|M", 1, (d + 30) * kDay + 13 * kHour, 300.5},
      {"CPIAUCSL|lin|M", 1, (d + 60) * kDay + 13 * kHour, 300.7},
      // a missing value is no print, even when earliest
      {"CPIAUCSL|lin|M", 2, (d - 5) * kDay, NAN},
      {"CPIAUCSL|lin|M", 2, (d + 31) * kDay + 13 * kHour, 301.0},
      // a second key of the same id merges: two periods on one day stay (count 2)
      {"CPIAUCSL|pch|M", 3, (d + 31) * kDay + 14 * kHour, 0.3},
      // three periods first printed on one day: that day is dropped
      {"X|lin|M", 1, d * kDay + 12 * kHour, 1},
      {"X|lin|M", 2, d * kDay + 12 * kHour, 1},
      {"X|lin|M", 3, d * kDay + 12 * kHour, 1},
      // 05:59:59 and 06:00:00 UTC fall on different days
      {"PAYEMS|lin|M", 1, d * kDay + 6 * kHour - kSec, 1},
      {"PAYEMS|lin|M", 2, (d + 2) * kDay + 6 * kHour, 1},
      // a key without a definition is ignored
      {"NOPE|lin|M", 1, d * kDay, 1},
  };
  const ReleaseDayMap m = alfred_release_days_from(defs, rows);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at("CPIAUCSL"), (std::vector<int64_t>{d, d + 31}));
  EXPECT_TRUE(m.at("X").empty());
  EXPECT_EQ(m.at("PAYEMS"), (std::vector<int64_t>{d - 1, d + 2}));
  EXPECT_TRUE(alfred_release_days_from({}, rows).empty());
}

// The shift back by six hours and the floor division hold at both ends of the range.
TEST(AlfredReleaseDays, TheShiftAtTheEndsOfTheRange) {
  const std::map<std::string, std::string, std::less<>> defs = {{"A|lin|M", "A"}};
  constexpr int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  const std::vector<AlfredRowView> rows = {{"A|lin|M", 1, lo, 1}, {"A|lin|M", 2, hi, 1}};
  // lo lies 763,145,224,192 ns (under 13 minutes) into day -106752, so six hours earlier
  // is day -106753; hi lies 85,636,854,775,807 ns into day 106751, still that day.
  EXPECT_EQ(alfred_release_days_from(defs, rows).at("A"), (std::vector<int64_t>{-106753, 106751}));
}

SeriesDefinition alfred_definition(std::string_view native_id, SeriesTransform transform) {
  return *series_definition_new("alfred", native_id, native_id, SeriesUnit::Percent, Frequency::Monthly, transform,
                                RevisionPolicy::Vintaged, "month", "", "", "", "");
}

// Writes vintage rows (key, period start day, first print instant, value or NaN for a
// missing one) through the lake writer, one batch per call.
void append_vintages(const std::string& root, const std::vector<SeriesDefinition>& defs,
                     const std::vector<std::tuple<std::string, int64_t, int64_t, double>>& rows) {
  IngestBatch b = test::test_batch("alfred");
  b.definitions = defs;
  const SharedOrigin origin = test::test_origin(b);
  for (const auto& [key, start_day, published, value] : rows) {
    MacroObservation r = observation_new(key, start_day * kDay, (start_day + 28) * kDay, published, published,
                                         published, value, origin, 0);
    if (std::isnan(value)) r.status = 1;  // stored as a missing value
    b.rows.push_back(r);
  }
  auto o = lake_append_batch(MacroLake{root, 0}, std::move(b));
  ASSERT_TRUE(o) << o.error();
}

TEST(AlfredReleaseDays, ReadFromTheLake) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  // no source at all: an empty map
  auto none = alfred_release_days(root);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  const auto cpi = alfred_definition("CPIAUCSL", SeriesTransform::Lin);
  const auto cpi_pch = alfred_definition("CPIAUCSL", SeriesTransform::Pch);
  const auto pay = alfred_definition("PAYEMS", SeriesTransform::Lin);
  const int64_t d = 20000, p = d - 60;
  append_vintages(root, {cpi, cpi_pch, pay},
                  {{cpi.key, p, d * kDay + 13 * kHour, 300.0},
                   {cpi.key, p + 30, (d - 1) * kDay + 13 * kHour, NAN},
                   {cpi.key, p + 30, (d + 31) * kDay + 13 * kHour, 301.0},
                   {cpi_pch.key, p + 31, (d + 31) * kDay + 14 * kHour, 0.3},
                   {pay.key, p, d * kDay + 6 * kHour - kSec, 1},
                   {pay.key, p + 30, (d + 2) * kDay + 6 * kHour, 1}});
  // a later batch revises the first period: still counted on its first print
  append_vintages(root, {cpi}, {{cpi.key, p, (d + 30) * kDay + 13 * kHour, 300.5}});
  auto m = alfred_release_days(root);
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ(m->at("CPIAUCSL"), (std::vector<int64_t>{d, d + 31}));
  EXPECT_EQ(m->at("PAYEMS"), (std::vector<int64_t>{d - 1, d + 2}));
}

TEST(AlfredReleaseDays, AnUnreadableDictionaryMatchesNoRow) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  const auto cpi = alfred_definition("CPIAUCSL", SeriesTransform::Lin);
  append_vintages(root, {cpi}, {{cpi.key, 19000, 20000 * kDay, 1.0}});
  ASSERT_EQ(alfred_release_days(root)->size(), 1u);
  const std::string dict = lake_source_folder(root, "alfred", LakeLayout::Current) + "/dict";
  for (const auto& e : std::filesystem::directory_iterator(dict))
    std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << "not a table";
  auto m = alfred_release_days(root);
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->empty());
}

}  // namespace
}  // namespace qx::macro
