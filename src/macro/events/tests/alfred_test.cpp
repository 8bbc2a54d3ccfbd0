// First-print release days from vintage rows.
#include <gtest/gtest.h>

#include <cmath>

#include "macro/core/dates.hpp"
#include "macro/events/alfred.hpp"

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

}  // namespace
}  // namespace qx::macro
