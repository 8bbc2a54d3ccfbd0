// The physical bundle over a hand-made panel: crop-report revisions, the hurricane
// snapshot and its storm rows, the ENSO text, and one link result per catalogue entry.
#include <gtest/gtest.h>

#include "macro/core/dates.hpp"
#include "macro/lake/sample.hpp"
#include "macro/physical/bundle.hpp"
#include "macro/quotes/tests/test_util.hpp"

namespace qx::macro {
namespace {

// Nanoseconds in one day: 86,400 seconds times 10^9. A point's day is a count of whole days, while
// its publication time is in nanoseconds, so the tests convert between the two with this factor.
constexpr int64_t kDay = 86'400'000'000'000;

// Files a series under the key that its definition generates, so a second call with the same id
// and dims replaces the earlier series instead of extending it; the storm-count loop below relies
// on that.
void put(PhysicalPanel& p, std::string_view source, std::string_view id, std::string_view dim1, std::string_view dim2,
         std::vector<PanelPoint> points, std::string provenance = "prov") {
  auto d = series_definition_new(source, id, id, SeriesUnit::Count, Frequency::Daily, SeriesTransform::Lin,
                                 RevisionPolicy::Never, "day", dim1, dim2, "", "");
  // ASSERT_TRUE leaves only this helper, not the test that called it: a rejected definition marks
  // the test failed, but its body runs on without the series.
  ASSERT_TRUE(d);
  p.series[d->key] = PhysicalSeries{*d, std::move(points), std::move(provenance)};
}

// The fourth field is the day's midnight in nanoseconds; published stays 0 where a test does not
// depend on snapshot times.
PanelPoint pt(int64_t day, double v, int64_t published = 0) {
  return {day, v, published, day * kDay};
}

// Each derived point is an estimate minus the one before it, so three reports give two points:
// 1900 - 2000 = -100 on d + 30 and 1950 - 1900 = 50 on d + 60. The losing 2024/25 year would give
// +100 on d + 30, so the sign shows which year was read.
TEST(PhysicalBundle, WasdeRevisions) {
  PhysicalPanel p;
  const int64_t d = 20000;
  // two marketing years revised on day d + 30: the one sorting last ("2025/26") wins
  put(p, "wasde", "WASDE_CORN_US_ENDSTK", "2024/25", "million_bushels", {pt(d, 1000), pt(d + 30, 1100)});
  put(p, "wasde", "WASDE_CORN_US_ENDSTK", "2025/26", "million_bushels",
      {pt(d, 2000), pt(d + 30, 1900), pt(d + 60, 1950)});
  // another unit is not read
  put(p, "wasde", "WASDE_CORN_US_ENDSTK", "2026/27", "million_mt", {pt(d, 1), pt(d + 30, 99)});
  // single estimates only: no series
  put(p, "wasde", "WASDE_WHEAT_US_ENDSTK", "2025/26", "million_bushels", {pt(d, 700)});
  // The derived series are added to the map in place, so this works on a copy and leaves the panel
  // as the bundle will receive it.
  std::map<std::string, PhysicalSeries> series = p.series;
  wasde_revision_series_add(series);
  ASSERT_TRUE(series.count("WASDE_CORN_US_ENDSTK_REVISION|chg|M"));
  const PhysicalSeries& corn = series.at("WASDE_CORN_US_ENDSTK_REVISION|chg|M");
  EXPECT_EQ(corn.definition.source, "derived");
  EXPECT_EQ(corn.definition.name, "Change in the US corn ending-stocks estimate vs the previous report");
  ASSERT_EQ(corn.points.size(), 2u);
  EXPECT_EQ(corn.points[0].day, d + 30);
  EXPECT_EQ(corn.points[0].value, -100);
  EXPECT_EQ(corn.points[1].value, 50);
  EXPECT_FALSE(series.count("WASDE_WHEAT_US_ENDSTK_REVISION|chg|M"));
  EXPECT_FALSE(series.count("WASDE_SOYBEANS_US_ENDSTK_REVISION|chg|M"));
  // the bundle's link tests see the derived corn signal but not the missing wheat one
  const PhysicalBundle b = physical_bundle_from(p);
  // A catalogue entry whose data is absent still yields a result. The wheat link lacks both its
  // signal and its price here and names the signal, so the signal is looked up first; the corn
  // link gets past its signal and reports the price.
  ASSERT_EQ(b.links.size(), 19u);
  EXPECT_EQ(b.links.back().no_data, "derived:WASDE_WHEAT_US_ENDSTK_REVISION is not in the lake");
  EXPECT_EQ(b.links[b.links.size() - 3].no_data, "yahoo:CORN[ADJCLOSE] is not in the lake");
  EXPECT_EQ(p.series.count("WASDE_CORN_US_ENDSTK_REVISION|chg|M"), 0u);  // the panel is not changed
}

TEST(PhysicalBundle, HurricaneSnapshotAndEnso) {
  PhysicalPanel p;
  p.notes = {"fred: x"};
  p.rows_scanned = 42;
  p.cutoff = 7;
  // The latest snapshot is at 01:00 UTC on 1 September, one hour in nanoseconds past midnight, and
  // the older one is exactly a day earlier.
  const int64_t d = days_from_civil(2025, 9, 1), snap = d * kDay + 3'600'000'000'000, old = snap - kDay;
  put(p, "nhc", "NHC_ACTIVE_COUNT", "", "", {pt(d - 1, 1, old), pt(d, 2, snap)}, "source nhc | u");
  put(p, "nhc", "NHC_AL05_WIND", "AL05", "ERIN", {pt(d, 95.4, snap)}, "wind prov");
  put(p, "nhc", "NHC_AL05_LAT", "", "", {pt(d, 30.5, snap)});
  put(p, "nhc", "NHC_AL05_LON", "", "", {pt(d, -82.5, snap)});
  // latitude not updated in the latest snapshot: no row
  put(p, "nhc", "NHC_AL06_WIND", "AL06", "FERNAND", {pt(d, 40, snap)});
  // This latitude was published with the old snapshot and the longitude with the new one. The
  // coordinate lookup below returns nothing for LAT but -60 for LON, and a storm needs both to get
  // a row.
  put(p, "nhc", "NHC_AL06_LAT", "", "", {pt(d - 1, 20, old)});
  put(p, "nhc", "NHC_AL06_LON", "", "", {pt(d, -60, snap)});
  put(p, "enso", "ONI", "anomaly", "", {pt(days_from_civil(2025, 7, 31), -0.04)}, "enso prov");
  const PhysicalBundle b = physical_bundle_from(p);
  EXPECT_EQ(b.notes, p.notes);
  EXPECT_EQ(b.panel_total, 42u);
  EXPECT_EQ(b.panel_as_of, 7);
  ASSERT_TRUE(b.nhc);
  EXPECT_EQ(b.nhc->text,
            "NHC CurrentStorms.json snapshot retrieved 2025-09-01T01:00:00.000000000Z\n2 active tropical cyclone(s), 0 "
            "inside the Gulf box\nUnit: count\nsource nhc | u\nThis is a recorded snapshot, not a live view: it is as "
            "old as the last fetch.");
  // One active storm reads in the singular; other counts keep "cyclone(s)".
  for (const auto& [count, words] : {std::pair<double, const char*>{1, "\n1 active tropical cyclone, 0 inside"},
                                     {0, "\n0 active tropical cyclone(s), 0 inside"}}) {
    // A fresh copy for each count, in which put overwrites the count series. The storm series
    // remain, so a count of 0 shows that the wording follows the count series and not the storm
    // rows.
    PhysicalPanel q = p;
    put(q, "nhc", "NHC_ACTIVE_COUNT", "", "", {pt(d, count, snap)}, "source nhc | u");
    const PhysicalBundle one = physical_bundle_from(q);
    ASSERT_TRUE(one.nhc);
    EXPECT_NE(one.nhc->text.find(words), std::string::npos) << one.nhc->text;
  }
  ASSERT_EQ(b.storms.size(), 1u);
  EXPECT_TRUE(b.storms[0].in_gulf);
  EXPECT_EQ(
      b.storms[0].text,
      "AL05 ERIN: 95 kt at 30.5, -82.5\nUnit: knots, degrees\nSnapshot 2025-09-01T01:00:00.000000000Z\nwind prov");
  std::map<std::string, PhysicalSeries> series = p.series;
  EXPECT_FALSE(nhc_storm_coord(series, "AL06", "LAT"));
  EXPECT_EQ(nhc_storm_coord(series, "AL06", "LON"), -60);
  ASSERT_TRUE(b.oni);
  EXPECT_EQ(b.oni->text,
            "Oceanic Nino Index -0.04 degrees C, three-month season ending 2025-07-31\nSource: NOAA CPC; units degrees "
            "Celsius\nenso prov\nCPC recomputes recent seasons; this is the value as retrieved");
  // Elapsed time varies from run to run and may round to 0, so only its sign can be checked.
  EXPECT_GE(b.build_ms, 0);
}

// Missing sources leave the optional parts unset and the lists empty rather than failing the
// build, while the link list keeps its full length.
TEST(PhysicalBundle, EmptyPanel) {
  const PhysicalBundle b = physical_bundle_from(PhysicalPanel{});
  EXPECT_FALSE(b.nhc);
  EXPECT_FALSE(b.oni);
  EXPECT_TRUE(b.storms.empty());
  EXPECT_TRUE(b.world_rows.empty());
  EXPECT_TRUE(b.episodes.empty());
  EXPECT_EQ(b.links.size(), 19u);
}

// The sample lake carries every physical source the bundle reads.
TEST(PhysicalBundle, FromTheSampleLake) {
  test::TempDir dir;
  ASSERT_TRUE(macro_sample_lake_write(dir.path().string(), 7));
  const PhysicalBundle b = physical_bundle_build(dir.path().string());
  // The streamed message is evaluated only when the check fails, which is when notes has an
  // element; front() on an empty list would be undefined.
  EXPECT_TRUE(b.notes.empty()) << b.notes.front();
  EXPECT_GT(b.panel_total, 0u);
  ASSERT_TRUE(b.nhc);
  EXPECT_EQ(b.nhc->active, 1);
  EXPECT_NE(b.nhc->text.find("\n1 active tropical cyclone, "), std::string::npos) << b.nhc->text;
  ASSERT_EQ(b.storms.size(), 1u);
  EXPECT_TRUE(b.storms[0].in_gulf);
  ASSERT_TRUE(b.oni);
  EXPECT_EQ(b.world_rows.size(), chokepoint_table().size());
  bool red_sea = false;
  // Looks for one known episode anywhere in the list, so other episodes and their order do not
  // matter.
  for (const ChokepointEpisode& e : b.episodes) red_sea |= e.code == "BAB_EL_MANDEB";
  EXPECT_TRUE(red_sea);
  ASSERT_EQ(b.links.size(), 19u);
  // An empty no_data says only that the link's series were found; the verdict may still be an
  // insufficient sample or no link.
  for (const LinkResult& l : b.links) EXPECT_TRUE(l.no_data.empty()) << l.id << ": " << l.no_data;
}

}  // namespace
}  // namespace qx::macro
