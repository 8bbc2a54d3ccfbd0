// Chokepoint disruption episodes over tables of daily series: the start rule, recovery,
// the 60-day pause, irregular series and the Brent moves around an episode.
#include <gtest/gtest.h>

#include "macro/physical/episodes.hpp"
#include "macro/physical/tests/series_table.hpp"

namespace qx::macro {
namespace {

std::vector<PanelPoint> daily(const std::vector<double>& v, int64_t first = 1000) {
  std::vector<PanelPoint> out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back({first + static_cast<int64_t>(i), v[i], 0, 0});
  return out;
}

// 100 days at the baseline, then `low` for `days`, then back to the baseline for `tail`.
std::vector<double> collapse(double base, double low, size_t days, size_t tail) {
  std::vector<double> v(100, base);
  v.insert(v.end(), days, low);
  v.insert(v.end(), tail, base);
  return v;
}

TEST(ChokepointEpisodes, StartRecoveryAndBrent) {
  test::SeriesTable t;
  t.series["portwatch|CHOKE_SUEZ_TOTAL|"] = daily(collapse(50, 10, 20, 100));
  std::vector<PanelPoint> brent;
  for (int64_t d = 1000; d < 1300; d += 1) brent.push_back({d, d < 1110 ? 80.0 : 88.0, 0, 0});
  t.series["fred|DCOILBRENTEU|"] = brent;
  const auto eps = chokepoint_episodes(t.lookup());
  ASSERT_EQ(eps.size(), 1u);
  const ChokepointEpisode& e = eps[0];
  EXPECT_EQ(e.code, "SUEZ");
  // The 7-day mean falls below 25 once five of its seven days are at 10: index 104.
  EXPECT_EQ(e.start_day, 1000 + 104);
  EXPECT_EQ(e.baseline_90d, 50);
  EXPECT_EQ(e.min_7d, 10);
  // Back at 40 (0.8 x 50) once the 7-day mean holds six days of 50 again: index 125.
  ASSERT_TRUE(e.recovery_day);
  EXPECT_EQ(*e.recovery_day, 1000 + 125);
  ASSERT_TRUE(e.brent_change_28d && e.brent_change_to_latest);
  EXPECT_NEAR(*e.brent_change_28d, 10, 1e-12);
  EXPECT_EQ(e.latest_7d, 50);
  EXPECT_EQ(e.last_day, 1000 + 219);
}

TEST(ChokepointEpisodes, RulesThatHoldOff) {
  test::SeriesTable t;
  t.series["portwatch|CHOKE_HORMUZ_TOTAL|"] = daily(std::vector<double>(98, 50));  // too short
  t.series["portwatch|CHOKE_PANAMA_TOTAL|"] = daily(collapse(9.9, 0, 20, 0));      // baseline below 10
  auto gap = daily(collapse(50, 10, 20, 50));
  for (size_t i = 150; i < gap.size(); ++i) gap[i].day += 1;  // one missing day
  t.series["portwatch|CHOKE_MALACCA_TOTAL|"] = gap;
  // Exactly half never starts an episode.
  t.series["portwatch|CHOKE_BOSPORUS_TOTAL|"] = daily(collapse(50, 25, 30, 0));
  EXPECT_TRUE(chokepoint_episodes(t.lookup()).empty());
  // Still below 0.8 at the end: no recovery, no Brent series: no Brent moves.
  test::SeriesTable open;
  open.series["portwatch|CHOKE_SUEZ_TOTAL|"] = daily(collapse(50, 10, 30, 0));
  const auto eps = chokepoint_episodes(open.lookup());
  ASSERT_EQ(eps.size(), 1u);
  EXPECT_FALSE(eps[0].recovery_day);
  EXPECT_FALSE(eps[0].brent_change_28d);
  // After a recovery the next start waits 60 indexes.
  std::vector<double> twice = collapse(50, 10, 20, 10);
  std::vector<double> again = twice;
  again.insert(again.end(), 10, 10.0);
  again.insert(again.end(), 200, 50.0);
  test::SeriesTable two;
  two.series["portwatch|CHOKE_SUEZ_TOTAL|"] = daily(again);
  EXPECT_EQ(chokepoint_episodes(two.lookup()).size(), 1u);  // the second fall came within 60 days
}

TEST(ChokepointEpisodes, BrentTooFarBefore) {
  test::SeriesTable t;
  t.series["portwatch|CHOKE_SUEZ_TOTAL|"] = daily(collapse(50, 10, 20, 100));
  // The only close before start - 7 lies 6 days before it.
  t.series["fred|DCOILBRENTEU|"] = {{1104 - 7 - 6, 80, 0, 0}, {1104 + 28, 90, 0, 0}};
  const auto eps = chokepoint_episodes(t.lookup());
  ASSERT_EQ(eps.size(), 1u);
  EXPECT_FALSE(eps[0].brent_change_28d);
  EXPECT_FALSE(eps[0].brent_change_to_latest);
}

}  // namespace
}  // namespace qx::macro
