// Heat sampler: the worked cases, the output bound, and random books whose
// complete columns must equal rows summed from a plain map book.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "book/heat.hpp"

namespace qx::book {
namespace {

constexpr int64_t kP = 100'000'000;  // column length

// Emitted records regrouped by column, so that tests can address one resolution's rows directly.
// The four array entries run from the finest grid to the coarsest.
struct Cols {
  // Per column: per resolution: header, best range, rows.
  struct Res {
    HeatRecord header, best;
    std::vector<HeatRecord> rows;
  };
  std::vector<std::array<Res, 4>> cols;
};

Cols parse(const std::vector<HeatRecord>& out) {
  Cols c;
  size_t i = 0;
  while (i < out.size()) {
    std::array<Cols::Res, 4> col;
    for (int r = 0; r < 4; ++r) {
      // A resolution's header has tag r * 4 and its best-range record r * 4 + 2, so the sequence
      // opens with 0, 2 and the next resolution with 4, 6. The header's word holds the number of
      // rows that follow the pair, which is how the reader finds the next header.
      EXPECT_EQ(out[i].tag, r * 4);
      col[r].header = out[i++];
      EXPECT_EQ(out[i].tag, r * 4 + 2);
      col[r].best = out[i++];
      for (uint32_t k = 0; k < col[r].header.word; ++k) col[r].rows.push_back(out[i++]);
    }
    c.cols.push_back(col);
  }
  return c;
}

// The defaults suit tests that do not depend on the grid's size. A step of 0 leaves the choice to
// heat_start.
HeatConfig cfg(uint32_t step, uint32_t rows = 256, int64_t period = kP) {
  return HeatConfig{period, step, rows};
}

// The extreme rows need a sum wider than 64 bits, since kMax + kMax does not fit. Rounding shows
// at -3 and -2: the sum -5 halves to -2, not -3. With one side missing, the other side's price is
// the mid.
TEST(Heat, MidIsTheHalvedSumRoundedTowardZero) {
  constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  const struct {
    std::optional<int64_t> bid, ask, mid;
  } cases[] = {
      {100, 103, 101},   {-3, -2, -2},       {-5, 0, -2},   {5, 4, 4},  // a crossed book halves the sum too
      {kMax, kMax, kMax}, {kMin, kMin, kMin}, {kMin, kMax, 0}, {7, std::nullopt, 7},
      {std::nullopt, -9, -9}, {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(heat_mid(c.bid, c.ask), c.mid) << c.bid.value_or(0) << " " << c.ask.value_or(0);
}

TEST(Heat, FirstColumnIsCompleteAndInitial) {
  LevelBook book = level_book_new(BookConfig{});
  HeatSampler s = heat_sampler_new(cfg(1), 0);
  // This one change must appear as a row at all four resolutions, because price 5 lies inside
  // every grid.
  heat_add_size_change(s, 0, 5, 0, 10);
  std::vector<HeatRecord> out;
  heat_advance_time(s, kP, false, 0, book, out);
  Cols c = parse(out);
  ASSERT_EQ(c.cols.size(), 1u);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(c.cols[0][r].header.flags & (kHeatFull | kHeatInitial), kHeatFull | kHeatInitial);
    ASSERT_EQ(c.cols[0][r].rows.size(), 1u);
  }
  // No best ask in the column: both ask halves hold the int32 minimum.
  EXPECT_EQ(static_cast<uint64_t>(c.cols[0][0].best.c), 0x8000000080000000ULL);
  // The list is emptied between advances because parse starts at its beginning and would read the
  // first column again.
  out.clear();
  heat_advance_time(s, 2 * kP, false, 0, book, out);
  c = parse(out);
  EXPECT_EQ(c.cols[0][0].header.flags & kHeatInitial, 0);
  // Nothing changed during the second column, so it carries headers but no rows.
  EXPECT_EQ(c.cols[0][0].rows.size(), 0u);
}

TEST(Heat, StartChoosesOneTwoFiveStep) {
  LevelBook book = level_book_new(BookConfig{});
  l2_book_apply_event(
      book,
      [] {
        core::MarketEvent e;
        e.price = 6'000'000;
        e.qty = 3;
        e.meta = core::market_event_meta(1, core::MarketEventKind::BookLevel, 0, 0, 0);
        return e;
      }(),
      0);
  // Step 0 makes heat_start pick the step from the mid and the row count. The coarser grids then
  // follow by factors of 4: 20, 80, 320, 1280.
  HeatSampler s = heat_sampler_new(cfg(0, 1024), 0);
  heat_start(s, 5 * kP + 7, 6'000'000, book);
  EXPECT_EQ(s.config.row_step, 20u);
  EXPECT_EQ(s.grids[1].step, 80);
  EXPECT_EQ(s.grids[2].step, 320);
  EXPECT_EQ(s.grids[3].step, 1280);
  // Time 5 * kP + 7 lies in the column with index 5, as the index counts whole column lengths.
  EXPECT_EQ(s.column_index, 5u);
  // Element half is the centre row, where the mid of 6,000,000 falls. The 3 comes from the book,
  // since no size change was fed to the sampler.
  EXPECT_EQ(s.grids[0].current[0][s.grids[0].half], 3);
  EXPECT_EQ(s.grids[0].recentred, 1);
}

TEST(Heat, ChangesOutsideAndInsideGrids) {
  LevelBook book = level_book_new(BookConfig{});
  HeatSampler s = heat_sampler_new(cfg(1, 16), 0);  // half 8: grid 0 covers -8 .. 7
  heat_add_size_change(s, 1, 100, 0, 5);            // outside grid 0 (row 100); grid 3 (step 64) holds it at row 1
  EXPECT_TRUE(s.grids[0].changed[1].empty());
  EXPECT_EQ(s.grids[3].changed[1].size(), 1u);
  heat_add_size_change(s, 1, 3, 0, 5);
  EXPECT_EQ(s.grids[0].changed[1].size(), 1u);
  EXPECT_EQ(s.grids[1].changed[1].size(), 1u);
  // These two changes belong to the first column. The peak of 9 must not leak into the second one,
  // whose sizes run 2, 7, 4.
  heat_add_size_change(s, 1, 3, 5, 9);
  heat_add_size_change(s, 1, 3, 9, 2);
  std::vector<HeatRecord> out;
  heat_advance_time(s, kP, false, 0, book, out);
  heat_add_size_change(s, 1, 3, 2, 7);
  heat_add_size_change(s, 1, 3, 7, 4);
  out.clear();
  heat_advance_time(s, 2 * kP, false, 0, book, out);
  Cols c = parse(out);
  ASSERT_EQ(c.cols[0][0].rows.size(), 1u);
  // The 1 marks a row of resolution 0 and bit 16 marks side 1.
  EXPECT_EQ(c.cols[0][0].rows[0].tag, 1 + 16);
  EXPECT_EQ(c.cols[0][0].rows[0].a, 7);  // largest reached
  EXPECT_EQ(c.cols[0][0].rows[0].b, 4);  // final
  // The word is a signed row offset from the grid's anchor. The anchor is still 0 here, so price 3
  // at step 1 reads as 3.
  EXPECT_EQ(static_cast<int32_t>(c.cols[0][0].rows[0].word), 3);
}

TEST(Heat, ClearsRecentresAndGaps) {
  LevelBook book = level_book_new(BookConfig{});
  HeatSampler s = heat_sampler_new(cfg(1, 64), 0);
  heat_clear_side(s, 0);
  heat_clear_side(s, 1);
  EXPECT_EQ(s.cleared_sides, 2);
  std::vector<HeatRecord> out;
  // This closes the initial column, which is complete anyway. A full flag seen later must then
  // come from the recentre.
  heat_advance_time(s, kP, false, 0, book, out);
  // A mid 17 rows away moves only the finest grid (rows / 4 = 16).
  out.clear();
  // One nanosecond past the boundary closes no column, so the recentre is seen to happen by
  // itself. In the second grid, with step 4, a mid of 17 is just 4 rows away.
  heat_advance_time(s, kP + 1, true, 17, book, out);
  EXPECT_EQ(s.grids[0].recentred, 1);
  EXPECT_EQ(s.grids[1].recentred, 0);
  heat_advance_time(s, 2 * kP, true, 17, book, out);
  Cols c = parse(out);
  EXPECT_TRUE(c.cols[0][0].header.flags & kHeatRecentred);
  EXPECT_TRUE(c.cols[0][0].header.flags & kHeatFull);
  EXPECT_FALSE(c.cols[0][1].header.flags & kHeatFull);
  // 64 column lengths past the boundary: 65 columns.
  out.clear();
  // The boundary itself and the 64 after it are all reached, which makes 65.
  heat_advance_time(s, s.next_boundary + 64 * kP, false, 0, book, out);
  EXPECT_EQ(parse(out).cols.size(), 65u);
  // 65 past: one column, and the next is complete with the gap bit.
  out.clear();
  heat_advance_time(s, s.next_boundary + 65 * kP, false, 0, book, out);
  EXPECT_EQ(parse(out).cols.size(), 1u);
  out.clear();
  // Advancing exactly to the boundary is enough to close the column that carries the gap flag.
  heat_advance_time(s, s.next_boundary, false, 0, book, out);
  c = parse(out);
  EXPECT_TRUE(c.cols[0][2].header.flags & kHeatGap);
  EXPECT_TRUE(c.cols[0][2].header.flags & kHeatFull);
}

TEST(Heat, CatchUpEmitsMoreThanOneColumnOfRecords) {
  // Columns of one minute: every column is a keyframe, so a catch-up of 65
  // columns emits 65 complete columns. A list sized for one column would overrun.
  LevelBook book = level_book_new(BookConfig{});
  const uint32_t rows = 256;
  HeatSampler s = heat_sampler_new(cfg(1, rows, 60'000'000'000), 0);
  // 200 adjacent prices fill 200 rows of the finest grid. With 65 complete columns that is at
  // least 13,000 records, far above the 2072 compared below.
  for (int64_t p = -100; p < 100; ++p) heat_add_size_change(s, p < 0 ? 0 : 1, p, 0, 5);
  std::vector<HeatRecord> out;
  heat_advance_time(s, s.next_boundary + 64 * 60'000'000'000, false, 0, book, out);
  EXPECT_EQ(parse(out).cols.size(), 65u);
  EXPECT_GT(out.size(), 8u * rows + 24);
  EXPECT_LE(out.size(), heat_max_records_per_advance(rows));
}

TEST(Heat, TimeAtTheEndOfTheClockEmitsItsColumnsAndStops) {
  // The column end cannot pass the largest time: once it sits there, a time
  // equal to it closes one column and the advance returns.
  LevelBook book = level_book_new(BookConfig{});
  // The first column ends at INT64_MAX - kP / 2. A second full column would end half a length
  // beyond the largest time, so its end is held at INT64_MAX.
  HeatSampler s = heat_sampler_new(cfg(1), INT64_MAX - kP - kP / 2);
  heat_add_size_change(s, 0, 5, 0, 10);
  std::vector<HeatRecord> out;
  heat_advance_time(s, INT64_MAX, false, 0, book, out);
  Cols c = parse(out);
  ASSERT_EQ(c.cols.size(), 2u);
  EXPECT_EQ(c.cols[1][0].header.b, INT64_MAX - kP / 2);
  EXPECT_EQ(s.next_boundary, INT64_MAX);
  out.clear();
  heat_advance_time(s, INT64_MAX, false, 0, book, out);
  EXPECT_EQ(parse(out).cols.size(), 1u);
}

TEST(HeatReference, CompleteColumnsMatchMapBook) {
  std::mt19937_64 rng(4110);
  LevelBook book = level_book_new(BookConfig{});
  HeatSampler s = heat_sampler_new(cfg(2, 128), 0);
  std::map<int64_t, int64_t> ref[2];
  std::vector<HeatRecord> out;
  int64_t now = 0;
  for (int step = 0; step < 4000; ++step) {
    const uint8_t side = rng() % 2;
    const int64_t p = static_cast<int64_t>(rng() % 600) - 300;
    const int64_t old = ref[side].count(p) ? ref[side][p] : 0;
    const int64_t nw = rng() % 4 == 0 ? 0 : static_cast<int64_t>(rng() % 50);
    ref[side][p] = nw;
    heat_add_size_change(s, side, p, old, nw);
    // Steps stay below half a column, so one advance crosses at most one boundary and cols[0] is
    // the whole output.
    now += static_cast<int64_t>(rng() % (kP / 2));
    if (rng() % 50 == 0) heat_force_full(s);
    out.clear();
    // Read before the advance, so it describes the request in force when the column closes.
    // Columns that were not forced are skipped, as they may list just the rows that changed.
    const bool forced = s.force_full;
    heat_advance_time(s, now, false, 0, book, out);
    if (out.empty() || !forced) continue;
    Cols c = parse(out);
    for (int r = 0; r < 4; ++r) {
      const HeatGrid& g = s.grids[r];
      std::map<std::pair<int, int64_t>, int64_t> want;
      for (int sd = 0; sd < 2; ++sd)
        for (auto& [price, size] : ref[sd]) {
          // Rows are floored, so negative prices round away from zero: at step 2, price -1 falls
          // in row -1 and price -3 in row -2. Plain division would put -1 and 1 in the same row.
          const int64_t row = price >= 0 ? price / g.step : -((-price + g.step - 1) / g.step);
          const int64_t off = row - g.anchor;
          // With 16 rows and half 8 this keeps offsets -8 to 7. Removed levels stay in the
          // reference map with size 0 and are filtered out here.
          if (off < -g.half || off > g.rows - g.half - 1 || size == 0) continue;
          // A row sums all the prices it covers, so several levels may add to one entry.
          want[{sd, off}] += size;
        }
      std::map<std::pair<int, int64_t>, int64_t> got;
      // A row may be listed with a final size of 0. The expected map has no such entries, so they
      // are left out before comparing.
      for (const HeatRecord& row : c.cols[0][r].rows)
        if (row.b != 0) got[{row.tag & 16 ? 1 : 0, static_cast<int32_t>(row.word)}] = row.b;
      ASSERT_EQ(got, want) << "step " << step << " resolution " << r;
    }
  }
}

}  // namespace
}  // namespace qx::book
