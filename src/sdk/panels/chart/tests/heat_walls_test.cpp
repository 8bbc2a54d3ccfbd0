// Walls against a naive rebuild from the written grids: each column's full
// closing sizes, gaps of up to 301 columns repeating the column before, runs
// of codes at or above the threshold closed where they end.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

#include "sdk/panels/chart/heat_history.hpp"
#include "sdk/panels/chart/heat_replay.hpp"
#include "sdk/panels/chart/heat_walls.hpp"
#include "sdk/panels/chart/tests/heat_fixture.hpp"

namespace qx::sdk {
namespace {

using test::HeatWriter;

float size_of(uint16_t q, double unit) {
  return q == 0 ? 0.0f : float((std::pow(2.0, q / 2048.0) - 1.0) * unit);
}

using Seg = std::tuple<int64_t, int64_t, int64_t, uint8_t, float, float, float>;  // first last row side peak last end

std::vector<Seg> naive_walls(const HeatWriter& w, int64_t start, int64_t end, uint16_t thr, double unit) {
  // Steps and the closing grid each shows.
  std::vector<std::pair<int64_t, const test::Grid*>> steps;
  const test::Grid* prev = nullptr;
  int64_t prev_idx = 0;
  for (const auto& [idx, g] : w.grids) {
    if (idx > end) break;
    if (prev && idx - prev_idx > 1 && idx - prev_idx <= 301)
      for (int64_t s = prev_idx + 1; s < idx; ++s)
        if (s >= start) steps.push_back({s, prev});
    if (idx >= start) steps.push_back({idx, &g});
    prev = &g;
    prev_idx = idx;
  }
  const int rows = int(w.rows);
  std::vector<Seg> out;
  std::vector<int64_t> open[2] = {std::vector<int64_t>(rows, INT64_MIN), std::vector<int64_t>(rows, INT64_MIN)};
  std::vector<uint16_t> peak[2] = {std::vector<uint16_t>(rows), std::vector<uint16_t>(rows)};
  std::vector<uint16_t> last[2] = {std::vector<uint16_t>(rows), std::vector<uint16_t>(rows)};
  int64_t b = INT64_MIN;
  for (const auto& [a, g] : steps) {
    for (int r = 0; r < rows; ++r)
      for (uint8_t s = 0; s < 2; ++s) {
        const int64_t row = r - rows / 2;
        const uint16_t m = g->last[s][size_t(r)];
        if (b != INT64_MIN && a - b > 1 && open[s][r] != INT64_MIN) {
          out.emplace_back(open[s][r], b, row, s, size_of(peak[s][r], unit), size_of(last[s][r], unit), 0.0f);
          open[s][r] = INT64_MIN;
        }
        if (m < thr) {
          if (open[s][r] != INT64_MIN)
            out.emplace_back(open[s][r], b, row, s, size_of(peak[s][r], unit), size_of(last[s][r], unit),
                             size_of(m, unit));
          open[s][r] = INT64_MIN;
        } else {
          if (open[s][r] == INT64_MIN) {
            open[s][r] = a;
            peak[s][r] = 0;
          }
          peak[s][r] = std::max(peak[s][r], m);
          last[s][r] = m;
        }
      }
    b = a;
  }
  return out;
}

std::vector<Seg> as_tuples(const std::vector<WallSegment>& v) {
  std::vector<Seg> out;
  for (const auto& s : v) out.emplace_back(s.first, s.last, s.row, s.side, s.peak_size, s.last_size, s.end_size);
  return out;
}

TEST(HeatWalls, IncrementalBuildMatchesNaiveRebuildAcrossGaps) {
  HeatWriter w(64, 1 << 16);
  std::mt19937_64 rng(21);
  std::vector<int64_t> idx;
  int64_t c = 500;
  for (int k = 0; k < 130; ++k) idx.push_back(c++);
  c += 1;  // 2
  for (int k = 0; k < 40; ++k) idx.push_back(c++);
  c += 300;  // 301: filled
  for (int k = 0; k < 40; ++k) idx.push_back(c++);
  c += 301;  // 302: closes every run
  for (int k = 0; k < 60; ++k) idx.push_back(c++);
  for (size_t k = 0; k < idx.size(); ++k) w.column(idx[k], k % 30 == 0, rng);
  auto ring = w.shared();
  std::unique_ptr<HeatHistory> h;
  HeatViewGeometry g{1, 64, w.column_ns};
  for (int f = 0; f < 3; ++f) heat_history_ingest(h, ring, {1, 0, &g, 50});
  ASSERT_EQ(h->levels[0].columns.size(), idx.size());

  for (uint16_t thr : {uint16_t(20000), uint16_t(24000)})
    for (int64_t start : {int64_t(500), int64_t(560), int64_t(700)}) {
      WallTracker t;
      WallRequest r{0, start, idx.back(), -32, 31, thr};
      int calls = 0;
      while (!walls_update(*h, t, r, 1.0, 0)) ASSERT_LT(++calls, 1000);
      EXPECT_GT(calls, 3) << "a zero budget takes one chunk a call";
      const auto want = naive_walls(w, start, idx.back(), thr, 1.0);
      EXPECT_GT(want.size(), 10u);
      EXPECT_EQ(as_tuples(t.segments), want) << "threshold " << thr << " from " << start;
      // A second call with nothing new changes nothing.
      const auto before = t.segments.size();
      EXPECT_TRUE(walls_update(*h, t, r, 1.0, 0));
      EXPECT_EQ(t.segments.size(), before);
    }
}

// A clock that moves a fixed step at each read, starting at 0.
struct SteppingClock {
  uint64_t at = 0, step = 0;
  static uint64_t read(void* p) {
    auto& c = *static_cast<SteppingClock*>(p);
    const uint64_t v = c.at;
    c.at += c.step;
    return v;
  }
  WallClock clock() { return {&SteppingClock::read, this}; }
};

// A call replays chunks of 48 columns and takes the next one only while the time since
// it began is under its budget and under one second; a held clock shows exactly how many.
TEST(HeatWalls, EachCallTakesTheChunksItsTimeBudgetAllows) {
  HeatWriter w(64, 1 << 16);
  std::mt19937_64 rng(5);
  for (int64_t c = 0; c < 1200; ++c) w.column(c, c % 30 == 0, rng);
  std::unique_ptr<HeatHistory> h;
  HeatViewGeometry g{1, 64, w.column_ns};
  auto ring = w.shared();
  for (int f = 0; f < 3; ++f) heat_history_ingest(h, ring, {1, 0, &g, 50});
  ASSERT_EQ(h->levels[0].columns.size(), 1200u);
  struct Case {
    const char* what;
    uint32_t budget;
    uint64_t step;     // ns the clock moves at each read
    int64_t columns;   // covered by the first call
  } cases[] = {
      {"a zero budget", 0, 0, 48},
      {"the first chunk already spends the budget", 150'000, 150'000, 48},
      {"the first chunk passes the budget", 75'000, 200'000, 48},
      {"still under the budget after two chunks", 150'000, 50'000, 3 * 48},
      {"a still clock runs to the end", 150'000, 0, 1100},
      {"one second caps a larger budget", UINT32_MAX, 100'000'000, 10 * 48},
  };
  for (const Case& c : cases) {
    WallTracker t;
    const WallRequest r{0, 100, 1199, -32, 31, 20000};
    SteppingClock clk{0, c.step};
    const bool done = walls_update(*h, t, r, 1.0, c.budget, clk.clock());
    EXPECT_EQ(t.next_column - 100, c.columns) << c.what;
    EXPECT_EQ(done, t.next_column == 1200) << c.what;
    // Built over as many calls as it takes, the walls are those of the whole range.
    for (int calls = 0; !walls_update(*h, t, r, 1.0, c.budget, clk.clock());) ASSERT_LT(++calls, 100) << c.what;
    EXPECT_EQ(as_tuples(t.segments), naive_walls(w, 100, 1199, 20000, 1.0)) << c.what;
  }
}

// A run on a held test clock builds its walls over the same frames on any machine: the
// default clock, held, moves its step at each read, so each call takes one chunk.
TEST(HeatWalls, AHeldDefaultClockTakesOneChunkACall) {
  HeatWriter w(64, 1 << 16);
  std::mt19937_64 rng(5);
  for (int64_t c = 0; c < 400; ++c) w.column(c, c % 30 == 0, rng);
  std::unique_ptr<HeatHistory> h;
  HeatViewGeometry g{1, 64, w.column_ns};
  auto ring = w.shared();
  for (int f = 0; f < 3; ++f) heat_history_ingest(h, ring, {1, 0, &g, 50});
  walls_hold_default_clock(1'000'000);
  WallTracker t;
  const WallRequest r{0, 100, 399, -32, 31, 20000};
  for (int call = 1; call <= 3; ++call) {
    walls_update(*h, t, r, 1.0, 150'000);
    EXPECT_EQ(t.next_column - 100, call * 48) << "call " << call;
  }
  walls_hold_default_clock(0);
}

TEST(HeatWalls, KeyChangesStartANewBuild) {
  constexpr uint32_t kBudget = 1'000'000;  // with a still clock every column asked is processed
  HeatHistory h;
  h.arrays = heat_row_arrays_new(64);
  WallTracker t;
  WallRequest r{0, 100, 200, -5, 5, 100};
  walls_update(h, t, r, 1, kBudget, test::still_wall_clock());
  const uint64_t id = t.build_id;
  walls_update(h, t, r, 1, kBudget, test::still_wall_clock());
  EXPECT_EQ(t.build_id, id);
  struct Case {
    const char* what;
    WallRequest req;
    bool resets;
  } cases[] = {
      {"threshold", {0, 100, 200, -5, 5, 101}, true},
      {"rows", {0, 100, 200, -5, 6, 101}, true},
      {"resolution", {1, 100, 200, -5, 6, 101}, true},
      {"earlier window", {1, 99, 200, -5, 6, 101}, true},
      {"later window", {1, 120, 300, -5, 6, 101}, false},
      {"end before the processed columns", {1, 120, 150, -5, 6, 101}, true},
  };
  for (const auto& c : cases) {
    const uint64_t before = t.build_id;
    walls_update(h, t, c.req, 1, kBudget, test::still_wall_clock());
    EXPECT_EQ(t.build_id != before, c.resets) << c.what;
  }
}

HeatColumn key_column(int64_t index, std::initializer_list<std::tuple<int16_t, uint8_t, uint16_t>> rows) {
  HeatColumn c;
  c.index = index;
  c.flags = book::kHeatFull;
  for (auto [r, s, q] : rows) c.changes.push_back(heat_change_pack(r, q, q, s));
  return c;
}

void push(HeatHistory& h, HeatColumn c) {
  HeatLevel& l = h.levels[0];
  if (c.keyframe()) l.keyframes.push_back(l.front_pos + int64_t(l.columns.size()));
  l.columns.push_back(std::move(c));
}

TEST(HeatWalls, OpenRunsWaitAndTheListIsCutToTheNewest4000) {
  HeatHistory h;
  h.arrays = heat_row_arrays_new(4096);
  // Column 1: 4001 bid rows and 4000 ask rows above the threshold; column 2 empty.
  HeatColumn c1 = key_column(1, {});
  for (int r = -2048; r <= 1952; ++r) c1.changes.push_back(heat_change_pack(int16_t(r), 9000, 9000, 0));
  for (int r = -2048; r <= 1951; ++r) c1.changes.push_back(heat_change_pack(int16_t(r), 9000, 9000, 1));
  push(h, std::move(c1));
  WallTracker t;
  // More than 4096 rows asked: the first 4096 are followed.
  WallRequest r{0, 0, 1, -2048, 5000, 5000};
  EXPECT_TRUE(walls_update(h, t, r, 1, 1'000'000'000));
  EXPECT_EQ(t.run_start[0].size(), 4096u);
  EXPECT_TRUE(t.segments.empty()) << "runs still open at the last column wait";
  push(h, key_column(2, {}));
  r.end_column = 2;
  EXPECT_TRUE(walls_update(h, t, r, 1, 1'000'000'000));
  EXPECT_EQ(t.segments.size(), 4000u);
  EXPECT_EQ(t.dropped, 4001u);
  EXPECT_EQ(t.segments.back().side, 0);  // row order, bids before asks: row 1952 has only a bid
  EXPECT_EQ(t.segments.back().row, 1952);
  EXPECT_EQ(t.segments.back().end_size, 0.0f);
  EXPECT_EQ(t.segments.back().last, 1);
}

// The level the heat map draws at one step for row 0, side 0.
uint16_t drawn_at(const HeatHistory& h, int64_t step) {
  HeatRowArrays arr = heat_row_arrays_new(h.arrays.rows);
  struct Ctx {
    int64_t step;
    uint16_t level;
  } ctx{step, 0};
  heat_replay(h.levels[0], arr, step, step, &ctx, [](void* p, int64_t s, const HeatRowArrays& a) {
    auto& c = *static_cast<Ctx*>(p);
    if (s == c.step) c.level = a.last[0][size_t(a.half - a.base)];
  });
  return ctx.level;
}

// A build whose window starts inside a filled gap replays from the record before
// the gap, as the heat map does: a wall the map shows from the window's start is
// not drawn shorter because the next full refresh comes later.
TEST(HeatWalls, ABuildStartingInsideAGapKeepsTheWallTheMapShows) {
  HeatHistory h;
  h.arrays = heat_row_arrays_new(64);
  push(h, key_column(100, {{0, 0, 9000}}));
  push(h, key_column(150, {{0, 0, 9000}}));
  push(h, key_column(160, {}));
  ASSERT_EQ(drawn_at(h, 120), 9000);
  WallTracker t;
  ASSERT_TRUE(walls_update(h, t, {0, 120, 160, -5, 5, 5000}, 1, 150'000, test::still_wall_clock()));
  ASSERT_EQ(t.segments.size(), 1u);
  EXPECT_EQ(t.segments[0].first, 120);
  EXPECT_EQ(t.segments[0].last, 159);
  EXPECT_EQ(t.segments[0].row, 0);
}

// Columns the reader lost are not bridged with the older book: the wall breaks at
// the loss (end size 0) and starts again at the full refresh after it, as the heat
// map leaves those steps empty.
TEST(HeatWalls, LostColumnsBreakTheWallInsteadOfRepeatingTheOlderBook) {
  HeatHistory h;
  h.arrays = heat_row_arrays_new(64);
  push(h, key_column(100, {{0, 0, 9000}}));
  HeatColumn after = key_column(150, {{0, 0, 9000}});
  after.after_loss = true;
  push(h, std::move(after));
  push(h, key_column(160, {}));
  ASSERT_EQ(drawn_at(h, 120), 0) << "the map leaves the lost steps empty";
  WallTracker t;
  ASSERT_TRUE(walls_update(h, t, {0, 90, 160, -5, 5, 5000}, 1, 150'000, test::still_wall_clock()));
  ASSERT_EQ(t.segments.size(), 2u);
  EXPECT_EQ(std::tie(t.segments[0].first, t.segments[0].last), std::make_tuple(int64_t(100), int64_t(100)));
  EXPECT_EQ(t.segments[0].end_size, 0.0f);
  EXPECT_EQ(std::tie(t.segments[1].first, t.segments[1].last), std::make_tuple(int64_t(150), int64_t(159)));
}

TEST(HeatWalls, VisitorClosesOpenWallsWhenStepsAreSkipped) {
  HeatHistory h;
  h.arrays = heat_row_arrays_new(64);
  push(h, key_column(0, {{0, 0, 5000}}));
  for (int64_t c = 1; c < 20; ++c) push(h, key_column(c, {{0, 0, 5000}}));
  std::vector<HeatWall> walls;
  HeatWallsVisit v;
  v.width = 4;
  v.first_row = 0;
  v.last_row = 0;
  v.threshold = 4000;
  v.out = &walls;
  heat_walls_visit_begin(v);
  // Visits 0, 4, 8, then a skip to 16 closes the wall at 8.
  struct Ctx {
    HeatWallsVisit* v;
  } ctx{&v};
  heat_replay(h.levels[0], h.arrays, 0, 19, &ctx, [](void* p, int64_t step, const HeatRowArrays& a) {
    if (step == 12) return;  // a visit the caller skips
    heat_visit_walls(static_cast<Ctx*>(p)->v, step, a);
  });
  heat_walls_visit_end(v, 19);
  ASSERT_EQ(walls.size(), 2u);
  EXPECT_EQ(walls[0].first, 0);
  EXPECT_EQ(walls[0].last, 8);
  EXPECT_EQ(walls[1].first, 16);
  EXPECT_EQ(walls[1].last, 19);
  EXPECT_NEAR(walls[0].size, std::pow(2.0, 5000 / 2048.0) - 1, 1e-3);
}

TEST(HeatWalls, SortsAndEventRanges) {
  std::vector<HeatWall> w(5);
  const float scores[] = {1, 3, -0.0f, 3, 0.0f};
  for (int i = 0; i < 5; ++i) {
    w[size_t(i)].score = scores[i];
    w[size_t(i)].row = i;
  }
  heat_walls_sort(w);
  const int64_t order[] = {1, 3, 0, 4, 2};  // equal scores keep their order; +0 above -0
  for (int i = 0; i < 5; ++i) EXPECT_EQ(w[size_t(i)].row, order[i]);

  std::vector<HeatEvent> e = {{2, 50, 1}, {1, 30, 1}, {2, 10, 1}, {2, 20, 0}, {2, 30, 1}, {2, 40, 1}};
  heat_events_sort(e);
  for (size_t i = 1; i < e.size(); ++i)
    EXPECT_LE(std::tie(e[i - 1].key, e[i - 1].kind, e[i - 1].time), std::tie(e[i].key, e[i].kind, e[i].time));
  auto r = heat_events_range(e, 2, 1, 30, 50);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r.front().time, 30);
  EXPECT_EQ(r.back().time, 50);
  EXPECT_EQ(heat_events_range(e, 2, 1, 31, 39).size(), 0u);
  EXPECT_EQ(heat_events_range(e, 2, 0, 0, 100).size(), 1u);
  EXPECT_EQ(heat_events_range(e, 3, 1, 0, 100).size(), 0u);
}

}  // namespace
}  // namespace qx::sdk
