// TPO views: rows with fillers, letters, summary, developing value areas for
// another percentage, and merged sessions.
#include <gtest/gtest.h>

#include "bars/tpo_view.hpp"

namespace qx::bars {
namespace {

// Builds small profiles from (row, count) lists and checks the views made from them. The view
// object is often reused between builds, so these cases also show that each build replaces the
// earlier contents. Letters, summary and cached value areas come from tpo_build_view, while the
// merge case must call tpo_view_summary itself after joining the sessions.
constexpr int64_t kMin = 60'000'000'000;

// One trade per (row, period) pair: count c on row r means periods 0 .. c - 1.
TpoProfile profile(const std::vector<std::pair<int64_t, int>>& counts, int64_t row_size = 1) {
  TpoProfile p = tpo_new(1, 0, 1, row_size, 1);
  int max = 0;
  for (auto& [r, c] : counts) max = std::max(max, c);
  // Time has to move forward, so all rows of one period trade before the next period starts.
  for (int period = 0; period < max; ++period)
    for (auto& [r, c] : counts)
      if (period < c) tpo_add_trade(p, period * kMin, r * row_size);
  tpo_compute_value_area(p, p.period);
  return p;
}

TEST(TpoView, FillerRowsAndLetters) {
  TpoProfile p = profile({{10, 2}, {12, 1}});
  TpoView v;
  tpo_build_view(p, v, 70);
  ASSERT_EQ(v.rows.size(), 3u);
  EXPECT_EQ(v.rows[1].count, 0u);
  // first_letter is the running count total before the row: 0 for row 10, then 2 for both the
  // filler and row 12, as the filler adds nothing.
  EXPECT_EQ(v.rows[0].first_letter, 0u);
  EXPECT_EQ(v.rows[1].first_letter, 2u);
  EXPECT_EQ(v.rows[2].first_letter, 2u);
  // Letters are grouped by row from the lowest up: periods 0 and 1 for row 10, then period 0 for
  // row 12.
  EXPECT_EQ(v.letters, (std::vector<uint16_t>{0, 1, 0}));
  EXPECT_EQ(v.rows[0].placed, 2u);
  EXPECT_EQ(v.periods, 2);
  EXPECT_TRUE(v.has_open);
  // A gap of 5,000 rows is too wide for fillers, so the view holds just the two traded rows.
  TpoProfile far = profile({{0, 1}, {5000, 2}});
  tpo_build_view(far, v, 70);
  ASSERT_EQ(v.rows.size(), 2u);
  EXPECT_EQ(v.rows[1].placed, 2u);  // placed by binary search
  // Rows further apart than a signed 64-bit difference holds are a gap too.
  TpoProfile wide = profile({{-5'000'000'000'000'000'000, 1}, {5'000'000'000'000'000'000, 1}});
  tpo_build_view(wide, v, 70);
  ASSERT_EQ(v.rows.size(), 2u);
  EXPECT_EQ(v.rows[1].price, 5'000'000'000'000'000'000);
  EXPECT_EQ(v.rows[1].placed, 1u);
}

TEST(TpoView, SinglePrintsAndPoorExtremes) {
  struct Case {
    std::vector<std::pair<int64_t, int>> counts;
    size_t prints;
  } cases[] = {
      {{{0, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 3}}, 1},
      {{{0, 1}, {1, 1}, {2, 2}}, 0},
      {{{0, 2}, {1, 1}, {2, 2}}, 0},
      {{{0, 2}, {1, 1}, {2, 1}}, 0},
  };
  for (const Case& c : cases) {
    TpoProfile p = profile(c.counts);
    TpoView v;
    tpo_build_view(p, v, 70);
    EXPECT_EQ(v.single_prints.size(), c.prints);
  }
  TpoProfile p = profile({{0, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 3}});
  TpoView v;
  tpo_build_view(p, v, 70);
  EXPECT_EQ(v.single_prints[0], std::make_pair(int64_t{1}, int64_t{3}));
  EXPECT_EQ(v.poor_high, 1);
  EXPECT_EQ(v.poor_low, 1);
  TpoProfile q = profile({{0, 1}, {1, 3}, {2, 2}});
  // At 0 percent the value area stays on the POC row; at 100 it must cover all 6 counts, so it
  // spans rows 0 to 2.
  tpo_build_view(q, v, 0);
  EXPECT_EQ(v.poor_low, 0);
  EXPECT_EQ(v.va_low, 1);
  EXPECT_EQ(v.va_high, 1);
  tpo_build_view(q, v, 100);
  EXPECT_EQ(v.va_low, 0);
  EXPECT_EQ(v.va_high, 2);
}

TEST(TpoView, DevelopingValueAreaCache) {
  TpoProfile p = profile({{0, 1}, {1, 2}, {2, 4}, {3, 3}, {4, 1}});
  TpoView v;
  tpo_build_view(p, v, 70);
  EXPECT_EQ(v.va_records.size(), p.va_records.size());
  tpo_build_view(p, v, 80);
  EXPECT_EQ(p.view_va_pct, 80);
  ASSERT_EQ(v.va_records.size(), p.va_records.size());
  // The last record at 80 equals a fresh computation over the whole profile.
  TpoProfile whole = profile({{0, 1}, {1, 2}, {2, 4}, {3, 3}, {4, 1}});
  // Clearing the records and va_period makes the computation start again from the first traded
  // period, now at 80 percent.
  whole.va_pct = 80;
  whole.va_records.clear();
  whole.va_period = -1;
  tpo_compute_value_area(whole, whole.period);
  EXPECT_EQ(v.va_records.back().va_low, whole.va_records.back().va_low);
  EXPECT_EQ(v.va_records.back().va_high, whole.va_records.back().va_high);
  // Moving from period 3 to 10 records periods 4 to 9, so the cache has six records to add to its
  // four.
  tpo_add_trade(p, 10 * kMin, 2);  // more periods: only the new ones are added to the cache
  const size_t cached = p.view_va.size();
  tpo_build_view(p, v, 80);
  EXPECT_GT(p.view_va.size(), cached);
  // The reset raises the generation and empties the records, so the cached areas of the old
  // session must not show up.
  tpo_reset(p, 2, 0);
  tpo_build_view(p, v, 80);
  EXPECT_TRUE(v.va_records.empty());
  EXPECT_TRUE(v.rows.empty());
  EXPECT_EQ(v.has_poc, 0u);
  EXPECT_EQ(v.periods, 0);
}

TEST(TpoView, MergedSessions) {
  TpoProfile cur = profile({{10, 2}, {11, 1}});
  TpoProfile past = profile({{11, 3}, {20, 1}});
  TpoView v;
  tpo_build_view(cur, v, 70);
  v.letters.clear();
  // A merged view has no letters, so the positions that pointed into them are zeroed too.
  for (TpoViewRow& r : v.rows) r.first_letter = r.placed = 0;
  tpo_merge_into_view(v, past);
  // Merging replaces only the rows; the POC and value area are stale until the summary runs again.
  // Row 11 then leads with 1 + 3 = 4.
  tpo_view_summary(v, 70, cur.row_size);
  ASSERT_EQ(v.rows.size(), 11u);  // rows 10 .. 20 with fillers
  EXPECT_EQ(v.rows[0].count, 2u);
  EXPECT_EQ(v.rows[1].count, 4u);
  EXPECT_EQ(v.rows[10].count, 1u);
  EXPECT_EQ(v.poc, 11);
  EXPECT_TRUE(v.letters.empty());
}

}  // namespace
}  // namespace qx::bars
