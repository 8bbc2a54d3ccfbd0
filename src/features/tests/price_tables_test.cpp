// The per-price tables a frame keeps for lookups (the iceberg figures by
// side and price, the per-price sums and largest-trade queues of the exact
// windows): iceberg lookups against a plain map, and a warmed-up live feed
// of trades and level changes at many prices that takes every buffer from
// the thread's pool (no operator new, no pool miss).
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "core/paged_pool.hpp"
#include "features/frame.hpp"
#include "features/queries.hpp"

#include "core/tests/count_new.hpp"

namespace qx::features {
namespace {

constexpr int64_t kSec = 1'000'000'000;
const int64_t kT0 = 20'000 * 86'400 * kSec + 3600 * kSec;

StreamRecord level_change(int64_t time, uint8_t side, int64_t price, int64_t refills, int64_t hidden) {
  StreamRecord r{};
  r.kind = 3;
  r.time = time;
  r.side = side;
  r.w[1] = price;
  r.w[2] = 5;
  r.w[3] = 4;
  r.w[10] = INT64_MAX;
  r.w[8] = refills;
  r.w[9] = hidden;
  if (refills > 0) r.flags |= 0x80;
  return r;
}

TEST(PriceTables, IcebergLookupsFollowLevelChanges) {
  FrameInstrument inst;
  inst.qty_exp = 1;
  auto f = frame_new(inst, FrameSettings{}, kT0, false, 0, 0, 0);
  PriceQueries q;
  uint32_t refills_q[2], hidden_q[2];
  for (uint8_t s = 0; s < 2; ++s) {
    refills_q[s] = price_query_register(*f, q, {7, s, 0, 0}, 0);
    hidden_q[s] = price_query_register(*f, q, {8, s, 0, 0}, 0);
  }
  EXPECT_TRUE(std::isnan(price_query_value(*f, q, refills_q[0], 100, -1, 1.0)));  // no live book yet

  std::map<std::pair<uint8_t, int64_t>, std::pair<uint32_t, int64_t>> expect;
  std::vector<int64_t> used;
  std::mt19937_64 rng(11);
  std::vector<FrameEvent> out;
  auto check = [&](int64_t price, int n) {
    for (uint8_t s = 0; s < 2; ++s) {
      auto it = expect.find({s, price});
      const double want_r = it == expect.end() ? 0.0 : it->second.first;
      const double want_h = it == expect.end() ? 0.0 : static_cast<double>(it->second.second) / 10.0;
      ASSERT_EQ(price_query_value(*f, q, refills_q[s], static_cast<double>(price), -1, 1.0), want_r)
          << n << " side " << int(s) << " price " << price;
      ASSERT_EQ(price_query_value(*f, q, hidden_q[s], static_cast<double>(price), -1, 1.0), want_h)
          << n << " side " << int(s) << " price " << price;
    }
  };
  frame_feed_record(*f, level_change(kT0, 0, 0, 0, 0), out);  // the book is live from here
  int64_t day = f->session.day;
  for (int n = 0; n < 12'000; ++n) {
    if (n == 6'000) {  // a new session empties the map
      StreamRecord m{};
      m.kind = 6;
      m.time = kT0 + n;
      m.w[1] = ++day;
      m.w[3] = kT0;
      m.w[4] = kT0 + 86'400 * kSec;
      frame_feed_record(*f, m, out);
      expect.clear();
    }
    // Near prices on both sides of zero, the same price on both sides, and far ones.
    int64_t price = static_cast<int64_t>(rng() % 1'200) - 600;
    if (rng() % 20 == 0) price = 1'000'000'000'000 + static_cast<int64_t>(rng() % 40) * 977;
    if (rng() % 25 == 0) price = -(int64_t{1} << 44) + static_cast<int64_t>(rng() % 40);
    const uint8_t side = static_cast<uint8_t>(rng() % 7 == 0 ? 2 : rng() % 2);  // side 2 is ignored
    const uint64_t r = rng() % 10;
    const int64_t refills = r < 3 ? 0 : r == 3 ? -5 : r == 4 ? int64_t{1} << 40 : static_cast<int64_t>(rng() % 9);
    const int64_t hidden = rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % 5'000) - 100;
    frame_feed_record(*f, level_change(kT0 + n, side, price, refills, hidden), out);
    if (side < 2) {
      const uint32_t rf = refills < 0 ? 0 : refills > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(refills);
      if (rf == 0 && hidden == 0)
        expect.erase({side, price});
      else
        expect[{side, price}] = {rf, hidden};
    }
    used.push_back(price);
    ASSERT_EQ(f->icebergs.size(), expect.size()) << n;
    check(price, n);
    for (int k = 0; k < 3; ++k) check(used[rng() % used.size()], n);
  }

  // A reset empties the map and the book is not live until the next change.
  StreamRecord reset{};
  reset.kind = 7;
  reset.time = kT0 + 20'000;
  reset.status = 11;
  frame_feed_record(*f, reset, out);
  EXPECT_TRUE(std::isnan(price_query_value(*f, q, hidden_q[1], static_cast<double>(used.back()), -1, 1.0)));
  frame_feed_record(*f, level_change(kT0 + 20'001, 0, 7, 0, 0), out);
  expect.clear();
  EXPECT_EQ(f->icebergs.size(), 0u);
  for (int k = 0; k < 200; ++k) check(used[rng() % used.size()], -1);
}

TEST(PriceTables, LiveFeedAtManyPricesTakesBuffersOnlyFromThePool) {
  core::PoolProvisioner prov;
  auto pool = prov.new_pool();
  std::thread th([&] {
    ASSERT_TRUE(core::pool_install(std::move(pool)));
    {
      FrameInstrument inst;
      inst.price_exp = 2;
      auto f = frame_new(inst, FrameSettings{}, kT0 - kSec, false, 0, 0, 0);
      frame_add_series(*f, {0, 60, 0});
      PriceQueries q;
      const uint32_t volume_1s = price_query_register(*f, q, {2, 0, 0, 1'000}, 0);
      const uint32_t largest_10s = price_query_register(*f, q, {2, 5, 0, 10'000}, 0);
      const uint32_t delta_60s = price_query_register(*f, q, {2, 1, 0, 60'000}, 0);
      const uint32_t hidden_bid = price_query_register(*f, q, {8, 0, 0, 0}, 0);
      std::vector<FrameEvent> out;
      out.reserve(256);
      std::mt19937_64 rng(5);
      int64_t now = kT0;
      int32_t group = 1;
      double seen = 0;
      // Prices spread over 2,000 ticks: every page exists after the warm-up,
      // while single prices keep entering and leaving the windows.
      auto step = [&](int i) {
        now += 500'000 + static_cast<int64_t>(rng() % 4'000'000);
        const int64_t price = 10'000 + static_cast<int64_t>(rng() % 2'000) - 1'000;
        if (rng() % 3 == 0) {
          const int64_t refills = rng() % 2 == 0 ? 0 : static_cast<int64_t>(1 + rng() % 4);
          const int64_t hidden = refills == 0 ? 0 : static_cast<int64_t>(rng() % 300);
          frame_feed_record(*f, level_change(now, static_cast<uint8_t>(rng() % 2), price, refills, hidden), out);
        } else {
          StreamRecord r{};
          if (rng() % 3 == 0) ++group;
          r.time = now;
          r.kind = 1;
          r.w[1] = price;
          r.w[2] = 1 + static_cast<int64_t>(rng() % 20);
          r.i2 = group;
          r.side = static_cast<uint8_t>(1 + rng() % 2);
          r.flags = 2 | (i % 8 == 7 ? 1 : 0);
          frame_feed_record(*f, r, out);
        }
        const double x = static_cast<double>(price) / 100.0;
        seen += price_query_value(*f, q, volume_1s, x, -1, 0.01) + price_query_value(*f, q, largest_10s, x, -1, 0.01) +
                price_query_value(*f, q, delta_60s, x, -1, 0.01);
        const double hidden = price_query_value(*f, q, hidden_bid, x, -1, 0.01);  // na before the first change
        if (!std::isnan(hidden)) seen += hidden;
        if (i % 32 == 0) prov.run_pass();
      };
      for (int i = 0; i < 60'000; ++i) step(i);
      const core::PoolStatsSnapshot before = core::pool_current()->stats();
      t_count_new = true;
      for (int i = 60'000; i < 120'000; ++i) step(i);
      t_count_new = false;
      const core::PoolStatsSnapshot after = core::pool_current()->stats();
      EXPECT_EQ(g_new_calls.load(), 0u);
      EXPECT_EQ(after.misses, before.misses);  // every growth came from a ready buffer
      EXPECT_FALSE(std::isnan(seen));          // the lookups ran on prepared tables
    }
    core::pool_uninstall();
  });
  th.join();
}

}  // namespace
}  // namespace qx::features
