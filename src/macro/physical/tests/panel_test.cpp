// The physical panel built from a lake written by the lake's own writer: days from
// exclusive period ends, one point per day (latest publication wins), dropped missing
// values, provenance of the last day, the exclusion notes, lookups,
// and the shared cache's reuse window and rebuilds.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "macro/lake/select.hpp"
#include "macro/lake/tests/test_batch.hpp"
#include "macro/lake/write.hpp"
#include "macro/physical/panel.hpp"
#include "macro/quotes/tests/test_util.hpp"

namespace qx::macro {
namespace {

constexpr int64_t kDay = 86'400'000'000'000, kHour = 3'600'000'000'000;

SeriesDefinition def(std::string_view source, std::string_view id, std::string_view dim1 = "") {
  return *series_definition_new(source, id, id, SeriesUnit::Usd, Frequency::Daily, SeriesTransform::Lin,
                                RevisionPolicy::Never, "day", dim1, "", "", "");
}

struct Row {
  std::string key;
  int64_t start, end, published;
  double value;
};

void append(const std::string& root, std::string_view source, const std::vector<SeriesDefinition>& defs,
            const std::vector<Row>& rows, std::string_view url = "https://example.invalid/a") {
  IngestBatch b = test::test_batch(source, url);
  b.definitions = defs;
  const SharedOrigin origin = test::test_origin(b);
  for (const Row& r : rows) {
    MacroObservation o =
        observation_new(r.key, r.start, r.end, r.published, r.published, r.published, r.value, origin, 0);
    if (std::isnan(r.value)) o.status = 1;
    b.rows.push_back(o);
  }
  auto out = lake_append_batch(MacroLake{root, 0}, std::move(b));
  ASSERT_TRUE(out) << out.error();
}

TEST(PhysicalPanel, EmptyLakeAndUnlistedSources) {
  test::TempDir dir;
  const PhysicalPanel empty = physical_panel_build(dir.path().string(), 5);
  EXPECT_TRUE(empty.series.empty());
  EXPECT_TRUE(empty.notes.empty());
  EXPECT_EQ(empty.rows_scanned, 0u);
  EXPECT_EQ(empty.cutoff, 5);
  // a source outside the nine is never read
  append(dir.path().string(), "other", {def("other", "A")}, {{"A|lin|D", 0, kDay, kDay, 1}});
  EXPECT_TRUE(physical_panel_build(dir.path().string(), 100 * kDay).series.empty());
}

TEST(PhysicalPanel, PointsPerDayAndProvenance) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  const auto spy = def("yahoo", "SPY", "ADJCLOSE");
  const auto spy_close = def("yahoo", "SPY", "CLOSE");
  const auto crude = def("eia", "WCESTUS1");
  const int64_t d = 20000;
  append(root, "yahoo", {spy, spy_close},
         {
             // ends exactly at midnight: the day before; one ns later: that day
             {spy.key, (d - 1) * kDay, d * kDay, d * kDay + kHour, 10},
             {spy.key, d * kDay + 1, (d + 1) * kDay + 1, (d + 1) * kDay + kHour, 11},
             // the same day published later wins
             {spy.key, d * kDay + kHour, (d + 1) * kDay - kHour, (d + 1) * kDay + kHour, 99},
             {spy.key, d * kDay, (d + 1) * kDay, (d + 1) * kDay + 2 * kHour, 12},
             // a missing value never enters
             {spy.key, (d + 2) * kDay, (d + 3) * kDay, (d + 3) * kDay, NAN},
             {spy_close.key, (d - 1) * kDay, d * kDay, d * kDay, 9},
         });
  append(root, "yahoo", {spy}, {{spy.key, (d + 3) * kDay, (d + 4) * kDay, (d + 4) * kDay, 13}},
         "https://example.invalid/later");
  append(root, "eia", {crude}, {{crude.key, -3 * kDay, -2 * kDay, kDay, 400}});
  const PhysicalPanel p = physical_panel_build(root, (d + 10) * kDay);
  EXPECT_TRUE(p.notes.empty()) << p.notes.front();
  EXPECT_EQ(p.rows_scanned, 8u);
  const PhysicalSeries* s = panel_find_series(p, "yahoo", "SPY", "ADJCLOSE");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->points.size(), 4u);
  EXPECT_EQ(s->points[0].day, d - 1);
  EXPECT_EQ(s->points[1].day, d);
  EXPECT_EQ(s->points[1].value, 12);
  EXPECT_EQ(s->points[2].day, d + 1);
  EXPECT_EQ(s->points[2].value, 11);
  EXPECT_EQ(s->points[3].value, 13);
  EXPECT_NE(s->provenance.find("source yahoo | https://example.invalid/later"), std::string::npos) << s->provenance;
  EXPECT_NE(s->provenance.find(" | evidence: archived release record"), std::string::npos);
  EXPECT_EQ(panel_find_series(p, "yahoo", "SPY", "adjclose"), nullptr);
  EXPECT_EQ(panel_find_series(p, "yahoo", "SPY", "CLOSE")->points.front().value, 9);
  // without dim1 the smallest key matches
  EXPECT_EQ(panel_find_series(p, "yahoo", "SPY", std::nullopt), &p.series.begin()->second);
  EXPECT_EQ(panel_find_series(p, "yahoo", "NONE", std::nullopt), nullptr);
  // before 1970: negative days
  EXPECT_EQ(panel_find_series(p, "eia", "WCESTUS1", std::nullopt)->points.at(0).day, -3);
  const auto lookup = panel_series_lookup(p);
  ASSERT_TRUE(lookup("eia", "WCESTUS1", std::nullopt));
  EXPECT_FALSE(lookup("eia", "NONE", std::nullopt));
  // the cutoff hides what was not yet published (only period start and publication count)
  const PhysicalPanel early = physical_panel_build(root, d * kDay + 2 * kHour);
  EXPECT_EQ(panel_find_series(early, "yahoo", "SPY", "ADJCLOSE")->points.size(), 1u);
}

TEST(PhysicalPanel, DayOfAPeriodEnd) {
  const std::vector<std::pair<int64_t, int64_t>> cases = {{kDay, 0}, {kDay + 1, 1}, {0, -1},
                                                          {1, 0},    {-kDay, -2},   {-kDay + 1, -1}};
  for (const auto& [end, day] : cases) EXPECT_EQ(panel_point_day(end), day) << end;
  EXPECT_EQ(panel_evidence_label(3), "LATEST VINTAGE (revision-biased, not a true as-of)");
}

TEST(PhysicalPanelCache, ReuseWindowAndRebuilds) {
  test::TempDir dir, other;
  const std::string root = dir.path().string();
  const auto a = def("fred", "A");
  append(root, "fred", {a}, {{a.key, 0, kDay, kDay, 1}});
  const int64_t t = 1'800'000'000'000'000'000;
  const auto first = physical_panel_cached(root, t);
  EXPECT_EQ(physical_panel_cached(root, t + 600'000'000'000), first);
  EXPECT_EQ(physical_panel_cached(root + "/", t - 600'000'000'000), first);
  const auto later = physical_panel_cached(root, t + 600'000'000'001);
  EXPECT_NE(later, first);
  EXPECT_EQ(first->cutoff, t);
  // the window is measured from the entry's own cutoff
  EXPECT_EQ(physical_panel_cached(root, t + 1'200'000'000'001), later);
  // a new file under a panel source rebuilds; rewriting a name in place does not
  const uint64_t f = physical_panel_fingerprint(root);
  append(root, "fred", {a}, {{a.key, kDay, 2 * kDay, 2 * kDay, 2}});
  EXPECT_NE(physical_panel_fingerprint(root), f);
  const auto grown = physical_panel_cached(root, t + 600'000'000'001);
  EXPECT_NE(grown, later);
  EXPECT_EQ(grown->series.begin()->second.points.size(), 2u);
  const uint64_t g = physical_panel_fingerprint(root);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/v2/fred"))
    if (e.is_regular_file()) std::ofstream(e.path(), std::ios::app) << " ";
  EXPECT_EQ(physical_panel_fingerprint(root), g);
  // The same root written with doubled separators or "." components shares the entry; a
  // root through ".." is another path and gets its own.
  const std::string base = std::filesystem::path(root).parent_path().string();
  const std::string leaf = std::filesystem::path(root).filename().string();
  EXPECT_EQ(physical_panel_cached(base + "//./" + leaf + "/.", t + 600'000'000'001), grown);
  const auto through_up = physical_panel_cached(root + "/v2/..", t + 600'000'000'001);
  EXPECT_NE(through_up, grown);
  EXPECT_EQ(physical_panel_cached(root, t + 600'000'000'001), grown) << "the roots keep an entry each";
  // another root never shares
  const auto elsewhere = physical_panel_cached(other.path().string(), t);
  EXPECT_NE(elsewhere, grown);
  EXPECT_TRUE(elsewhere->series.empty());
  EXPECT_EQ(physical_panel_fingerprint(other.path().string()), physical_panel_fingerprint(other.path().string()));
}

// Callers of one entry at once share one panel.
TEST(PhysicalPanelCache, ConcurrentCallersShareOneBuild) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  const auto a = def("fred", "A");
  append(root, "fred", {a}, {{a.key, 0, kDay, kDay, 1}});
  std::vector<std::shared_ptr<const PhysicalPanel>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = physical_panel_cached(root, 1'900'000'000'000'000'000); });
  for (std::thread& t : threads) t.join();
  for (const auto& p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(got[0]->series.size(), 1u);
}

}  // namespace
}  // namespace qx::macro
