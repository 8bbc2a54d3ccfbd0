// Bar-range volume profile: after every build the profile must equal the
// plain sum of the cells of bars first ..= last, whatever path the build took
// (block cache, tail, rolling removal or full rebuild).
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "bars/range_profile.hpp"

namespace qx::bars {
namespace {

// Builds range profiles over series of known trades and compares them with independent sums. The
// RangeProfile is kept between calls, so each build starts from what the last one left, and the
// tests set its invalid flag to stop it reusing that. The rows helper flattens the dense window
// and the overflow into one map by price, so a comparison does not depend on where a cell is
// stored. The random test also adds live trades to the profile between builds, as its owner would.
struct Vol {
  int64_t sell = 0, buy = 0;
  uint32_t trades = 0;
  // Map equality in the random test relies on this, so sells, buys and trade counts must all
  // agree.
  bool operator==(const Vol&) const = default;
};

std::map<int64_t, Vol> rows(const VolumeProfile& p) {
  std::map<int64_t, Vol> m;
  for (size_t i = 0; i < p.window.size(); ++i)
    if (!p.window[i].empty())
      m[p.base_key + static_cast<int64_t>(i)] = {p.window[i].sell_volume, p.window[i].buy_volume, p.window[i].trades};
  for (const SparseCell& s : p.overflow) m[s.price] = {s.cell.sell_volume, s.cell.buy_volume, s.cell.trades};
  return m;
}

TEST(RangeProfile, EdgeCases) {
  BarSeries s = *series_new_from_bar_spec({1, 2, 0}, utc_day_calendar(), 64, 256);
  // Two trades a bar: 63 trades give 31 closed bars and an open one, index 31, with a single
  // trade.
  for (int i = 0; i < 63; ++i) bar_series_apply_trade(s, i, 100 + i % 5, 1, 1);
  ASSERT_EQ(s.bar_open, 1);
  RangeProfile st = range_profile_new();
  const uint64_t n = s.bars.size();
  profile_build_range(st, s, n - 1, n - 1);  // the open bar alone
  EXPECT_EQ(st.profile.totals.trades, 1u);
  EXPECT_TRUE(st.blocks.empty());
  profile_build_range(st, s, 0, 30);  // 31 bars from a block boundary: one whole block, no cache
  EXPECT_TRUE(st.blocks.empty());
  profile_build_range(st, s, 5, 2);  // nothing to cover
  EXPECT_TRUE(rows(st.profile).empty());
  // A second empty range, though its bounds differ, must not count as another build.
  const uint64_t builds = st.builds;
  profile_build_range(st, s, 6, 2);
  EXPECT_EQ(st.builds, builds);
}

TEST(RangeProfile, SecondMissCachesBlocks) {
  BarSeries s = *series_new_from_bar_spec({1, 1, 0}, utc_day_calendar(), 512, 1024);
  // One trade a bar, so bar i holds trade i and a range's trade count equals its number of bars.
  for (int i = 0; i < 300; ++i) bar_series_apply_trade(s, i, 100 + i % 7, 1, 1);
  RangeProfile st = range_profile_new();
  profile_build_range(st, s, 160, 191);  // blocks 10 and 11: first miss, added directly
  EXPECT_TRUE(st.blocks.empty());
  // Without this the repeated range could be answered from the profile already held, and no second
  // miss would occur.
  st.invalid = 1;
  profile_build_range(st, s, 160, 191);
  ASSERT_EQ(st.blocks.size(), 2u);
  EXPECT_EQ(st.profile.totals.trades, 32u);
}

TEST(RangeProfileReference, RandomRangesAndLiveTradesMatchPlainSums) {
  std::mt19937_64 rng(4144);
  for (int round = 0; round < 6; ++round) {
    BarSeries s = *series_new_from_bar_spec({1, 1 + static_cast<uint32_t>(rng() % 4), 0}, utc_day_calendar(), 64, 256);
    RangeProfile st = range_profile_new();
    std::vector<std::map<int64_t, Vol>> per_bar;
    int64_t t = 0, mid = 10'000;
    auto trade = [&](bool live) {
      mid += static_cast<int64_t>(rng() % 3) - 1;
      int64_t p = mid + static_cast<int64_t>(rng() % 9) - 4;
      if (rng() % 60 == 0) p += 3'000'000;
      const int64_t q = 1 + static_cast<int64_t>(rng() % 5);
      const uint8_t side = rng() % 2 ? 1 : 2;
      auto r = bar_series_apply_trade(s, ++t, p, q, side);
      // A trade may open a new bar, so the reference grows to the index reported for it.
      if (per_bar.size() <= r.current) per_bar.resize(r.current + 1);
      Vol& v = per_bar[r.current][p];
      (side == 1 ? v.buy : v.sell) += q;
      v.trades += 1;
      // Only a profile that reaches the newest bar may take the trade; for an older range it lies
      // outside.
      if (live && st.reached_newest) {
        // The owner's live path between builds.
        profile_add_trade(st.profile, p, q, side, t);
        if (st.range && r.current > st.range->second) st.roll = 1;
        st.built_last = r.current;
      }
    };
    for (int i = 0; i < 400; ++i) trade(false);
    uint64_t first = 0;
    for (int step = 0; step < 250; ++step) {
      const uint64_t n = s.bars.size();
      const int kind = static_cast<int>(rng() % 4);
      uint64_t last;
      if (kind == 0) {
        first = rng() % n;
        last = first + rng() % 120;
      } else {
        // Three steps in four slide the start forward and end at or up to two bars past the
        // newest, which gives rolling something to remove. The clamp keeps the start on an
        // existing bar.
        first = std::min<uint64_t>(first + rng() % 40, n - 1);
        last = n - 1 + rng() % 3;
      }
      if (rng() % 25 == 0) st.invalid = 1;
      profile_build_range(st, s, first, last);
      std::map<int64_t, Vol> want;
      // Bars past the newest add nothing: with n = 120, a last of 121 is summed up to 119.
      const uint64_t lastc = std::min<uint64_t>(last, n - 1);
      for (uint64_t j = first; j <= lastc; ++j)
        for (auto& [p, v] : per_bar[j]) {
          Vol& w = want[p];
          w.sell += v.sell;
          w.buy += v.buy;
          w.trades += v.trades;
        }
      ASSERT_EQ(rows(st.profile), want) << "round " << round << " step " << step << " range " << first << ".." << last
                                        << " of " << n;
      // These trades come after the comparison, so the next step checks whether they were counted
      // exactly once.
      const int live = static_cast<int>(rng() % 12);
      for (int i = 0; i < live; ++i) trade(true);
    }
    // Shows that rolling and the block cache were really used in each round, not just full
    // rebuilds.
    EXPECT_GT(st.rolls, 0u);
    EXPECT_FALSE(st.blocks.empty());
  }
}

}  // namespace
}  // namespace qx::bars
