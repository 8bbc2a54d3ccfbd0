// Ladder row merges, pulled/stacked sums, recent ranges and sweeps.
#include "engine/agg/rows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "engine/agg/tests/trades.hpp"
namespace qx::engine {
namespace {

using test::flow_trade;

// Checks how per-price data is folded into the rows of a price ladder, and the lookups beside it.
// Traded volume is merged by ladder row, pulled and stacked sizes and price ranges cover the last
// eight periods, and sweeps are looked up by block or by single price. Most tests place state by
// hand at the edge of a window or block, then read on both sides of it; the volume merge is also
// compared with plain sums over random trades.
TEST(ViewRows, TwoTicksPerRowMergeIntoOneRow) {
  flow::LevelFlow stats = flow::level_flow_new(1, 0, 1'000);
  flow::level_flow_apply(stats, flow_trade(5, 101, 3, 2));
  flow::level_flow_apply(stats, flow_trade(9, 100, 4, 2));
  core::PagedArray<int64_t> peak;
  core::paged_slot_mut(peak, 100) = 11;
  core::paged_slot_mut(peak, 101) = 6;
  std::vector<DomRow> rows(2);
  // The ladder starts at 101 with two ticks a row, so row 0 takes 101 and 100 and row 1 takes 99
  // and 98.
  PriceCellMerge ctx{98, 101, ladder_map(101, 2), rows, &peak};
  view_merge_session_cells(ctx, stats.cells);
  EXPECT_EQ(rows[0].traded.sell_volume, 7);
  EXPECT_EQ(rows[0].traded.trades, 2u);
  EXPECT_EQ(rows[0].traded.last_time, 9);
  EXPECT_EQ(rows[0].traded.last_size, 4);
  // Peaks merge by maximum while volumes add: 11 and 6 give 11, not 17.
  EXPECT_EQ(rows[0].largest_group, 11);
  EXPECT_EQ(rows[1].traded.trades, 0u);
}

TEST(ViewRows, MergeMatchesPlainRowSums) {
  std::mt19937_64 rng(11);
  for (uint32_t ticks : {1u, 2u, 3u, 7u, 10u, 250u}) {
    flow::LevelFlow stats = flow::level_flow_new(1, -5'000, 5'000);
    std::map<int64_t, std::pair<int64_t, int64_t>> ref;  // price -> (sell, buy)
    for (int i = 0; i < 3'000; ++i) {
      const int64_t p = static_cast<int64_t>(rng() % 4'000) - 2'000;
      const int64_t q = 1 + static_cast<int64_t>(rng() % 20);
      // Side 0 is drawn too, and the reference counts it with the sells.
      const uint8_t side = static_cast<uint8_t>(rng() % 3);
      flow::level_flow_apply(stats, flow_trade(i, p, q, side));
      (side == 1 ? ref[p].second : ref[p].first) += q;
    }
    const uint32_t n = 37;
    const int64_t top = static_cast<int64_t>(rng() % 600) - 300;
    // The bottom is the lowest tick of the last row: with top 100 and 2 ticks a row, 37 rows end
    // at 100 - 74 + 1 = 27, and the last row holds 28 and 27.
    const int64_t bottom = top - int64_t{n} * ticks + 1;
    std::vector<DomRow> rows(n);
    view_merge_session_cells(PriceCellMerge{bottom, top, ladder_map(top, ticks), rows, nullptr}, stats.cells);
    std::vector<std::pair<int64_t, int64_t>> want(n);
    // Trades outside the view stay out of the reference, so a merge that let them spill into the
    // edge rows would fail.
    for (const auto& [p, sb] : ref)
      if (p >= bottom && p <= top) {
        want[static_cast<size_t>((top - p) / ticks)].first += sb.first;
        want[static_cast<size_t>((top - p) / ticks)].second += sb.second;
      }
    for (uint32_t r = 0; r < n; ++r) {
      EXPECT_EQ(rows[r].traded.sell_volume, want[r].first) << "ticks " << ticks << " row " << r;
      EXPECT_EQ(rows[r].traded.buy_volume, want[r].second) << "ticks " << ticks << " row " << r;
    }
  }
}

TEST(ViewRows, PulledAndStackedCoverTheLastEightPeriods) {
  book::PullStack s = book::pullstack_new(1'000, 1'000, 8);
  auto put = [&](uint8_t side, int64_t price, uint32_t slot, int64_t period, int64_t pulled, int64_t stacked) {
    // A level stores the slot number plus one, so slot 0 is written as 1. The period picks one of
    // eight columns by its low three bits.
    core::paged_slot_mut(s.levels[side], price) = slot + 1;
    s.slots[slot].bucket = period;
    s.slots[slot].pulled[period & 7] = pulled;
    s.slots[slot].stacked[period & 7] = stacked;
  };
  // Periods 12 and 20 share column 4, so the stored period has to rule this amount out; the column
  // alone cannot.
  put(0, 100, 0, 12, 5, 0);  // 8 periods before 20: gone
  put(0, 101, 1, 13, 7, 2);  // 7 periods before: still summed
  put(1, 102, 2, 20, 0, 9);
  std::vector<PullStackRow> rows(10);
  view_merge_pullstack_sides(PullStackMerge{95, 104, &s, 20, rows, 95, 0});
  EXPECT_EQ(rows[100 - 95].cols[0], 0);
  EXPECT_EQ(rows[101 - 95].cols[0], 7);
  EXPECT_EQ(rows[101 - 95].cols[1], 2);
  EXPECT_EQ(rows[102 - 95].cols[2], 0);
  EXPECT_EQ(rows[102 - 95].cols[3], 9);
}

TEST(ViewRows, RangeOfTheLastPeriods) {
  PeriodRanges r;
  EXPECT_FALSE(range_last_periods(r, 0, 1'000, 100).has_value());
  period_ranges_note(r, 0, 2, 50);  // 8 periods before period 10: out
  period_ranges_note(r, 0, 3, 60);
  period_ranges_note(r, 0, 3, 40);
  period_ranges_note(r, 0, 10, 70);
  period_ranges_note(r, 1, 10, 5);
  // Time 1,050 is in period 10, so the eight periods read are 3 to 10.
  auto got = range_last_periods(r, 0, 1'050, 100);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->first, 40);
  EXPECT_EQ(got->second, 70);
  period_ranges_note(r, 0, 11, 99);  // recycles the slot of period 3
  got = range_last_periods(r, 0, 1'150, 100);
  EXPECT_EQ(got->first, 70);
  EXPECT_EQ(got->second, 99);
  // Rounding toward zero would put -50 in period 0.
  EXPECT_FALSE(range_last_periods(r, 1, -50, 100).has_value());  // floor: period -1
  period_ranges_clear(r);
  EXPECT_FALSE(range_last_periods(r, 1, 1'050, 100).has_value());
}

TEST(ViewRows, SweptByOpenOrderOrByMarks) {
  flow::GroupTracker g = flow::group_tracker_new(16, 1'000, 10'000);
  // The block index is the price divided by 64: 1,000 falls in block 15, which covers 960 to
  // 1,023. A price counts as swept while the number asked for is below the stored mark, so 400
  // passes against 500 and 500 itself does not.
  core::paged_slot_mut(g.swept_block, int64_t{1'000} >> 6) = 500;
  EXPECT_TRUE(price_swept_now(g, 400, 1'000));
  EXPECT_TRUE(price_swept_now(g, 400, 1'023));  // same 64-tick block
  EXPECT_FALSE(price_swept_now(g, 500, 1'000));
  EXPECT_FALSE(price_swept_now(g, 400, 1'024));
  // This mark is for one price, so 2,001 is not swept although it shares a 64-tick block with
  // 2,000.
  core::paged_slot_mut(g.swept, 2'000) = 900;
  EXPECT_TRUE(price_swept_now(g, 899, 2'000));
  EXPECT_FALSE(price_swept_now(g, 899, 2'001));
}

TEST(ViewRows, LadderRowUsesTheReciprocal) {
  for (uint32_t t : {1u, 3u, 7u, 20'000u})
    for (int64_t d = 0; d < 20'000; d += 13) {
      const LadderMap m = ladder_map(1'000'000, t);
      // The row must equal whole division for each distance: 26 ticks down at 7 ticks a row is row
      // 3.
      EXPECT_EQ(ladder_row(m, 1'000'000 - d), static_cast<uint64_t>(d / t)) << t << " " << d;
    }
  // A ladder of 0 ticks a row is raised to 1.
  EXPECT_EQ(ladder_map(0, 0).ticks, 1u);
}

}  // namespace
}  // namespace qx::engine
