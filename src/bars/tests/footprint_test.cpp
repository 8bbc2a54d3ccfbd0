// Footprint columns: worked cases of the row, imbalance, run, POC and value
// area rules, and random bars against a plain map-of-rows reference.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "bars/cells.hpp"
#include "bars/footprint.hpp"

namespace qx::bars {
namespace {

// Kind 1 with param n closes a bar at its nth event. The result is dereferenced unchecked, so n
// must be a count the series accepts. The sizes 8 and 64 are only a start: the random test below
// fills more than 20 bars.
BarSeries tick_series(uint32_t n) {
  return std::move(*series_new_from_bar_spec({1, n, 0}, utc_day_calendar(), 8, 64));
}

struct Trade {
  int64_t p, q;
  uint8_t side;
};

// Puts all trades into bar 0, which stays the open bar: no case comes near 1,000,000 events, and
// the times 1, 2, 3 ns lie in one UTC day, so no session boundary splits them.
BarSeries one_bar(std::initializer_list<Trade> trades) {
  BarSeries s = tick_series(1'000'000);
  int64_t t = 1;
  for (const Trade& x : trades) bar_series_apply_trade(s, t++, x.p, x.q, x.side);
  return s;
}

// footprint_column_for_bar appends to its output, so each call gets a fresh one; the requested bar
// is then columns[0] and its rows begin at rows[0].
FootprintOutput column(const BarSeries& s, uint64_t i, FootprintSettings st, uint32_t row_size) {
  FootprintScratch sc;
  FootprintOutput out;
  footprint_column_for_bar(s, i, st, row_size, sc, out);
  return out;
}

// A trade cut short counts its part in the volumes and its whole size as the
// largest and latest trade; an older trade leaves the latest as it was.
TEST(Cell, PartOfATradeKeepsItsWholeSizeAsLargestAndLatest) {
  FootprintCell c;
  // The arguments after the cell are the part counted, the time, the side and the whole size: 2 of
  // a trade of 9, bought at time 50.
  cell_add_event(c, 2, 50, 1, 9);
  cell_add_event(c, 3, 40, 2, 3);  // older: latest stays
  EXPECT_EQ(c.buy_volume, 2);
  EXPECT_EQ(c.sell_volume, 3);
  EXPECT_EQ(c.largest, 9);
  EXPECT_EQ(c.last_size, 9);
  EXPECT_EQ(c.last_time, 50);
  EXPECT_EQ(c.last_side, 1);
  // The older part still counts as a trade, although it leaves the latest fields alone.
  EXPECT_EQ(c.trades, 2u);
}

TEST(Column, PastTheLastBarGivesNothing) {
  BarSeries s = one_bar({{100, 1, 1}});
  // Index 1 equals the bar count, the first index out of range, and has to give an empty view.
  EXPECT_EQ(footprint_bar_cells(s, 1).dense_count, 0u);
  EXPECT_TRUE(column(s, 1, {}, 1).columns.empty());
}

TEST(Column, RowSizeZeroIsOne) {
  BarSeries s = one_bar({{100, 5, 1}, {102, 7, 2}, {101, 1, 1}});
  auto a = column(s, 0, {}, 0), b = column(s, 0, {}, 1);
  ASSERT_EQ(a.rows.size(), 3u);
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (size_t i = 0; i < a.rows.size(); ++i) {
    EXPECT_EQ(a.rows[i].price, b.rows[i].price);
    EXPECT_EQ(a.rows[i].flags, b.rows[i].flags);
  }
  // The volumes at 100, 101 and 102 are 5, 1 and 7, so the top row holds the most.
  EXPECT_EQ(a.columns[0].poc_price, 102);
}

TEST(Column, SingleRowGetsBothImbalancesAndRuns) {
  BarSeries s = one_bar({{100, 5, 1}, {100, 5, 2}});
  for (uint8_t k : {0, 1}) {
    // The settings are minimum volume, imbalance percent, rows needed for a run and value area
    // percent. With no row above or below, the opposing volume is 0 and both sides count as
    // imbalanced. A run length of 0 must act like 1, so the single row makes a run on each side.
    auto o = column(s, 0, {1, 300, k, 70, {}}, 1);
    ASSERT_EQ(o.rows.size(), 1u);
    EXPECT_EQ(o.rows[0].flags, kRowBuyImbalance | kRowSellImbalance | kRowStacked | kRowPoc);
    ASSERT_EQ(o.runs.size(), 2u);
    // The buy run (side 1) comes before the sell run (side 0).
    EXPECT_EQ(o.runs[0].side, 1);
    EXPECT_EQ(o.runs[1].side, 0);
    // The two masks together make 3, so this demands both flags.
    EXPECT_EQ(o.columns[0].bar_flags & (kBarUnfinishedHigh | kBarUnfinishedLow), 3);
  }
}

TEST(Column, DiagonalImbalanceAndStackedRun) {
  // Buying at each price against selling one row lower.
  BarSeries s = one_bar({{100, 10, 2}, {101, 40, 1}, {101, 1, 2}, {102, 40, 1}, {103, 40, 1}, {104, 10, 1}});
  auto o = column(s, 0, {5, 300, 3, 70, {}}, 1);
  ASSERT_EQ(o.rows.size(), 5u);
  // Nothing was bought at 100, which is below the minimum volume of 5.
  EXPECT_FALSE(o.rows[0].flags & kRowBuyImbalance);
  EXPECT_TRUE(o.rows[1].flags & kRowBuyImbalance);  // 40 * 100 >= 10 * 300
  EXPECT_TRUE(o.rows[2].flags & kRowBuyImbalance);  // 40 vs 1
  EXPECT_TRUE(o.rows[3].flags & kRowBuyImbalance);  // nothing sold below
  // The 10 bought at 104 passes the minimum of 5, and nothing was sold at 103 to set against it.
  EXPECT_TRUE(o.rows[4].flags & kRowBuyImbalance);
  // Rows 101 to 104 are four in a row where three are needed; they make one run reaching to its
  // last row, not several overlapping ones. The 1 sold at 101 is under the minimum, so there is no
  // sell run.
  ASSERT_EQ(o.runs.size(), 1u);
  EXPECT_EQ(o.runs[0].low_price, 101);
  EXPECT_EQ(o.runs[0].high_price, 104);
  EXPECT_FALSE(o.rows[0].flags & kRowSellImbalance);  // 10 * 100 < 40 * 300
}

TEST(Column, ImbalancePctZeroAndMinVolumeBelowOne) {
  BarSeries s = one_bar({{100, 1, 2}, {101, 1, 1}, {101, 100, 2}});
  // A minimum of -5 acts as 1, so a side without volume never counts. At 0 percent the opposing
  // product is 0 and one contract is enough: at 101 the test is 1 * 100 >= 1 * 0.
  auto o = column(s, 0, {-5, 0, 1, 70, {}}, 1);
  EXPECT_TRUE(o.rows[0].flags & kRowSellImbalance);
  EXPECT_TRUE(o.rows[1].flags & kRowBuyImbalance);
  EXPECT_TRUE(o.rows[1].flags & kRowSellImbalance);
}

TEST(Column, EmptyCellsGiveNoPocAndNoValueArea) {
  BarSeries s = one_bar({{100, 0, 1}});
  // Blanks the first stored cell by hand, so that the bar keeps its one-row window but the row
  // holds no volume and no trade.
  s.cells[0] = FootprintCell{};
  auto o = column(s, 0, {}, 1);
  EXPECT_EQ(o.columns[0].has_value_area, 0u);
  // poc_price still carries the row's price, so a price there does not prove a POC; has_value_area
  // and the row flag tell the cases apart.
  EXPECT_EQ(o.columns[0].poc_price, 100);
  EXPECT_EQ(o.rows[0].flags, 0);
}

TEST(Column, PocTiesGoToTheMiddleThenLower) {
  // Volumes 5,1,5: both ends tie; equal distance from the middle -> lower.
  BarSeries s = one_bar({{100, 5, 1}, {101, 1, 1}, {102, 5, 1}});
  EXPECT_EQ(column(s, 0, {}, 1).columns[0].poc_price, 100);
  // Volumes 5,1,5,1: the middle is 101.5; 100 and 102 are 1.5 and 0.5 away.
  BarSeries t = one_bar({{100, 5, 1}, {101, 1, 1}, {102, 5, 1}, {103, 1, 1}});
  EXPECT_EQ(column(t, 0, {}, 1).columns[0].poc_price, 102);
}

TEST(Column, ValueAreaPairsAndPercentLimits) {
  // POC 102 (10); above 103+104 = 6, below 101+100 = 6: equal goes up.
  BarSeries s = one_bar({{100, 3, 1}, {101, 3, 1}, {102, 10, 1}, {103, 3, 1}, {104, 3, 1}});
  // The total is 22, and 70 percent of it rounds up to 16. The POC's 10 plus the upper pair's 6
  // reaches that exactly, so the area stops without taking the lower pair.
  auto o = column(s, 0, {1, 300, 3, 70, {}}, 1);
  EXPECT_EQ(o.columns[0].value_area_low, 102);
  EXPECT_EQ(o.columns[0].value_area_high, 104);
  // At 0 percent the POC row alone covers the target.
  o = column(s, 0, {1, 300, 3, 0, {}}, 1);
  EXPECT_EQ(o.columns[0].value_area_low, 102);
  EXPECT_EQ(o.columns[0].value_area_high, 102);
  // A percentage over 100 ends at the whole bar and does not run past its rows.
  o = column(s, 0, {1, 300, 3, 255, {}}, 1);
  EXPECT_EQ(o.columns[0].value_area_low, 100);
  EXPECT_EQ(o.columns[0].value_area_high, 104);
}

TEST(Column, NegativeKeysGroupByFloorDivision) {
  // With rows of 4, floor division sends -1 and -4 both to key -1, price -4, for 2 + 3 = 5.
  // Division towards zero would put -1 into row 0 instead.
  BarSeries s = one_bar({{-1, 2, 1}, {-4, 3, 1}, {0, 1, 1}});
  auto o = column(s, 0, {}, 4);
  ASSERT_EQ(o.rows.size(), 2u);
  EXPECT_EQ(o.rows[0].price, -4);
  EXPECT_EQ(o.rows[0].cell.buy_volume, 5);
  EXPECT_EQ(o.rows[1].price, 0);
}

TEST(Column, KeyedRowsBreakRunsAtGaps) {
  // Far prices become overflow cells; rows across the gap are not neighbours.
  BarSeries s = one_bar({{100, 10, 1}, {101, 10, 1}, {5'000'000, 10, 1}, {5'000'001, 10, 1}});
  ASSERT_GT(footprint_bar_cells(s, 0).overflow_count, 0u);
  // All four rows are buy-imbalanced and adjacent in the output, but 101 and 5,000,000 are not one
  // row apart. That leaves two groups of two, too short for a run of three.
  auto o = column(s, 0, {1, 300, 3, 70, {}}, 1);
  EXPECT_TRUE(o.runs.empty());
  o = column(s, 0, {1, 300, 2, 70, {}}, 1);
  ASSERT_EQ(o.runs.size(), 2u);
  EXPECT_EQ(o.runs[1].low_price, 5'000'000);
}

TEST(NakedPoc, FormingBarRemovesAndClosedBarAddsOnce) {
  BarSeries s = tick_series(2);
  NakedPocList list;
  bar_series_apply_trade(s, 1, 100, 10, 1);
  bar_series_apply_trade(s, 2, 105, 1, 1);  // bar 0 closed, POC 100
  // The update is repeated on the same list as the series grows, so it must add a closed bar's POC
  // once and test the forming bar afresh each time.
  footprint_update_from_series(list, s);
  ASSERT_EQ(list.pocs.size(), 1u);
  EXPECT_EQ(list.pocs[0].price, 100);
  bar_series_apply_trade(s, 3, 101, 1, 1);  // forming bar touches only 101
  footprint_update_from_series(list, s);
  EXPECT_EQ(list.pocs.size(), 1u);
  bar_series_apply_trade(s, 4, 100, 1, 1);  // now reaches 100 and closes
  footprint_update_from_series(list, s);
  // Bar 1 touches 100, which removes bar 0's POC. Its own volumes are 1 at 100 and 1 at 101,
  // equally far from the middle, so the lower price wins and 100 enters again, now owned by bar 1.
  ASSERT_EQ(list.pocs.size(), 1u);
  EXPECT_EQ(list.pocs[0].price, 100);
  EXPECT_EQ(list.pocs[0].bar, 1u);
  std::vector<NakedPocView> view;
  naked_poc_list_to_view(list, view);
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0].bar, 1u);
  // A new generation starts over.
  s.generation = 7;
  footprint_update_from_series(list, s);
  EXPECT_EQ(list.generation, 7u);
}

TEST(NakedPoc, LowRoundedDownToRowRemoves) {
  BarSeries s = tick_series(1);
  NakedPocList list;
  list.row_size = 10;
  bar_series_apply_trade(s, 1, 100, 10, 1);  // POC row 100
  bar_series_apply_trade(s, 2, 115, 1, 1);   // row 110: does not touch 100
  footprint_update_from_series(list, s);
  // With one event per bar both bars are closed; their POCs are the rows 100 and 110.
  EXPECT_EQ(list.pocs.size(), 2u);
  bar_series_apply_trade(s, 3, 109, 1, 1);  // low 109 rounds to 100: removes it
  footprint_update_from_series(list, s);
  ASSERT_EQ(list.pocs.size(), 2u);
  // Bar 2 spans rows from 100 up to its high of 109, so bar 1's POC at 110 survives. Finding bar 2
  // at index 0 shows that the list is not kept oldest bar first.
  EXPECT_EQ(list.pocs[0].bar, 2u);
}

// --- reference: rows as a plain map, POC and value area by plain loops ---

struct RefRow {
  int64_t sell = 0, buy = 0;
};

// A key without a row counts as 0, which lets the loops below walk straight across gaps.
int64_t ref_vol(const std::map<int64_t, RefRow>& m, int64_t k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second.sell + it->second.buy;
}

// Each trade goes into the series and into a map per bar at the same time; afterwards the columns
// are compared with results worked out from the maps. The fixed seed makes a failure repeatable.
TEST(ColumnReference, RandomBarsMatchPlainLoops) {
  std::mt19937_64 rng(4104);
  for (int round = 0; round < 30; ++round) {
    const uint32_t g = 1 + static_cast<uint32_t>(rng() % 5);
    const uint8_t pct = static_cast<uint8_t>(rng() % 101);
    FootprintSettings st{1 + static_cast<int64_t>(rng() % 5), static_cast<uint32_t>(rng() % 400), 2, pct, {}};
    BarSeries s = tick_series(40 + static_cast<uint32_t>(rng() % 60));
    std::vector<std::map<int64_t, RefRow>> ref;
    int64_t mid = static_cast<int64_t>(rng() % 2000) - 1000;
    for (int i = 0; i < 2000; ++i) {
      mid += static_cast<int64_t>(rng() % 3) - 1;
      int64_t p = mid + static_cast<int64_t>(rng() % 15) - 7;
      // Only this price jumps, not mid, so a bar that gets such a trade has a lone row far from
      // the others.
      if (rng() % 1500 == 0) p += 2'200'000;
      // Quantity 0 is included on purpose of coverage: it counts towards the tick bar's length but
      // adds no volume to a row.
      const int64_t q = static_cast<int64_t>(rng() % 6);
      const uint8_t side = rng() % 2 ? 1 : 2;
      // current names the bar that took the trade, because a full tick bar closes at its last
      // event and the next one opens only with the following trade.
      auto r = bar_series_apply_trade(s, i, p, q, side);
      if (ref.size() <= r.current) ref.resize(r.current + 1);
      RefRow& row = ref[r.current][row_of(p, g)];
      (side == 1 ? row.buy : row.sell) += q;
    }
    FootprintScratch sc;
    FootprintOutput out;
    // All bars share one output, so columns[b] belongs to bar b and finds its rows from first_row
    // on.
    for (uint64_t b = 0; b < s.bars.size(); ++b) footprint_column_for_bar(s, b, st, g, sc, out);
    ASSERT_EQ(out.columns.size(), ref.size());
    for (size_t b = 0; b < ref.size(); ++b) {
      // Rows without volume are left out, since the first and last key set the middle for ties and
      // the limits of the value area.
      std::map<int64_t, RefRow> rows;
      for (auto& [k, r] : ref[b])
        if (r.sell + r.buy > 0) rows[k] = r;
      const FootprintColumn& col = out.columns[b];
      if (rows.empty()) {
        EXPECT_EQ(col.has_value_area, 0u);
        continue;
      }
      const int64_t kf = rows.begin()->first, kl = rows.rbegin()->first;
      // POC: plain loop over keys with the middle tie rule.
      int64_t best = kf, best_v = -1;
      __int128 best_d = 0;
      for (int64_t k = kf; k <= kl; ++k) {
        const int64_t v = ref_vol(rows, k);
        // Twice the distance from the middle, which avoids halves: for keys 100 to 103, key 102
        // gives 1 and key 100 gives 3. As keys ascend and only a smaller distance replaces the
        // best, a full tie stays with the lower key.
        __int128 d = 2 * static_cast<__int128>(k) - kf - kl;
        if (d < 0) d = -d;
        if (v > best_v || (v == best_v && d < best_d)) best = k, best_v = v, best_d = d;
      }
      ASSERT_EQ(col.poc_price, row_price(best, g)) << "bar " << b;
      // Value area: two keys at a time.
      __int128 total = 0;
      for (auto& [k, r] : rows) total += r.sell + r.buy;
      // Rounds up: a total of 7 at 50 percent gives (350 + 99) / 100 = 4.
      const __int128 target = (total * pct + 99) / 100;
      int64_t lo = best, hi = best;
      __int128 cov = best_v;
      while (cov < target && !(hi == kl && lo == kf)) {
        // A step takes two keys, or the one that is left before the end.
        int64_t ul = std::min(hi + 2, kl), ll = std::max(lo - 2, kf);
        __int128 uv = 0, lv = 0;
        for (int64_t k = hi + 1; k <= ul; ++k) uv += ref_vol(rows, k);
        for (int64_t k = ll; k < lo; ++k) lv += ref_vol(rows, k);
        // Down wins only with strictly more volume, or when the top is reached. Inside a wide gap
        // both sums can be 0, and the area then moves up.
        if (hi == kl || (lo > kf && lv > uv))
          cov += lv, lo = ll;
        else
          cov += uv, hi = ul;
      }
      ASSERT_EQ(col.has_value_area, 1u);
      ASSERT_EQ(col.value_area_low, row_price(lo, g)) << "bar " << b;
      ASSERT_EQ(col.value_area_high, row_price(hi, g)) << "bar " << b;
      // Imbalances of every row with volume, diagonal against present neighbours.
      for (uint32_t i = 0; i < col.row_count; ++i) {
        const FootprintRow& fr = out.rows[col.first_row + i];
        const int64_t k = row_of(fr.price, g);
        // The count check comes first because rows[k] would insert a missing key. A row of the
        // output without volume is compared as an empty one.
        const RefRow r = rows.count(k) ? rows[k] : RefRow{};
        const RefRow below = rows.count(k - 1) ? rows[k - 1] : RefRow{};
        const RefRow above = rows.count(k + 1) ? rows[k + 1] : RefRow{};
        const int64_t m = std::max<int64_t>(st.min_volume, 1);
        // Multiplying both sides avoids a rounded division. A neighbour missing across a gap
        // counts as 0, so volume beyond the gap is never compared.
        const bool buy = r.buy >= m && (below.sell == 0 || r.buy * 100 >= below.sell * int64_t{st.imbalance_pct});
        const bool sell = r.sell >= m && (above.buy == 0 || r.sell * 100 >= above.buy * int64_t{st.imbalance_pct});
        ASSERT_EQ(bool(fr.flags & kRowBuyImbalance), buy) << "bar " << b << " price " << fr.price;
        ASSERT_EQ(bool(fr.flags & kRowSellImbalance), sell) << "bar " << b << " price " << fr.price;
      }
    }
  }
}

}  // namespace
}  // namespace qx::bars
