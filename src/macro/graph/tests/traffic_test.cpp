// Chokepoint traffic states and ETF moves around collapses over a table of series.
#include <gtest/gtest.h>

#include <map>

#include "macro/graph/traffic.hpp"
#include "macro/physical/tests/series_table.hpp"

namespace qx::macro {
namespace {

using Table = test::SeriesTable;

// Puts the values on consecutive days, values[i] on first_day + i, so the points come out in the
// ascending day order that the bisection in traffic.cpp relies on.
std::vector<PanelPoint> daily(const std::vector<double>& values, int64_t first_day = 0) {
  std::vector<PanelPoint> out;
  for (size_t i = 0; i < values.size(); ++i) out.push_back({first_day + static_cast<int64_t>(i), values[i], 0, 0});
  return out;
}

TEST(ChokepointTraffic, StatesAndBaselines) {
  Table t;
  t.series["portwatch|CHOKE_SUEZ_TOTAL|"] = daily({10, 20, 30, 40});
  auto s = chokepoint_states(t.lookup(), {});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].chokepoint, Chokepoint::Suez);
  // Four points are fewer than seven, so the mean takes them all: 100 / 4 = 25. The baseline is
  // the sorted value at index 4 / 2 = 2, the upper of the two middle ones, hence 30.
  EXPECT_EQ(s[0].recent_mean, 25);
  EXPECT_EQ(s[0].baseline, 30);
  EXPECT_EQ(s[0].baseline_method, "median of the last 365 recorded days");
  EXPECT_EQ(s[0].last_day, 3);
  EXPECT_EQ(s[0].provenance, "prov");
  // 730 points is the smallest count that reaches the year-ago window. Dropping one below falls
  // back to the newest 365 values, v[364] to v[728].
  std::vector<double> v(730);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  t.series["portwatch|CHOKE_SUEZ_TOTAL|"] = daily(v);
  s = chokepoint_states(t.lookup(), {});
  EXPECT_EQ(s[0].baseline, 182);  // v[0..364], the 183rd smallest
  EXPECT_EQ(s[0].baseline_method, "median of the 365 recorded days that ended one year before the last day");
  v.pop_back();
  t.series["portwatch|CHOKE_SUEZ_TOTAL|"] = daily(v);
  EXPECT_EQ(chokepoint_states(t.lookup(), {})[0].baseline, 364 + 182);  // the last 365 values
  // Of the two unrecovered SUEZ episodes the later start, day 19740, must win. The recovered one
  // starts later still but has a recovery day, and elsewhere carries another code, so neither
  // counts.
  CollapseEpisode ongoing, recovered, later, elsewhere;
  ongoing.code = "SUEZ", ongoing.start_day = 19737, ongoing.baseline_90d = 70;
  later = ongoing, later.start_day = 19740, later.baseline_90d = 71;
  recovered = ongoing, recovered.start_day = 19800, recovered.recovery_day = 19810;
  elsewhere = ongoing, elsewhere.code = "PANAMA", elsewhere.start_day = 19900;
  s = chokepoint_states(t.lookup(), {ongoing, later, recovered, elsewhere});
  EXPECT_EQ(s[0].baseline, 71);
  EXPECT_EQ(s[0].baseline_method, "mean of the 90 recorded days before the collapse that began 2024-01-18");
}

TEST(ChokepointTraffic, EtfMovesAroundCollapses) {
  Table t;
  // Closes every weekday-like day 0..200 except a gap; SPY 50 before, 55 after.
  std::vector<PanelPoint> spy;
  for (int64_t d = 0; d <= 200; ++d) spy.push_back({d, d < 96 ? 50.0 : 55.0, 0, 0});
  t.series["yahoo|SPY|ADJCLOSE"] = spy;
  std::vector<PanelPoint> gap;
  // Days 87 to 93 are absent, so the last close on or before day 93 is day 86, 7 days back and
  // over the 5-day limit: XLE gets no move.
  for (int64_t d = 0; d <= 200; ++d)
    if (d < 87 || d > 93) gap.push_back({d, 10, 0, 0});  // 6 days missing before start - 7
  t.series["yahoo|XLE|ADJCLOSE"] = gap;
  t.series["yahoo|XLU|ADJCLOSE"] = daily(std::vector<double>(201, 0.0));  // before value 0
  CollapseEpisode e;
  e.code = "SUEZ", e.start_day = 100;
  CollapseEpisode fresh = e;
  fresh.start_day = 190;  // start + 28 is past the last close
  const auto moves = episode_etf_moves(t.lookup(), {e, fresh});
  // Only SPY passes for e. No ETF passes for fresh, and an episode without moves is left out of
  // the result.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].before_day, 93);
  EXPECT_EQ(moves[0].after_day, 128);
  ASSERT_EQ(moves[0].etf_moves.size(), 1u);
  EXPECT_EQ(moves[0].etf_moves[0].symbol, "SPY");
  EXPECT_NEAR(moves[0].etf_moves[0].move_pct, 10, 1e-12);
}

}  // namespace
}  // namespace qx::macro
