// The hypothesis catalogue and the chokepoint world rows.
#include <gtest/gtest.h>

#include "macro/physical/hypotheses.hpp"
#include "macro/physical/tests/series_table.hpp"
#include "macro/physical/world.hpp"

namespace qx::macro {
namespace {

// Pins the catalogue's size, its order and a sample of field values, so adding, dropping or moving
// an entry shows up here. It then runs two entries against an almost empty table to fix the
// wording for missing data.
TEST(HypothesisCatalogue, EntriesAndTheirShape) {
  const auto c = link_hypotheses();
  // A mismatch ends the test here, because the checks below index the catalogue by position, up to
  // entry 16.
  ASSERT_EQ(c.size(), 19u);
  EXPECT_EQ(c.front().id, "cushing_brent");
  EXPECT_EQ(c.back().id, "wasde_wheat");
  size_t second = 0, positive = 0, zero_filled = 0;
  for (const LinkHypothesis& h : c) {
    second += h.second_signal.has_value();
    positive += h.expected_sign > 0;
    // Zero filling goes together with Max aggregation: an entry that sets zero_fill with another
    // aggregation fails, and its id is printed.
    if (h.zero_fill) {
      ++zero_filled;
      EXPECT_EQ(h.aggregation, WindowAggregation::Max) << h.id;
    }
    EXPECT_FALSE(h.rationale.empty());
    EXPECT_FALSE(h.caveat.empty());
  }
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(positive, 1u);
  EXPECT_EQ(zero_filled, 3u);
  // Entry 15 carries the single second signal counted above.
  const LinkHypothesis& dd = c[15];
  EXPECT_EQ(dd.id, "degdays_ung");
  EXPECT_EQ(series_ref_text(*dd.second_signal), "degreedays:CDD_CONUS_POP");
  EXPECT_EQ(series_ref_text(c[1].price), "yahoo:USO[ADJCLOSE]");
  EXPECT_EQ(series_ref_text(c[3].signal), "enso:ONI[anomaly]");
  EXPECT_EQ(c[1].caveat, c[2].caveat);  // shared caveat texts
  EXPECT_EQ(c[12].id, "gulf_xle");
  EXPECT_EQ(c[12].lag_min, -1);
  EXPECT_EQ(c[12].lag_max, 3);
  EXPECT_EQ(c[12].release_minute, 1439);
  EXPECT_EQ(c[16].id, "wasde_corn");
  EXPECT_EQ(c[16].window_days, 1);
  EXPECT_EQ(c[16].release_minute, 1020);
  EXPECT_EQ(c[0].transform, SignalTransform::Change);
  EXPECT_EQ(c[6].transform, SignalTransform::PercentChange);
  EXPECT_EQ(c[6].aggregation, WindowAggregation::Mean);
  EXPECT_EQ(c[6].publication_lag_days, 9);
  // A missing price series gives the NO DATA text naming it.
  test::SeriesTable t;
  // The key joins source, series id and field with bars; the empty last piece matches a lookup
  // made without a field. Nothing else is in the table, so entry 10 must report its price series
  // as missing.
  t.series["portwatch|CHOKE_SUEZ_DRY_BULK|"] = {{1, 1, 0, 0}};
  EXPECT_EQ(physical_link_test(t.lookup(), c[10]).verdict_text, "NO DATA: yahoo:BDRY[ADJCLOSE] is not in the lake");
  EXPECT_EQ(physical_link_test(t.lookup(), c[2]).verdict_text, "NO DATA: eia:WCESTUS1 is not in the lake");
}

// Makes n consecutive days whose values cycle through base, base + 1 and base + 2. Day 19000 is
// 2022-01-08, so four points end on 2022-01-11.
std::vector<PanelPoint> days_of(size_t n, double base, int64_t first = 19000) {
  std::vector<PanelPoint> v;
  for (size_t i = 0; i < n; ++i)
    v.push_back({first + static_cast<int64_t>(i), base + static_cast<double>(i % 3), 0, 0});
  return v;
}

// The series lengths sit on the limits of the row builder: 60 days give the prior mean and the
// median, 35 only the prior mean, 34 neither.
TEST(ChokepointWorld, RowsAndText) {
  test::SeriesTable t;
  t.series["portwatch|CHOKE_HORMUZ_TOTAL|"] = days_of(60, 100);
  t.series["portwatch|CHOKE_HORMUZ_TANKER|"] = days_of(60, 40);
  t.series["portwatch|CHOKE_SUEZ_TOTAL|"] = days_of(35, 50);
  t.series["portwatch|CHOKE_SUEZ_TANKER|"] = days_of(34, 20);  // ends a day early
  t.series["portwatch|CHOKE_PANAMA_TOTAL|"] = days_of(34, 30);
  t.series["portwatch|CHOKE_BOSPORUS_TOTAL|"] = days_of(4, 10);
  const auto rows = chokepoint_world_rows(t.lookup());
  // Malacca and Bab el-Mandeb have no total series and are skipped, so Suez moves up to row 1,
  // Panama to row 2 and Bosporus to row 3.
  ASSERT_EQ(rows.size(), 4u);
  const WorldRow& h = rows[0];
  EXPECT_EQ(h.code, "HORMUZ");
  EXPECT_EQ(h.hypothesis_ids, (std::vector<std::string_view>{"hormuz_brent", "hormuz_xle"}));
  ASSERT_TRUE(h.tankers && h.prior_28d_mean && h.median_365d);
  EXPECT_EQ(rows[1].hypothesis_ids, (std::vector<std::string_view>{"suez_brent", "suez_bdry"}));
  EXPECT_FALSE(rows[1].tankers);
  EXPECT_TRUE(rows[1].prior_28d_mean);
  EXPECT_FALSE(rows[1].median_365d);
  EXPECT_FALSE(rows[2].prior_28d_mean);  // 34 values
  EXPECT_TRUE(rows[3].hypothesis_ids.empty());
  // With fewer than seven days the mean divides by the days present: 43 / 4 = 10.75, written as
  // 10.8 in the text below.
  EXPECT_DOUBLE_EQ(rows[3].mean_7d, (10 + 11 + 12 + 10) / 4.0);
  EXPECT_EQ(rows[3].text,
            "Bosporus Strait (IMF PortWatch, AIS-estimated)\nLatest recorded day 2022-01-11: 10 vessels\n7-day mean "
            "10.8\nUnit: vessels per UTC day (count)\nFormula: mean of the last 7 recorded days vs mean of the 28 days "
            "before them; median of the last 365 recorded days\nSample: 4 recorded days\nprov\nInformation set: latest "
            "revision as retrieved (PortWatch revises recent days); data is published about a week late");
  // The last of 60 points has index 59, and 59 % 3 = 2, so the tanker count is 40 + 2 = 42.
  EXPECT_NE(h.text.find(" (42 tankers)\n7-day mean "), std::string::npos) << h.text;
  EXPECT_NE(h.text.find(" vs prior 28-day mean "), std::string::npos);
}

// One recorded day of one vessel and one tanker reads in the singular.
TEST(ChokepointWorld, CountsOfOneAreSingular) {
  test::SeriesTable t;
  t.series["portwatch|CHOKE_PANAMA_TOTAL|"] = days_of(1, 1);
  t.series["portwatch|CHOKE_PANAMA_TANKER|"] = days_of(1, 0.6);  // written as 1
  const auto rows = chokepoint_world_rows(t.lookup());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].text.find("2022-01-08: 1 vessel (1 tanker)\n7-day mean 1.0\n"), std::string::npos) << rows[0].text;
  EXPECT_NE(rows[0].text.find("\nSample: 1 recorded day\n"), std::string::npos) << rows[0].text;
}

}  // namespace
}  // namespace qx::macro
