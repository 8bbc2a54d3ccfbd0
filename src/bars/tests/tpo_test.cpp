// TPO profile: the worked cases, and random sessions against a plain
// map of (row -> periods) with POC and value area by plain loops.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "bars/tpo.hpp"

namespace qx::bars {
namespace {

// Feeds trades to fresh profiles in time order and reads back row counts, letters, initial balance
// and recorded value areas. A value area is recorded when a trade opens a later period, or when a
// case calls tpo_compute_value_area itself to cover the period still open. The random test keeps
// its own map beside the profile and compares the two at every period change and once more at the
// end of each round.
constexpr int64_t kMin = 60'000'000'000;

// A row on a page that does not exist reads as 0, the same as a row that never traded.
uint32_t count_at(const TpoProfile& p, int64_t row) {
  const TpoRow* r = core::paged_get(p.rows, row);
  return r ? r->count : 0;
}

TEST(Tpo, RowsByFloorDivisionAndLetters) {
  TpoProfile p = tpo_new(1, 0, 30, 4, 2);
  // With rows of 4, price -1 floors to row -1; division that truncates would put it in row 0
  // together with price 3.
  tpo_add_trade(p, 1, -1);
  tpo_add_trade(p, 2, 3);
  tpo_add_trade(p, 3, 4);
  EXPECT_EQ(count_at(p, -1), 1u);
  EXPECT_EQ(count_at(p, 0), 1u);
  EXPECT_EQ(count_at(p, 1), 1u);
  tpo_add_trade(p, 4, 5);  // same row, same period
  EXPECT_EQ(count_at(p, 1), 1u);
  EXPECT_EQ(p.letters.size(), 3u);
  // Minute 31 lies in period 1, so row 1 counts again and gets a second letter. With two
  // initial-balance periods, this trade could still widen the range.
  tpo_add_trade(p, 31 * kMin, 5);  // next period
  EXPECT_EQ(count_at(p, 1), 2u);
  EXPECT_EQ(p.letters.size(), 4u);
  EXPECT_EQ(p.ib_low, -1);
  EXPECT_EQ(p.ib_high, 5);
  tpo_add_trade(p, 61 * kMin, 100);  // period 2 leaves the initial balance
  EXPECT_EQ(p.ib_high, 5);
  // With no initial-balance periods the limits keep their starting values, low above high, which
  // is how an absent range is recognised.
  TpoProfile z = tpo_new(1, 0, 30, 1, 0);
  tpo_add_trade(z, 1, 10);
  EXPECT_GT(z.ib_low, z.ib_high);
}

TEST(Tpo, IdlePeriodsGetOneRecordEach) {
  TpoProfile p = tpo_new(1, 1000 * kMin, 30, 1, 0);
  tpo_add_trade(p, 1000 * kMin - 5, 50);  // before the session start: period 0
  EXPECT_EQ(p.period, 0);
  tpo_add_trade(p, 1000 * kMin + 15 * kMin, 51);
  // 96 / 30 gives period 3, so periods 0, 1 and 2 are recorded before price 52 is counted. All
  // three records therefore share one POC.
  tpo_add_trade(p, 1000 * kMin + 96 * kMin, 52);  // 3.2 periods in
  EXPECT_EQ(p.period, 3);
  ASSERT_EQ(p.va_records.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(p.va_records[k].period, k);
    EXPECT_EQ(p.va_records[k].poc, p.va_records[0].poc);
  }
  TpoProfile e = tpo_new(1, 0, 30, 1, 0);
  tpo_compute_value_area(e, e.period);
  EXPECT_TRUE(e.va_records.empty());
}

// Builds a profile in which row r trades in periods 0 to c - 1. Periods form the outer loop
// because a profile never moves back to an earlier one. The closing call records the last period,
// which no later trade would finish.
TpoProfile with_counts(const std::vector<std::pair<int64_t, int>>& counts) {
  TpoProfile p = tpo_new(1, 0, 1, 1, 0);
  int max = 0;
  for (auto& [r, c] : counts) max = std::max(max, c);
  for (int period = 0; period < max; ++period)
    for (auto& [r, c] : counts)
      if (period < c) tpo_add_trade(p, period * kMin, r);
  tpo_compute_value_area(p, p.period);
  return p;
}

TEST(Tpo, PocTiesAndValueAreaSteps) {
  // Rows 10 and 14 both count 5 and lie 2 from the middle, 12, so the lower one wins.
  TpoProfile a = with_counts({{10, 5}, {11, 1}, {12, 1}, {13, 1}, {14, 5}});
  EXPECT_EQ(a.va_records.back().poc, 10);
  // The middle is 12.5: row 13 is 0.5 away and row 10 is 2.5 away, so the nearer row wins over the
  // lower one.
  TpoProfile b = with_counts({{10, 5}, {11, 1}, {12, 2}, {13, 5}, {14, 1}, {15, 1}});
  EXPECT_EQ(b.va_records.back().poc, 13);
  std::vector<std::pair<int64_t, int>> ten;
  for (int r = 0; r < 10; ++r) ten.push_back({r, 1});
  // The target is 7 of 10. From row 4 (1 covered), equal pairs go upward: 5-6 makes 3 and 7-8
  // makes 5. Then row 9 alone offers 1 against 2 for rows 2-3, so the area grows down and ends at
  // 2 to 8 with 7.
  TpoProfile c = with_counts(ten);
  EXPECT_EQ(c.va_records.back().poc, 4);
  EXPECT_EQ(c.va_records.back().va_low, 2);
  EXPECT_EQ(c.va_records.back().va_high, 8);
}

TEST(Tpo, ResetKeepsPagesAndRaisesGeneration) {
  TpoProfile p = tpo_new(1, 0, 30, 1, 1);
  tpo_prefault(p, 1000, 2000, 30);
  const uint64_t pages = p.rows.page_count;
  EXPECT_GT(pages, 0u);
  tpo_add_trade(p, 1, 1500);
  tpo_reset(p, 2, 86'400 * 1'000'000'000LL);
  EXPECT_EQ(p.generation, 1u);
  EXPECT_EQ(p.period, -1);
  EXPECT_TRUE(p.letters.empty());
  EXPECT_EQ(count_at(p, 1500), 0u);
  EXPECT_EQ(p.rows.page_count, pages);
}

TEST(TpoReference, RandomSessionsMatchPlainLoops) {
  std::mt19937_64 rng(4106);
  for (int round = 0; round < 40; ++round) {
    const int64_t g = 1 + static_cast<int64_t>(rng() % 4);
    TpoProfile p = tpo_new(1, 0, 1, g, 2);
    std::map<int64_t, std::set<int64_t>> ref;
    int64_t t = 0, mid = static_cast<int64_t>(rng() % 1000) - 500;
    for (int i = 0; i < 600; ++i) {
      // Steps stay below 20 seconds, so with one-minute periods a trade moves on by one period at
      // most.
      t += static_cast<int64_t>(rng() % (kMin / 3));
      mid += static_cast<int64_t>(rng() % 5) - 2;
      int64_t price = mid + static_cast<int64_t>(rng() % 9) - 4;
      if (rng() % 100 == 0) price += 700;  // leaves a gap of empty rows
      const int64_t period = t / kMin;
      // Before each period change the value area of the last period is checked.
      if (p.period >= 0 && period > p.period) {
        // The profile records the finished period before it counts this trade, so ref must not
        // hold the trade until the comparison is done.
        tpo_add_trade(p, t, price);
        const TpoValueArea& va = p.va_records.back();
        std::map<int64_t, int64_t> counts;
        for (auto& [r, s] : ref) counts[r] = static_cast<int64_t>(s.size());
        const int64_t kf = counts.begin()->first, kl = counts.rbegin()->first;
        auto cnt = [&](int64_t r) { return counts.count(r) ? counts[r] : 0; };
        int64_t poc = kf, best = -1;
        for (auto& [r, c] : counts) {
          // Twice the distance to the middle row, which keeps half-row middles in whole numbers.
          // Rows are visited upward and the comparison is strict, so an exact tie keeps the lower
          // row.
          auto d = [&](int64_t x) { return std::llabs(2 * x - kf - kl); };
          if (c > best || (c == best && d(r) < d(poc))) poc = r, best = c;
        }
        int64_t total = 0;
        for (auto& [r, c] : counts) total += c;
        // Rounds 70% up: a total of 11 gives 869 / 100 = 8, not 7.
        const int64_t target = (total * 70 + 99) / 100;
        int64_t lo = poc, hi = poc, cov = best;
        while (cov < target) {
          // Each step takes up to two rows on a side, fewer at the edge. Empty rows inside a gap
          // count as steps worth 0.
          const int64_t us = std::min<int64_t>(2, kl - hi), ds = std::min<int64_t>(2, lo - kf);
          if (us == 0 && ds == 0) break;
          int64_t above = 0, below = 0;
          for (int64_t r = hi + 1; r <= hi + us; ++r) above += cnt(r);
          for (int64_t r = lo - ds; r < lo; ++r) below += cnt(r);
          if (us == 0 || (ds > 0 && below > above))
            lo -= ds, cov += below;
          else
            hi += us, cov += above;
        }
        ASSERT_EQ(va.poc, poc * g) << "round " << round << " step " << i;
        ASSERT_EQ(va.va_low, lo * g);
        ASSERT_EQ(va.va_high, hi * g);
        ref[floor_div(price, g)].insert(period);
        continue;
      }
      tpo_add_trade(p, t, price);
      ref[floor_div(price, g)].insert(period);
    }
    for (auto& [r, s] : ref) ASSERT_EQ(count_at(p, r), s.size());
  }
}

}  // namespace
}  // namespace qx::bars
