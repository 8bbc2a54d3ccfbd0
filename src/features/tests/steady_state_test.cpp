// Once warmed up, a live trade through a frame with four bar series, three
// rolling windows, ten zones and two absorption detectors takes every buffer
// from the thread's pool: no operator new (the provisioning pass is driven by
// hand between batches). So do the script reads between trades: footprint
// summaries and sequences of closed and forming bars, with rows of one price
// (marked over the dense cells) and of several (from the column cache).
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "core/paged_pool.hpp"
#include "features/ctx.hpp"
#include "features/frame.hpp"
#include "features/sequences.hpp"

#include "core/tests/count_new.hpp"

namespace qx::features {
namespace {

constexpr int64_t kSec = 1'000'000'000;
const int64_t kT0 = 20'000 * 86'400 * kSec + 3600 * kSec;

class SteadyState : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SteadyState, LiveTradesAndScriptReadsTakeBuffersOnlyFromThePool) {
  core::PoolProvisioner prov;
  auto pool = prov.new_pool();
  std::thread t([&] {
    ASSERT_TRUE(core::pool_install(std::move(pool)));
    {
      FrameInstrument inst;
      inst.price_exp = 2;
      FrameSettings st;
      st.big_trade_size = 15;
      st.ticks_per_row = GetParam();
      auto f = frame_new(inst, st, kT0 - kSec, false, 0, 0, 0);
      frame_add_series(*f, {0, 60, 0});
      frame_add_series(*f, {1, 500, 0});
      frame_add_series(*f, {2, 0, 1000});
      frame_add_series(*f, {4, 20, 0});
      rolling_windows_register(f->windows, 1000, false, 0);
      rolling_windows_register(f->windows, 10'000, true, 10);
      rolling_windows_register(f->windows, 120'000, true, 10);
      absorption_detector_add(f->detectors, 500);
      absorption_detector_add(f->detectors, 2000);
      for (int i = 0; i < 10; ++i) {
        Zone z;
        z.until = i % 2 ? ZoneUntil::Touched : ZoneUntil::Crossed;
        z.low = 10'000 + (i - 5) * 400;
        z.high = z.low + 5;
        z.side = z.low > 10'000 ? 1 : 0;
        z.series = static_cast<uint16_t>(i % 4);
        zone_add(f->zones, z, f->update_counter);
      }
      std::vector<FrameEvent> out;
      out.reserve(256);
      SequenceCache seqs;
      seqs.naked.reserve(64);
      double items[8 * 32];
      CtxFrame ctx;
      // What a script reads between trades: the footprint section of a closed
      // bar computed live (as when its words were not stored) and of the
      // forming bar, and rows and runs of both.
      auto read = [&](uint64_t pick) {
        for (uint16_t si = 0; si < 4; ++si) {
          const FrameSeries& s = f->series[si];
          const uint64_t n = s.series.bars.size();
          if (n == 0) continue;
          const int64_t closed = static_cast<int64_t>(pick % n);
          ctx_clear(ctx);
          ctx_compute_sections(*f, si, closed, kSecFootprint, true, ctx);
          ctx_write_frame(*f, si, static_cast<int64_t>(n - 1), kSecFootprint | kSecBar, ctx);
          for (int64_t bar : {closed, int64_t{-1}})
            for (uint8_t kind : {0, 1}) {
              uint64_t start = 0;
              while (true) {
                const SequenceRead r = sequence_read(*f, seqs, {kind, 2, si}, bar, start, items, 32);
                start += r.written;
                if (!r.more) break;
              }
            }
        }
        sequence_read(*f, seqs, {2, 0, 5}, -1, 0, items, 32);
      };
      std::mt19937_64 rng(42);
      int64_t price = 10'000, now = kT0;
      int32_t group = 1;
      auto step = [&](int i) {
        StreamRecord r{};
        now += 500'000 + static_cast<int64_t>(rng() % 4'000'000);  // ~400 trades a second
        price += static_cast<int64_t>(rng() % 3) - 1;
        if (rng() % 3 == 0) ++group;
        r.time = now;
        r.kind = 1;
        r.w[1] = price;
        r.w[2] = 1 + static_cast<int64_t>(rng() % 20);
        r.w[3] = 50;
        r.i2 = group;
        r.side = static_cast<uint8_t>(1 + rng() % 2);
        r.flags = 2 | (i % 8 == 7 ? 1 : 0);
        frame_feed_record(*f, r, out);
        if (i % 16 == 0) read(rng());
        if (i % 32 == 0) prov.run_pass();
      };
      for (int i = 0; i < 40'000; ++i) step(i);
      const core::PoolStatsSnapshot before = core::pool_current()->stats();
      g_new_calls.store(0);
      t_count_new = true;
      for (int i = 40'000; i < 100'000; ++i) step(i);
      t_count_new = false;
      const core::PoolStatsSnapshot after = core::pool_current()->stats();
      EXPECT_EQ(g_new_calls.load(), 0u);
      EXPECT_EQ(after.misses, before.misses);          // every growth came from a ready buffer
      EXPECT_GT(f->series[0].series.bars.size(), 2u);  // bars closed during the counted span
    }
    core::pool_uninstall();
  });
  t.join();
}

INSTANTIATE_TEST_SUITE_P(RowHeights, SteadyState, ::testing::Values(1u, 2u));

}  // namespace
}  // namespace qx::features
