// Once warm, the matching path (trades, book changes, order starts, fills,
// cancels) takes nothing from operator new and every buffer from the pool.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "core/paged_pool.hpp"
#include "core/tests/count_new.hpp"
#include "oms/tests/venue.hpp"

namespace qx::oms {
namespace {

TEST(SteadyState, MatchingPathDoesNotAllocate) {
  core::PoolProvisioner prov;
  auto pool = prov.new_pool();
  std::thread t([&] {
    ASSERT_TRUE(core::pool_install(std::move(pool)));
    {
      test::Venue v;
      v.book.bids.reserve(256);
      v.book.asks.reserve(256);
      // At most one consumed entry per displayed level (two sides of 40 here):
      // its high-water mark may come late in the run, so it is reached up front.
      v.in().consumed.reserve(128);
      std::mt19937_64 rng(11);
      int64_t mid = 10'000;
      auto step = [&](int i) {
        if (rng() % 8 == 0) mid += static_cast<int64_t>(rng() % 3) - 1;
        const uint8_t side = rng() & 1;
        const int64_t p =
            side == kBid ? mid - 1 - static_cast<int64_t>(rng() % 40) : mid + 1 + static_cast<int64_t>(rng() % 40);
        v.level(side, p, rng() % 4 ? 1 + static_cast<int64_t>(rng() % 50) : 0);
        if (v.in().working_count < 300) {
          const Side s = rng() & 1 ? Side::Buy : Side::Sell;
          const int64_t off = static_cast<int64_t>(rng() % 60) - 10;
          switch (rng() % 6) {
            case 0:
              v.place(s, OrderType::Market, 1 + rng() % 5, 0, 0, TimeInForce::Ioc);
              break;
            case 1:
              v.place(s, OrderType::Stop, 1 + rng() % 5, 0, s == Side::Buy ? mid + off : mid - off);
              break;
            default:
              v.place(s, OrderType::Limit, 1 + rng() % 9, s == Side::Buy ? mid - off : mid + off);
          }
        } else if (!v.in().order_list.empty()) {
          const uint32_t slot = v.in().order_list[rng() % v.in().order_list.size()];
          oms_cancel_order(v.s, slot, ++v.now, false);
        }
        v.trade(mid + static_cast<int64_t>(rng() % 13) - 6, 1 + rng() % 20, static_cast<uint8_t>(rng() % 3));
        oms_mark_to_market(v.s, v.instrument_id, mid, v.now);
        v.s.events.clear();
        v.s.snapshots.clear();
        if (i % 32 == 0) prov.run_pass();
      };
      for (int i = 0; i < 20'000; ++i) step(i);
      const core::PoolStatsSnapshot before = core::pool_current()->stats();
      t_count_new = true;
      for (int i = 20'000; i < 40'000; ++i) step(i);
      t_count_new = false;
      const core::PoolStatsSnapshot after = core::pool_current()->stats();
      EXPECT_EQ(g_new_calls.load(), 0u);
      EXPECT_EQ(after.misses, before.misses);
      EXPECT_GT(v.s.next_order_seq, 5'000u);
      EXPECT_NE(v.s.realised_total, 0);
    }
    core::pool_uninstall();
  });
  t.join();
}

}  // namespace
}  // namespace qx::oms
