// Volume profile: window and overflow rules, and random adds and removals
// against a plain std::map of cells with POC and value area by plain loops.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "bars/profile.hpp"
#include "bars/tests/pool_thread.hpp"

namespace qx::bars {
namespace {

// Joins window and overflow into one map for comparison. Window row i stands for key base_key + i,
// and rows without trades are skipped.
std::map<int64_t, FootprintCell> rows_of(const VolumeProfile& p) {
  std::map<int64_t, FootprintCell> m;
  for (size_t i = 0; i < p.window.size(); ++i)
    if (!p.window[i].empty()) m[p.base_key + static_cast<int64_t>(i)] = p.window[i];
  // A key must live in one place only; if it were in both, the assignment below would overwrite
  // the window's cell and hide its volume.
  for (const SparseCell& s : p.overflow) {
    EXPECT_FALSE(s.price >= p.base_key && s.price < p.base_key + static_cast<int64_t>(p.window.size()))
        << "overflow key inside the window";
    m[s.price] = s.cell;
  }
  return m;
}

// profile_new's 65,536 rows are one block from the heap: the thread's pool counts
// no miss and is asked to prepare nothing.
TEST(Profile, NewWindowComesFromTheHeapWithoutReservations) {
  test::on_pool_thread([](core::BufferPool& pool) {
    // Read before the profile exists, so that a miss caused by building it would show as a
    // difference.
    const uint64_t misses = pool.stats().misses;
    VolumeProfile p = profile_new();
    EXPECT_EQ(p.window.capacity(), 65'536u);
    EXPECT_EQ(pool.stats().misses, misses);
    EXPECT_EQ(test::pool_announced(pool), 0u);
    profile_add_trade(p, 1'000, 5, 1, 10);
    EXPECT_EQ(p.window.capacity(), 65'536u);
    EXPECT_EQ(p.totals.buy_volume, 5);
  });
}

TEST(Profile, WindowAndOverflowRules) {
  VolumeProfile p = profile_new();
  profile_add_trade(p, 1000, 5, 1, 10);
  // The first trade sets base_key to its own key and opens a window of one row, whatever the
  // reserved capacity.
  EXPECT_EQ(p.window.size(), 1u);
  EXPECT_EQ(p.base_key, 1000);
  // Keys 1,000 to 2,098,151 are 2,097,152 rows counting both ends, the widest window accepted
  // here; the same step plus one sends q's key to the overflow list.
  profile_add_trade(p, 1000 + 2'097'151, 1, 1, 11);
  EXPECT_EQ(p.window.size(), 2'097'152u);
  VolumeProfile q = profile_new();
  profile_add_trade(q, 1000, 5, 1, 10);
  profile_add_trade(q, 1000 + 2'097'152, 1, 1, 11);
  EXPECT_EQ(q.window.size(), 1u);
  ASSERT_EQ(q.overflow.size(), 1u);
  // A key in the overflow list stays there even when it would now fit.
  for (int64_t k = 0; k < 40'000; ++k) profile_add_trade(q, 1000 + k, 1, 1, 12);
  EXPECT_EQ(q.overflow.size(), 1u);
  profile_add_trade(q, 1000 + 2'097'152, 1, 2, 13);
  // The second trade joins the existing entry, so its count rises and the list does not grow.
  EXPECT_EQ(q.overflow[0].cell.trades, 2u);
  // Far beyond the largest span: overflow.
  profile_add_trade(q, 1000 + 1'073'741'824 + 40'000, 1, 1, 14);
  EXPECT_EQ(q.overflow.size(), 2u);
}

TEST(Profile, GrowingBelowKeepsHeadroom) {
  VolumeProfile p = profile_new();
  profile_add_trade(p, 10'000, 1, 1, 1);
  profile_add_trade(p, 10'999, 1, 1, 1);
  ASSERT_EQ(p.window.size(), 1000u);
  profile_add_trade(p, 9'999, 1, 1, 1);
  // Growing downwards leaves spare rows below the new key, here 500, half of the 1,000 rows
  // present, so that the next lower keys need no further move.
  EXPECT_EQ(p.base_key, 9'999 - 500);
  VolumeProfile m = profile_new();
  profile_add_trade(m, kI64Min + 10, 1, 1, 1);
  profile_add_trade(m, kI64Min + 30, 1, 1, 1);
  profile_add_trade(m, kI64Min + 5, 1, 1, 1);
  // Keys +10 to +30 are 21 rows, and half of that below kI64Min + 5 would pass the smallest value,
  // so the base stops at kI64Min.
  EXPECT_EQ(m.base_key, kI64Min);
}

TEST(Profile, LatestTradeAndRemovals) {
  VolumeProfile p = profile_new();
  profile_add_trade(p, 100, 2, 1, 50);
  profile_add_trade(p, 101, 3, 2, 50);
  EXPECT_EQ(p.last_trade_price, 101);
  profile_add_trade(p, 99, 3, 2, 50);
  // All three trades share time 50. The higher price counts as the latest, not the last to arrive:
  // 101 replaces 100, but 99 does not replace 101.
  EXPECT_EQ(p.last_trade_price, 101);
  BarSeries s = *series_new_from_bar_spec({1, 2, 0}, utc_day_calendar(), 4, 16);
  bar_series_apply_trade(s, 1, 100, 4, 1);
  bar_series_apply_trade(s, 2, 101, 6, 1);
  VolumeProfile v = profile_new();
  // Describes bar 0 by hand: two dense rows from price 100, holding 4 and 6, and no overflow.
  profile_add_bar_cells(v, {s.cells.at(0), 2, 100, nullptr, 0});
  // A whole bar counts as one change, not one per cell.
  EXPECT_EQ(v.changes, 1u);
  // Starts as an inverted, empty range, so the first key removed becomes its lower end.
  std::pair<int64_t, int64_t> ch{kI64Max, kI64Min};
  const FootprintCell c = s.cells[0];
  EXPECT_TRUE(profile_remove_cell(v, 100, c, s, 0, 0, ch));
  // Row 100 has nothing left to take the 4 from, and the call reports that instead of going
  // negative.
  EXPECT_FALSE(profile_remove_cell(v, 100, c, s, 0, 0, ch));  // removed twice
  // A row that becomes empty also loses its largest size and latest time.
  EXPECT_EQ(v.window[0].largest, 0);
  EXPECT_EQ(v.window[0].last_time, 0);
  EXPECT_EQ(ch.first, 100);
  profile_recompute_summary(v);
  // Of the bar's 10, the 4 at price 100 are gone.
  EXPECT_EQ(v.totals.buy_volume, 6);
  VolumeProfile sat = profile_new();
  profile_add_trade(sat, 5, kI64Max, 1, 1);
  profile_add_trade(sat, 5, 1, 1, 2);
  // A sum held at kI64Max has lost the 1 added on top. Taking 1 off would leave kI64Max - 1 where
  // kI64Max is right, so the removal must refuse.
  EXPECT_FALSE(profile_remove_cell(sat, 5, FootprintCell{0, 1, 1, 1, 2, 1, 1, {}}, s, 0, 0, ch));
  // An overflow entry that becomes empty disappears.
  VolumeProfile o = profile_new();
  profile_add_trade(o, 0, 1, 1, 1);
  profile_add_trade(o, 5'000'000, 2, 1, 1);
  ASSERT_EQ(o.overflow.size(), 1u);
  EXPECT_TRUE(profile_remove_cell(o, 5'000'000, o.overflow[0].cell, s, 0, 0, ch));
  EXPECT_TRUE(o.overflow.empty());
}

TEST(Profile, RebalanceAttempts) {
  VolumeProfile p = profile_new();
  for (int64_t k = 0; k < 40; ++k) profile_add_trade(p, k, 1, 1, 1);
  for (int64_t i = 1; i <= 32; ++i) profile_add_trade(p, i * 5'000'000, 1, 1, 1);
  EXPECT_EQ(p.base_key, 0);
  // The 32nd overflow entry sets off an attempt to move the window. The 40 keys around 0 are still
  // the densest span, so the base stays and the next attempt waits for 64 entries.
  EXPECT_EQ(p.rebalance_at, 64u);
  VolumeProfile q = profile_new();
  profile_add_trade(q, 0, 1, 1, 1);
  for (int64_t i = 0; i < 32; ++i) profile_add_trade(q, 10'000'000 + i, 1, 1, 1);
  // Here the 32 outlying keys outnumber the single key in the window. The window moves to them,
  // and key 0 becomes the one overflow entry.
  EXPECT_EQ(q.base_key, 10'000'000);
  EXPECT_EQ(q.overflow.size(), 1u);
  // A span of exactly 2,097,152 keys is accepted by the rebalance.
  VolumeProfile r = profile_new();
  profile_add_trade(r, 0, 1, 1, 1);
  for (int64_t i = 0; i < 31; ++i) profile_add_trade(r, 10'000'000 + i, 1, 1, 1);
  // This is the 32nd overflow entry, so it sets off the attempt, and it is also the last key the
  // new window can hold.
  profile_add_trade(r, 10'000'000 + 2'097'151, 1, 1, 1);
  EXPECT_EQ(r.base_key, 10'000'000);
  EXPECT_EQ(r.window.size(), 2'097'152u);
}

TEST(Profile, VolumeArrayPocAndValueArea) {
  EXPECT_FALSE(volume_poc_index({0, 0, 0}));
  EXPECT_FALSE(volume_value_area({0, 0}, 70));
  // At 0 percent the area is the POC alone, index 2; at 100 percent it must reach both ends.
  auto va = volume_value_area({1, 5, 9, 5, 1}, 0);
  ASSERT_TRUE(va);
  EXPECT_EQ(va->first, 2u);
  EXPECT_EQ(va->second, 2u);
  va = volume_value_area({1, 5, 9, 5, 1}, 100);
  EXPECT_EQ(va->first, 0u);
  EXPECT_EQ(va->second, 4u);
}

// Plain POC and value area over a volume array.
std::pair<size_t, std::pair<size_t, size_t>> naive_poc_va(const std::vector<int64_t>& v, unsigned pct) {
  // The scans for the first and last nonzero entry have no bounds check, so the array must hold
  // some volume; the caller skips arrays that have none.
  size_t f = 0, l = v.size() - 1;
  while (v[f] == 0) ++f;
  while (v[l] == 0) --l;
  size_t poc = f;
  for (size_t i = f; i <= l; ++i) {
    auto d = [&](size_t x) { return std::llabs(2 * static_cast<long long>(x) - static_cast<long long>(f + l)); };
    if (v[i] > v[poc] || (v[i] == v[poc] && d(i) < d(poc))) poc = i;
  }
  long long total = 0;
  for (size_t i = f; i <= l; ++i) total += v[i];
  // Percentages over 100 act as 100, and the target is rounded up.
  const long long target = (total * std::min(pct, 100u) + 99) / 100;
  size_t lo = poc, hi = poc;
  long long cov = v[poc];
  while (cov < target && !(lo == f && hi == l)) {
    long long up = 0, dn = 0;
    // The indices are unsigned, so lo - 2 is formed only when it cannot fall below f.
    size_t uh = std::min(hi + 2, l), dl = lo >= f + 2 ? lo - 2 : f;
    for (size_t i = hi + 1; i <= uh; ++i) up += v[i];
    for (size_t i = dl; i < lo; ++i) dn += v[i];
    if (hi == l || (lo > f && dn > up))
      cov += dn, lo = dl;
    else
      cov += up, hi = uh;
  }
  return {poc, {lo, hi}};
}

// Even rounds feed the profile trade by trade. Odd rounds add whole bars and remove the oldest
// again, which exercises the other two ways in which cells change.
TEST(ProfileReference, RandomAddsAndRemovalsMatchPlainMap) {
  std::mt19937_64 rng(4105);
  for (int round = 0; round < 30; ++round) {
    BarSeries s = *series_new_from_bar_spec({1, 25, 0}, utc_day_calendar(), 64, 1024);
    VolumeProfile p = profile_new();
    std::map<int64_t, FootprintCell> ref;
    int64_t mid = static_cast<int64_t>(rng() % 100'000) - 50'000;
    const int n = 1500;
    for (int i = 0; i < n; ++i) {
      mid += static_cast<int64_t>(rng() % 5) - 2;
      int64_t k = mid + static_cast<int64_t>(rng() % 41) - 20;
      // The jump of at least 2,500,000 either way is wider than the 2,097,152 keys a window
      // accepts above, so these trades exercise the overflow list.
      if (rng() % 150 == 0) k += (rng() % 2 ? 1 : -1) * static_cast<int64_t>(2'500'000 + rng() % 3'000'000);
      // At least 1, so no reference cell is empty and its size can be compared with rows_of, which
      // skips empty rows.
      const int64_t q = 1 + static_cast<int64_t>(rng() % 9);
      const uint8_t side = rng() % 2 ? 1 : 2;
      bar_series_apply_trade(s, i, k, q, side);
      if (round % 2 == 0) {
        profile_add_trade(p, k, q, side, i);
        // Mind the order: the cell takes time before side, the profile side before time.
        cell_add_event(ref[k], q, i, side);
      }
    }
    if (round % 2 == 1) {
      // Whole bars go in, then a few leave again (oldest first, as a range does).
      for (uint64_t b = 0; b < s.bars.size(); ++b) {
        const CellWindow& w = s.windows[b];
        BarCells cells{s.cells.at(w.first_cell), w.rows, w.base_price, nullptr, 0};
        // sparse_owner is sorted by bar and parallel to sparse, so bar b's overflow cells are one
        // contiguous run, possibly empty, starting at the same offset in both arrays.
        auto a = std::lower_bound(s.sparse_owner.begin(), s.sparse_owner.end(), b);
        auto e = std::upper_bound(a, s.sparse_owner.end(), b);
        cells.overflow = s.sparse.data() + (a - s.sparse_owner.begin());
        cells.overflow_count = static_cast<uint64_t>(e - a);
        profile_add_bar_cells(p, cells);
      }
      // 1,500 trades at 25 per bar make 60 bars, of which the first 20 leave.
      const uint64_t drop = s.bars.size() / 3;
      bool ok = true;
      std::pair<int64_t, int64_t> ch{kI64Max, kI64Min};
      for (uint64_t b = 0; b < drop && ok; ++b) {
        const CellWindow& w = s.windows[b];
        // Empty rows inside the bar's window are passed too and must also return true; the first
        // refusal ends all the loops and fails the test.
        for (uint32_t k = 0; k < w.rows && ok; ++k)
          ok = profile_remove_cell(p, w.base_price + k, s.cells[w.first_cell + k], s, b, s.bars.size() - 1, ch);
        for (size_t j = 0; j < s.sparse.size() && ok; ++j)
          if (s.sparse_owner[j] == b)
            ok = profile_remove_cell(p, s.sparse[j].price, s.sparse[j].cell, s, b, s.bars.size() - 1, ch);
      }
      ASSERT_TRUE(ok);
      // The reference is summed afresh from the bars kept, without subtracting anything, so a
      // mistake in the removal cannot appear on both sides.
      for (uint64_t b = drop; b < s.bars.size(); ++b) {
        const CellWindow& w = s.windows[b];
        for (uint32_t k = 0; k < w.rows; ++k)
          if (!s.cells[w.first_cell + k].empty()) cell_merge(ref[w.base_price + k], s.cells[w.first_cell + k]);
        for (size_t j = 0; j < s.sparse.size(); ++j)
          if (s.sparse_owner[j] == b) cell_merge(ref[s.sparse[j].price], s.sparse[j].cell);
      }
    }
    // Brings totals and the latest price up to date after the removals, before they are compared.
    profile_recompute_summary(p);
    auto got = rows_of(p);
    ASSERT_EQ(got.size(), ref.size()) << "round " << round;
    FootprintCell tot;
    int64_t last_time = 0, last_key = kI64Min;
    for (auto& [k, c] : ref) {
      const FootprintCell& g = got[k];
      ASSERT_EQ(g.buy_volume, c.buy_volume) << "key " << k;
      ASSERT_EQ(g.sell_volume, c.sell_volume);
      ASSERT_EQ(g.trades, c.trades);
      if (round % 2 == 0) {
        ASSERT_EQ(g.largest, c.largest);  // removals rebuild largest from the bars kept
      }
      tot.buy_volume += c.buy_volume;
      tot.sell_volume += c.sell_volume;
      tot.trades += c.trades;
      // Among equal times the higher key wins, as in the profile. Starting from time 0 and the
      // lowest key lets the trade at time 0 count as well.
      if (c.trades > 0 && (c.last_time > last_time || (c.last_time == last_time && k >= last_key)))
        last_time = c.last_time, last_key = k;
    }
    EXPECT_EQ(p.totals.buy_volume, tot.buy_volume);
    EXPECT_EQ(p.totals.sell_volume, tot.sell_volume);
    EXPECT_EQ(p.totals.trades, tot.trades);
    EXPECT_EQ(p.last_trade_price, last_key);
    // POC and value area over the dense window rows.
    std::vector<int64_t> vols;
    // Only window rows enter here; overflow cells take no part in this comparison.
    for (const FootprintCell& c : p.window) vols.push_back(cell_volume(c));
    bool any = false;
    for (int64_t v : vols) any = any || v > 0;
    // Without volume the plain scan would run off the array.
    if (!any) continue;
    for (unsigned pct : {0u, 50u, 70u, 100u, 200u}) {
      auto [poc, va] = naive_poc_va(vols, pct);
      ASSERT_EQ(*volume_poc_index(vols), poc);
      auto got_va = volume_value_area(vols, static_cast<uint8_t>(pct));
      ASSERT_EQ(got_va->first, va.first) << pct;
      ASSERT_EQ(got_va->second, va.second) << pct;
    }
  }
}

}  // namespace
}  // namespace qx::bars
