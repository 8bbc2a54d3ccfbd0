#include <gtest/gtest.h>

#include "sdk/panels/chart/accept_feed.hpp"
#include "sdk/panels/chart/panel_parts.hpp"

namespace qx::sdk {
namespace {

constexpr int64_t B = int64_t{1} << 40;

// A footprint snapshot of bars [from, to) of a series [series_start, series_end),
// each with `cells` rows one tick apart, 5 bought and 3 sold at every row.
engine::FootprintSnapshot snapshot(int64_t series_start, int64_t series_end, int64_t from, int64_t to,
                                   uint32_t cells = 2, uint64_t sequence = 1, uint32_t epoch = 1) {
  engine::FootprintSnapshot s;
  s.ids.series_first_id = uint64_t(B + series_start);
  s.ids.series_end_id = uint64_t(B + series_end);
  s.series_epoch = epoch;
  s.header.view_id = 3;
  s.header.sequence = sequence;
  s.instrument_id = 9;
  for (int64_t i = from; i < to; ++i) {
    bars::FootprintColumn c;
    c.bar.index = uint64_t(B + i);
    c.bar.open = 100;
    c.bar.close = 101;
    c.bar.open_time = i * 60;
    c.bar.end_time = i * 60 + 59;
    c.first_row = uint32_t(s.cells.size());
    c.row_count = cells;
    for (uint32_t k = 0; k < cells; ++k) {
      bars::FootprintRow r;
      r.price = 100 + k;
      r.cell.buy_volume = 5;
      r.cell.sell_volume = 3;
      s.cells.push_back(r);
    }
    s.columns.push_back(c);
  }
  return s;
}

AcceptFeed feed(uint32_t pct = 50) {
  AcceptFeed f;
  accept_feed_reset(f, pct);
  return f;
}

// A bar's state byte (forming, or not to draw) goes into the footprint's own bars and
// comes back out of the history cache with them.
TEST(AcceptFeed, ABarsStateGoesThroughTheCache) {
  engine::FootprintSnapshot s = snapshot(0, 10, 0, 4);
  s.columns[1].bar.forming = 2;
  s.columns[3].bar.forming = 1;
  std::vector<scene::FootprintColumn> cols;
  std::vector<scene::FootprintViewCell> cells;
  for (const bars::FootprintColumn& c : s.columns) footprint_bar_to_scene(c, s.cells, cols, cells);
  const std::vector<uint8_t> want = {0, 2, 0, 1};
  std::vector<uint8_t> got;
  for (const scene::FootprintColumn& c : cols) got.push_back(c.state);
  EXPECT_EQ(got, want) << "the footprint's bars";
  scene::FootprintView v;
  v.range_first = 0, v.range_end = 10, v.header = 1;
  v.columns = cols;
  v.cells = cells;
  AcceptFeed f = feed();
  AcceptBarCache cache(f);
  cache.insert(v);
  FootprintWindow w;
  EXPECT_EQ(cache.collect(0, 4, w), 4);
  got.clear();
  for (const scene::FootprintColumn& c : w.columns) got.push_back(c.state);
  EXPECT_EQ(got, want) << "out of the cache";
}

TEST(AcceptFeed, BudgetFollowsThePerformanceMode) {
  EXPECT_EQ(feed(100).cache.budget, 268435456u);
  EXPECT_EQ(feed(50).cache.budget, 134217728u);
  EXPECT_EQ(feed(25).cache.budget, 67108864u);
  EXPECT_EQ(feed(0).cache.budget, 1u);
  EXPECT_TRUE(feed().waiting);
}

TEST(AcceptFeed, WindowAroundTheVisibleBars) {
  struct Case {
    int64_t first, last;
    int64_t start, end;
  } cases[] = {
      {500, 502, 464, 528},           // three bars: one span of 24 on either side, in blocks of 16
      {50000, 51999, 53200, 54000},   // 2,000 bars: the last 800 up to one span past the view
      {0, 0, 0, 32},                  // at the series start
      {99990, 99999, 99952, 100000},  // at its end
  };
  for (const Case& c : cases) {
    AcceptFeed f = feed();
    const engine::FootprintSnapshot s = snapshot(0, 100000, 0, 0);
    accept_feed_update(f, s, B + c.first, B + c.last, 1, {});
    EXPECT_EQ(f.start_copy, c.start) << c.first;
    EXPECT_EQ(f.end_copy, c.end) << c.first;
    EXPECT_FALSE(f.waiting);
    ASSERT_TRUE(f.request);
    EXPECT_EQ(f.request->first, B + c.start);
  }
}

TEST(AcceptFeed, NothingCachedInTheWindowComparesTheSnapshotAndAsksForAll) {
  AcceptFeed f = feed();
  const engine::FootprintSnapshot s = snapshot(0, 1000, 0, 10);
  accept_feed_update(f, s, B + 500, B + 502, 1, {});
  EXPECT_EQ(f.flat_bars.size(), 10u);  // the snapshot's own bars
  EXPECT_EQ(f.rows.size(), 10u);
  ASSERT_TRUE(f.request);
  EXPECT_EQ(f.request->first, B + 464);
  EXPECT_EQ(f.request->end, B + 528);
  EXPECT_EQ(f.request->generation, 1u);
  EXPECT_EQ(f.cache.bytes, 10 * (152 + 64 * 2u));
}

TEST(AcceptFeed, RunsOfCachedBarsAndTheirGaps) {
  AcceptFeed f = feed();
  // Bars 470..479 and 490..527 cached: the run starts at the first cached bar of
  // the window and ends before the first gap; the request names that gap.
  accept_feed_update(f, snapshot(0, 1000, 470, 480, 1, 1), B + 500, B + 502, 1, {});
  accept_feed_update(f, snapshot(0, 1000, 490, 528, 1, 2), B + 500, B + 502, 1, {});
  EXPECT_EQ(f.flat_bars.size(), 10u);
  EXPECT_EQ(f.flat_bars.front().bar.index, uint64_t(B + 470));
  ASSERT_TRUE(f.request);
  EXPECT_EQ(f.request->first, B + 464);
  EXPECT_EQ(f.request->end, B + 528);
  // The missing bars arrive: one run over the whole window, nothing more to ask.
  accept_feed_update(f, snapshot(0, 1000, 464, 528, 1, 3), B + 500, B + 502, 1, {});
  EXPECT_EQ(f.flat_bars.size(), 64u);
  EXPECT_FALSE(f.request);
  EXPECT_EQ(f.rows.size(), 64u);
  // A repeated frame changes nothing.
  const auto rows = f.rows.size();
  f.rows.clear();
  accept_feed_update(f, snapshot(0, 1000, 464, 528, 1, 3), B + 500, B + 502, 1, {});
  EXPECT_TRUE(f.rows.empty());
  // Another row size compares again.
  accept_feed_update(f, snapshot(0, 1000, 464, 528, 1, 3), B + 500, B + 502, 2, {});
  EXPECT_EQ(f.rows.size(), rows);
}

TEST(AcceptFeed, NewGenerationDropsEverything) {
  AcceptFeed f = feed();
  accept_feed_update(f, snapshot(0, 1000, 464, 528, 1, 1, 1), B + 500, B + 502, 1, {});
  EXPECT_EQ(f.cache.bars.size(), 64u);
  const uint64_t counter = f.cache.counter;
  engine::FootprintSnapshot s = snapshot(0, 1000, 0, 0, 1, 1, 2);
  accept_feed_update(f, s, B + 500, B + 502, 1, {});
  EXPECT_TRUE(f.cache.bars.empty());
  EXPECT_EQ(f.cache.bytes, 0u);
  EXPECT_EQ(f.cache.counter, counter + 1);
  EXPECT_EQ(f.generation, 2u);
}

TEST(AcceptFeed, EvictionKeepsBarsNearTheAnchor) {
  AcceptCache c;
  for (int64_t i : {0, 100, 5000, 9000}) {
    c.bars[i].cells.resize(1);
    c.bytes += 216;
  }
  c.budget = 216 * 2;
  accept_cache_evict(c, 5000);
  // The farther end goes first: 0 (5,000 away), then 100 (4,900 away); then within budget.
  EXPECT_FALSE(c.bars.contains(0));
  EXPECT_FALSE(c.bars.contains(100));
  EXPECT_TRUE(c.bars.contains(5000));
  EXPECT_TRUE(c.bars.contains(9000));
  EXPECT_EQ(c.counter, 2u);
  // Over budget but every bar within 2,400 of the anchor: kept whole.
  c.budget = 1;
  accept_cache_evict(c, 7000);
  EXPECT_EQ(c.bars.size(), 2u);
  // Equally far: the lowest goes first.
  c.budget = 216;
  accept_cache_evict(c, 7000 + 0);
  EXPECT_EQ(c.bars.size(), 2u);
  accept_cache_evict(c, 15000 - 6000 + 4000);  // anchor 13000: 5000 is 8000 away, 9000 is 4000
  EXPECT_FALSE(c.bars.contains(5000));
  EXPECT_EQ(c.bytes, 216u);
}

TEST(AcceptFeed, ImpossibleSnapshotIsDroppedAndCounted) {
  AcceptFeed f = feed();
  accept_feed_update(f, snapshot(0, 1000, 464, 528), B + 500, B + 502, 1, {});
  const auto rows = f.rows.size();
  engine::FootprintSnapshot bad = snapshot(0, 1000, 0, 4, 1, 9);
  bad.ids.series_first_id = uint64_t(B + 2000);
  accept_feed_update(f, bad, B + 500, B + 502, 1, {});
  EXPECT_EQ(f.dropped_snapshots, 1u);
  EXPECT_EQ(f.rows.size(), rows);
  // A row whose cells run past the snapshot's cell list is skipped.
  engine::FootprintSnapshot cut = snapshot(0, 1000, 600, 602, 1, 10);
  cut.cells.pop_back();
  accept_feed_update(f, cut, B + 600, B + 601, 1, {});
  EXPECT_TRUE(f.cache.bars.contains(600));
  EXPECT_FALSE(f.cache.bars.contains(601));
}

}  // namespace
}  // namespace qx::sdk
