// The resting-order history against a plain dense-grid model: a writer
// publishes columns on a real broadcast ring the way the engine's sampler
// frames them, and every replayed step is compared with the grid the writer
// held at that column.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <thread>

#include "sdk/panels/chart/heat_history.hpp"
#include "sdk/panels/chart/heat_replay.hpp"
#include "sdk/panels/chart/tests/heat_fixture.hpp"

namespace qx::sdk {
namespace {

using test::HeatWriter;

TEST(HeatHistory, SizeCodes) {
  struct Case {
    int64_t lots;
    uint8_t qty_exp;
    uint16_t code;
  } cases[] = {
      {0, 0, 0},
      {1, 0, 2048},
      {3, 0, 4096},
      {-5, 0, 0},
      {100, 6, 2048},                // unit 100 at six decimals
      {int64_t{1} << 40, 0, 65535},  // far beyond 2^32 units
  };
  for (const auto& c : cases) {
    const double u = heat_size_unit(c.qty_exp);
    EXPECT_EQ(heat_size_encode(c.lots, u), c.code) << c.lots;
    // Independent of the encoder: the code's definition.
    if (c.lots >= 1 && c.code < 65535)
      EXPECT_EQ(c.code, uint16_t(std::lround(2048 * std::log2(1 + double(c.lots) / u))));
  }
  EXPECT_DOUBLE_EQ(heat_size_decode(2048, 1), 1.0);
  EXPECT_EQ(heat_size_decode(0, 7), 0.0);
  EXPECT_EQ(heat_size_unit(2), 1.0);
}

// Ingests what the writer published, with the writer's geometry.
void ingest(std::unique_ptr<HeatHistory>& h, std::shared_ptr<HeatRing>& incoming, const HeatWriter& w,
            uint32_t pct = 50) {
  HeatViewGeometry g{w.ticks_per_row, w.rows, w.column_ns};
  heat_history_ingest(h, incoming, {7, 0, &g, pct});
}

struct Captured {
  std::map<int64_t, std::array<std::vector<uint16_t>, 4>> steps;  // last bid, last ask, max bid, max ask
};
void capture(void* ctx, int64_t step, const HeatRowArrays& a) {
  auto& c = *static_cast<Captured*>(ctx);
  c.steps[step] = {a.last[0], a.last[1], a.max[0], a.max[1]};
}

// The replay of every span equals the grid the writer held, gaps of up to 301
// steps repeat the earlier closing sizes, a gap of 302 is not filled.
TEST(HeatHistory, ReplayMatchesTheWritersGridOverRandomSpans) {
  HeatWriter w(64, 1 << 14);
  std::mt19937_64 rng(11);
  // Column indexes with gaps of 2, 301 and 302 steps among runs of single steps.
  std::vector<int64_t> idx;
  int64_t c = 1000;
  for (int k = 0; k < 120; ++k) idx.push_back(c++);
  c += 1;  // gap of 2
  for (int k = 0; k < 30; ++k) idx.push_back(c++);
  c += 300;  // gap of 301
  for (int k = 0; k < 30; ++k) idx.push_back(c++);
  c += 301;  // gap of 302
  for (int k = 0; k < 40; ++k) idx.push_back(c++);
  for (size_t k = 0; k < idx.size(); ++k) w.column(idx[k], k % 25 == 0, rng);
  auto h = std::unique_ptr<HeatHistory>{};
  auto ring = w.shared();
  ingest(h, ring, w);
  ingest(h, ring, w);  // two frames: the drain takes 8192 records a frame
  ingest(h, ring, w);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->levels[0].columns.size(), idx.size());

  for (int trial = 0; trial < 40; ++trial) {
    const int64_t a = idx.front() + int64_t(rng() % 900) - 20;
    const int64_t b = a + int64_t(rng() % 400);
    Captured got;
    heat_replay(h->levels[0], h->arrays, a, b, &got, capture);
    // The model: for each step, the newest written column at or before it.
    for (int64_t s = a; s <= b; ++s) {
      auto it = w.grids.upper_bound(s);
      const bool any = it != w.grids.begin();
      int64_t prev_idx = 0;
      if (any) prev_idx = std::prev(it)->first;
      auto next = w.grids.lower_bound(s);
      bool expect = false;
      if (any && prev_idx == s) expect = true;
      if (any && prev_idx < s && next != w.grids.end() && next->first - prev_idx <= 301) expect = true;
      ASSERT_EQ(got.steps.count(s), expect ? 1u : 0u) << "step " << s << " of [" << a << ", " << b << "]";
      if (!expect) continue;
      const auto& g = std::prev(it)->second;
      const auto& cap = got.steps[s];
      for (int side = 0; side < 2; ++side)
        for (uint32_t r = 0; r < w.rows; ++r) {
          const size_t i = size_t(h->arrays.half) + r - w.rows / 2;
          ASSERT_EQ(cap[side][i], g.last[side][r]) << "step " << s << " row " << r;
          const uint16_t mx = prev_idx == s ? g.max[side][r] : g.last[side][r];
          ASSERT_EQ(cap[2 + side][i], mx) << "max at step " << s << " row " << r;
        }
    }
  }
}

TEST(HeatHistory, IncompleteGroupWaitsForItsLastRecord) {
  HeatWriter w(16, 1024);
  std::mt19937_64 rng(3);
  w.column(10, true, rng);
  auto ring = w.shared();
  std::unique_ptr<HeatHistory> h;
  ingest(h, ring, w);
  ASSERT_EQ(h->levels[0].columns.size(), 1u);
  // A keyframe announcing 5 changes with only 4 published.
  w.raw_group(11, true, 5, 4);
  ingest(h, ring, w);
  EXPECT_EQ(h->levels[0].columns.size(), 1u);
  EXPECT_EQ(h->pending.size(), 6u);
  w.raw_rest(1);
  ingest(h, ring, w);
  ASSERT_EQ(h->levels[0].columns.size(), 2u);
  EXPECT_EQ(h->levels[0].columns.back().changes.size(), 5u);
  EXPECT_TRUE(h->pending.empty());
}

// One keyframe of more changes than a frame's drain bound still completes.
TEST(HeatHistory, KeyframeLargerThanOneFramesDrainCompletes) {
  HeatWriter w(16, 1 << 15);
  std::mt19937_64 rng(5);
  w.column(1, true, rng);
  auto ring = w.shared();
  std::unique_ptr<HeatHistory> h;
  ingest(h, ring, w);
  w.raw_group(2, true, 10'000, 10'000);
  for (int frame = 0; frame < 4 && h->levels[0].columns.size() < 2; ++frame) ingest(h, ring, w);
  ASSERT_EQ(h->levels[0].columns.size(), 2u);
  EXPECT_EQ(h->levels[0].columns.back().changes.size(), 10'000u);
}

TEST(HeatHistory, LappedReaderWaitsForTheNextKeyframe) {
  HeatWriter w(8, 256);
  std::mt19937_64 rng(9);
  w.column(1, true, rng);
  auto ring = w.shared();
  std::unique_ptr<HeatHistory> h;
  ingest(h, ring, w);
  ASSERT_EQ(h->levels[0].columns.size(), 1u);
  // Far more than the ring holds: the reader is lapped.
  for (int64_t c = 2; c < 200; ++c) w.column(c, c == 150 || c == 190, rng);
  ingest(h, ring, w);
  ingest(h, ring, w);
  EXPECT_GE(h->laps, 1u);
  const auto& cols = h->levels[0].columns;
  ASSERT_GE(cols.size(), 2u);
  EXPECT_EQ(cols[0].index, 1);
  EXPECT_TRUE(cols[1].keyframe());  // nothing between the lap and the keyframe was applied
  EXPECT_GE(cols[1].index, 150);
  // The columns the lap took are lost: the replay leaves their steps out (a gap) instead
  // of drawing the book from before the loss across them.
  EXPECT_TRUE(cols[1].after_loss);
  EXPECT_FALSE(h->levels[0].lost);
  struct Seen {
    std::vector<int64_t> steps;
  } seen;
  heat_replay(h->levels[0], h->arrays, 1, cols[1].index, &seen,
              [](void* ctx, int64_t step, const HeatRowArrays&) { static_cast<Seen*>(ctx)->steps.push_back(step); });
  EXPECT_EQ(seen.steps, (std::vector<int64_t>{1, cols[1].index}));
}

// A burst of far more records than the old per-frame share is taken in whole in one
// frame while the ring still holds it, so a reader that keeps its frames never laps.
TEST(HeatHistory, OneFrameTakesInAllTheRingHolds) {
  HeatWriter w(64, 1 << 16);
  std::mt19937_64 rng(4);
  w.column(0, true, rng);
  auto ring = w.shared();
  const auto stream = w.shared();
  std::unique_ptr<HeatHistory> h;
  ingest(h, ring, w);
  for (int64_t c = 1; c <= 400; ++c) w.column(c, true, rng);  // keyframes: every row listed
  ASSERT_GT(stream->write_pos.load(), 3 * kHeatPendingMax);
  EXPECT_FALSE(heat_history_caught_up(*h));
  ingest(h, ring, w);
  EXPECT_EQ(h->levels[0].columns.size(), 401u);
  EXPECT_TRUE(heat_history_caught_up(*h));
  EXPECT_EQ(h->laps, 0u);
}

// A reader opened on the engine's full ring (524,288 records, a long session) takes the
// records it found there at 65,536 a frame beside everything published since the frame
// before, so no frame takes in the whole ring; the lag shrinks every frame and the
// writer never laps it.
TEST(HeatHistory, AReaderOpenedOnAFullRingCatchesUpAShareAFrame) {
  constexpr uint64_t kRing = 524'288, kShare = 65'536;
  HeatWriter w(64, kRing);
  const auto stream = w.shared();
  int64_t next = 0;
  auto groups = [&](int n) {  // keyframes of 1,000 rows: 1,002 records each
    for (int k = 0; k < n; ++k, ++next) w.raw_group(next, true, 1000, 1000);
  };
  while (stream->write_pos.load() < kRing + 5'000) groups(1);
  auto ring = w.shared();
  std::unique_ptr<HeatHistory> h;
  std::vector<uint64_t> taken;
  uint64_t published = 0;  // records published since the frame before
  for (int frame = 0; frame < 20; ++frame) {
    const uint64_t from = h ? h->reader.position() : stream->write_pos.load() - kRing + 1;
    ingest(h, ring, w);
    const uint64_t got = h->reader.position() - from;
    taken.push_back(got);
    EXPECT_LE(got, kShare + published) << "frame " << frame;
    if (heat_history_caught_up(*h)) break;
    EXPECT_EQ(got, kShare + published) << "frame " << frame << ": a share and all that is new";
    const uint64_t before = stream->write_pos.load();
    groups(3);  // the session goes on between frames
    published = stream->write_pos.load() - before;
  }
  EXPECT_EQ(taken.size(), kRing / kShare) << "frames to take in the ring";
  EXPECT_TRUE(heat_history_caught_up(*h));
  EXPECT_EQ(h->laps, 0u);
  const auto& cols = h->levels[0].columns;
  ASSERT_FALSE(cols.empty());
  EXPECT_EQ(cols.back().index, next - 1);
  for (size_t k = 1; k < cols.size(); ++k) ASSERT_EQ(cols[k].index, cols[k - 1].index + 1) << "none lost";
}

// A writer that outruns the share laps the catching-up reader: the reader resumes half a
// ring behind the newest record and from then on keeps up as any reader does, taking what
// the ring holds in that frame, with the columns from the next keyframe on.
TEST(HeatHistory, AWriterThatLapsACatchingUpReaderLeavesItKeepingUp) {
  constexpr uint64_t kRing = 1 << 18;
  HeatWriter w(64, kRing);
  const auto stream = w.shared();
  int64_t next = 0;
  auto groups = [&](uint64_t records) {
    for (const uint64_t end = stream->write_pos.load() + records; stream->write_pos.load() < end; ++next)
      w.raw_group(next, true, 1000, 1000);
  };
  groups(kRing + 5'000);
  auto ring = w.shared();
  std::unique_ptr<HeatHistory> h;
  const uint64_t start = stream->write_pos.load() - kRing + 1;
  ingest(h, ring, w);
  EXPECT_EQ(h->reader.position() - start, kHeatCatchUpShare) << "the first frame takes a share";
  groups(kRing);  // far more than the slack the share left
  ingest(h, ring, w);
  EXPECT_EQ(h->laps, 1u);
  EXPECT_TRUE(heat_history_caught_up(*h)) << "the rest is taken in the frame of the lap";
  EXPECT_TRUE(heat_history_taken_in(*h));
  const auto& cols = h->levels[0].columns;
  ASSERT_FALSE(cols.empty());
  EXPECT_EQ(cols.back().index, next - 1);
  EXPECT_TRUE(std::any_of(cols.begin(), cols.end(), [](const HeatColumn& c) { return c.after_loss; }));
}

TEST(HeatHistory, RowsClampAndGeometryFollowsTheView) {
  HeatWriter w(8, 1024);
  w.raw_change_row = 40'000;
  w.raw_group(1, true, 1, 1);
  auto ring = w.shared();
  std::unique_ptr<HeatHistory> h;
  ingest(h, ring, w);
  ASSERT_EQ(h->levels[0].columns.size(), 1u);
  EXPECT_EQ(heat_change_row(h->levels[0].columns[0].changes[0]), 32767);

  struct Case {
    uint32_t rows;
    int32_t arrays;
  } cases[] = {{5000, 4096}, {100, 128}, {64, 64}, {1, 64}};
  for (const auto& c : cases) {
    HeatViewGeometry g{3, c.rows, 100'000'000};
    const uint64_t gen = h->generation;
    std::shared_ptr<HeatRing> none;
    heat_history_ingest(h, none, {7, 0, &g, 50});
    EXPECT_EQ(h->arrays.rows, c.arrays) << c.rows;
    EXPECT_EQ(h->generation, gen + 1);
    EXPECT_TRUE(h->levels[0].columns.empty());
    EXPECT_TRUE(h->levels[0].resync);
  }
  // A view with 0 ticks per row is ignored.
  HeatViewGeometry zero{0, 10, 1};
  std::shared_ptr<HeatRing> none;
  const uint64_t gen = h->generation;
  heat_history_ingest(h, none, {7, 0, &zero, 50});
  EXPECT_EQ(h->generation, gen);
}

TEST(HeatHistory, BudgetTrimsOldestColumnsButKeepsTwo) {
  HeatWriter w(32, 1 << 14);
  std::mt19937_64 rng(1);
  for (int64_t c = 0; c < 50; ++c) w.column(c, c % 10 == 0, rng);
  auto ring = w.shared();
  std::unique_ptr<HeatHistory> h;
  ingest(h, ring, w, 0);  // a budget of one byte
  const auto& l = h->levels[0];
  ASSERT_EQ(l.columns.size(), 2u);
  EXPECT_EQ(l.front_pos, 48);
  EXPECT_EQ(l.columns.front().index, 48);
  uint64_t bytes = 0;
  for (const auto& c : l.columns) bytes += 80 + 8 * c.changes.size();
  EXPECT_EQ(l.bytes, bytes);
  for (int64_t k : l.keyframes) EXPECT_GE(k, l.front_pos);
  EXPECT_EQ(heat_budget_bytes(25), uint64_t{64} << 20);
  EXPECT_EQ(heat_budget_bytes(100), uint64_t{256} << 20);
}

TEST(HeatHistory, BestPricesOfAColumn) {
  HeatWriter w(8, 1024);
  w.ticks_per_row = 5;
  w.raw_best = {100, 120, -3, 4};
  w.raw_base = 40;
  w.raw_group(1, true, 0, 0);
  auto ring = w.shared();
  std::unique_ptr<HeatHistory> h;
  ingest(h, ring, w);
  ASSERT_EQ(h->levels[0].columns.size(), 1u);
  const HeatColumn& c = h->levels[0].columns[0];
  EXPECT_EQ(c.bid_lo, 100);
  EXPECT_EQ(c.bid_hi, 120);
  EXPECT_EQ(c.ask_lo, 5 * 40 - 3);
  EXPECT_EQ(c.ask_hi, 5 * 40 + 4);
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// Content of the concurrent writer, a pure function of the column so that the
// reader side can check any column without sharing state with the writer.
uint64_t mixh(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}
bool listed(int64_t i, int r, int s) {
  return i % 10 == 0 || mixh(uint64_t(i) * 131 + uint64_t(r) * 2 + uint64_t(s)) % 4 == 0;
}
int64_t value(int64_t i, int r, int s) {
  return int64_t(mixh(uint64_t(i) * 7919 + uint64_t(r) * 2 + uint64_t(s)) % 5000) + 1;
}

// A writer laps a small ring while the reader ingests: every column the
// history holds is whole, and replaying it gives what was written.
TEST(HeatHistory, ConcurrentWriterLappingTheReader) {
  auto writer = spsc::broadcast<book::HeatRecord>(1024);
  std::shared_ptr<HeatRing> ring = writer.shared();
  constexpr int64_t kColumns = 3000;
  std::atomic<bool> done{false};
  std::thread t([&] {
    for (int64_t i = 0; i < kColumns; ++i) {
      std::vector<book::HeatRecord> ch;
      for (int s = 0; s < 2; ++s)
        for (int r = 0; r < 64; ++r)
          if (listed(i, r, s)) {
            book::HeatRecord c;
            c.tag = uint8_t(1 | (s ? 16 : 0));
            c.word = uint32_t(r - 32);
            c.a = c.b = value(i, r, s);
            ch.push_back(c);
          }
      book::HeatRecord h;
      h.flags = i % 10 == 0 ? book::kHeatFull : 0;
      h.word = uint32_t(ch.size());
      h.a = i;
      h.b = i * 100'000'000;
      writer.stage(h);
      book::HeatRecord b;
      b.tag = 2;
      b.a = b.b = INT64_MIN;
      b.c = int64_t(uint64_t(uint32_t(INT32_MIN)) | uint64_t(uint32_t(INT32_MIN)) << 32);
      writer.stage(b);
      for (const auto& c : ch) writer.stage(c);
      writer.publish();
    }
    done.store(true, std::memory_order_release);
  });
  std::unique_ptr<HeatHistory> h;
  HeatViewGeometry g{1, 64, 100'000'000};
  std::shared_ptr<HeatRing> incoming = ring;
  size_t before = 0;
  auto check_new = [&] {
    const auto& cols = h->levels[0].columns;
    for (size_t k = before; k < cols.size(); ++k) {
      const HeatColumn& c = cols[k];
      size_t n = 0;
      for (int s = 0; s < 2; ++s)
        for (int r = 0; r < 64; ++r) n += listed(c.index, r, s);
      ASSERT_EQ(c.changes.size(), n) << "column " << c.index << " is whole";
      for (uint64_t ch : c.changes) {
        const int r = heat_change_row(ch) + 32, s = heat_change_side(ch);
        ASSERT_EQ(heat_change_last(ch), heat_size_encode(value(c.index, r, s), 1));
      }
      if (k > 0) ASSERT_GT(c.index, cols[k - 1].index);
    }
    before = cols.size();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const bool finished = done.load(std::memory_order_acquire);
    heat_history_ingest(h, incoming, {1, 0, &g, 50});
    if (h) check_new();
    if (finished && h && h->pending.empty()) {
      heat_history_ingest(h, incoming, {1, 0, &g, 50});
      check_new();
      if (h->pending.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
  t.join();
  const auto& cols = h->levels[0].columns;
  ASSERT_FALSE(cols.empty());
  EXPECT_EQ(cols.back().index, kColumns - 1);
  RecordProperty("laps", std::to_string(h->laps));
  // Replay each stored column and compare every row with the newest write of it since the keyframe.
  struct Ctx {
    std::map<int64_t, std::array<std::vector<uint16_t>, 2>> got;
  } ctx;
  heat_replay(h->levels[0], h->arrays, cols.front().index, cols.back().index, &ctx,
              [](void* p, int64_t step, const HeatRowArrays& a) {
                static_cast<Ctx*>(p)->got[step] = {a.last[0], a.last[1]};
              });
  for (const HeatColumn& c : cols) {
    const auto& got = ctx.got.at(c.index);
    for (int s = 0; s < 2; ++s)
      for (int r = 0; r < 64; ++r) {
        int64_t i = c.index;
        while (i % 10 != 0 && !listed(i, r, s)) --i;
        ASSERT_EQ(got[size_t(s)][size_t(r)], heat_size_encode(value(i, r, s), 1)) << c.index << " " << r;
      }
  }
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

HeatColumn col(int64_t index, bool key) {
  HeatColumn c;
  c.index = index;
  c.flags = key ? book::kHeatFull : 0;
  c.changes.push_back(heat_change_pack(0, 1, 1, 0));
  return c;
}

// Older history merged in front: only columns older than the held ones, from
// the batch's first keyframe on; positions and keyframes are recomputed.
TEST(HeatHistory, OlderHistoryMergesInFront) {
  HeatHistory h;
  h.levels[0].columns.push_back(col(50, true));
  h.levels[0].columns.push_back(col(51, false));
  h.levels[0].front_pos = 7;
  h.levels[0].keyframes = {7};
  h.levels[0].bytes = 2 * 88;
  std::vector<HeatColumn> older;
  older.push_back(col(10, false));  // before the batch's first keyframe
  older.push_back(col(20, true));
  older.push_back(col(21, false));
  older.push_back(col(30, true));
  older.push_back(col(50, false));  // not older than the held columns
  heat_level_prepend(h, 0, std::move(older));
  const auto& l = h.levels[0];
  ASSERT_EQ(l.columns.size(), 5u);
  EXPECT_EQ(l.columns[0].index, 20);
  EXPECT_EQ(l.columns[2].index, 30);
  EXPECT_EQ(l.columns[3].index, 50);
  EXPECT_EQ(l.front_pos, 0);
  EXPECT_EQ(l.keyframes, (std::deque<int64_t>{0, 2, 3}));
  EXPECT_EQ(l.bytes, 5u * 88);
  EXPECT_TRUE(h.merged_older);
  EXPECT_EQ(h.generation, 1u);
  // A replay over the merged span starts from the merged keyframe.
  h.arrays = heat_row_arrays_new(64);
  int64_t visits = 0;
  heat_replay(l, h.arrays, 21, 51, &visits,
              [](void* p, int64_t, const HeatRowArrays&) { ++*static_cast<int64_t*>(p); });
  EXPECT_EQ(visits, 51 - 21 + 1);  // every gap is under 302 columns: each step is visited
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

TEST(HeatHistory, BackfillFromOlderRecords) {
  // The live stream from column 100; the backfill answer holds columns 90..105 of two levels.
  HeatWriter live(16, 4096);
  std::mt19937_64 rng(12);
  for (int64_t c = 100; c < 110; ++c) live.column(c, c == 100, rng);
  auto ring = live.shared();
  std::unique_ptr<HeatHistory> h;
  HeatViewGeometry g{1, 16, live.column_ns};
  heat_history_ingest(h, ring, {1, 0, &g, 50});
  ASSERT_EQ(h->levels[0].columns.size(), 10u);
  HeatWriter old(16, 4096);
  for (int64_t c = 90; c < 106; ++c) old.column(c, c == 92, rng);
  old.level = 1;
  for (int64_t c = 90; c < 95; ++c) old.column(c, c == 90, rng);
  std::vector<book::HeatRecord> recs;
  spsc::BroadcastReader<book::HeatRecord> rd(old.shared(), 1);
  book::HeatRecord r;
  while (rd.read_next(r).status == spsc::BroadcastStatus::Record) recs.push_back(r);
  recs.pop_back();  // a cut group at the end is skipped
  const uint64_t gen = h->generation;
  heat_history_backfill(*h, recs);
  const auto& l0 = h->levels[0];
  ASSERT_EQ(l0.columns.size(), 8u + 10u) << "92..99 from the batch's first keyframe, then the live columns";
  EXPECT_EQ(l0.columns.front().index, 92);
  EXPECT_EQ(l0.keyframes.front(), 0);
  EXPECT_EQ(h->levels[1].columns.size(), 4u) << "the last level-1 group was cut";
  EXPECT_TRUE(h->merged_older);
  EXPECT_GT(h->generation, gen);
  // The merged columns replay as written.
  Captured got;
  heat_replay(l0, h->arrays, 95, 95, &got, capture);
  const auto& want = old.grids.at(95);
  for (uint32_t row = 0; row < 16; ++row)
    EXPECT_EQ(got.steps.at(95)[0][size_t(h->arrays.half) + row - 8], want.last[0][row]);
}

}  // namespace
}  // namespace qx::sdk
