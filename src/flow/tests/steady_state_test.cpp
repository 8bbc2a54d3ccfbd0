// Once warmed up, applying market events to the aggregations of one
// instrument takes every buffer from the thread's pool: no operator new, no
// pool miss (the provisioning pass is driven by hand between batches).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>

#include "bars/profile.hpp"
#include "bars/series.hpp"
#include "bars/tpo.hpp"
#include "book/heat.hpp"
#include "book/level_book.hpp"
#include "book/mbo.hpp"
#include "core/paged_pool.hpp"
#include "flow/state.hpp"

#include "core/tests/count_new.hpp"

namespace qx {
namespace {

core::MarketEvent ev(core::MarketEventKind k, uint8_t side, uint64_t id, int64_t price, int64_t qty) {
  core::MarketEvent e;
  e.id = id;
  e.price = price;
  e.qty = qty;
  e.aux = 1;
  e.meta = core::market_event_meta(1, k, side, 0, 0);
  return e;
}

TEST(SteadyState, EventPathTakesBuffersOnlyFromThePool) {
  core::PoolProvisioner prov;
  auto pool = prov.new_pool();
  std::thread t([&] {
    // The pool belongs to the thread, so it goes in before the first book or series is built and
    // takes a first buffer.
    ASSERT_TRUE(core::pool_install(std::move(pool)));
    {
      const int64_t mid0 = 1'000'000;
      book::LevelBook lb = book::level_book_new(book::BookConfig{});
      book::BookConfig mc;
      mc.order_capacity = 1 << 16;
      book::MboBook mbo = book::mbo_book_new(mc);
      book::HeatSampler heat = book::heat_sampler_new(book::HeatConfig{100'000'000, 1, 256}, 0);
      std::vector<book::HeatRecord> heat_out;
      // Room for the largest batch an advance can give, so that the test's own vectors do not call
      // operator new in the counted half; live is reserved for the same reason.
      heat_out.reserve(book::heat_max_records_per_advance(256));
      bars::BarSeries time_bars = *bars::series_new_from_bar_spec({0, 1, 0}, bars::utc_day_calendar(), 16, 64);
      bars::BarSeries vol_bars = *bars::series_new_from_bar_spec({2, 0, 50}, bars::utc_day_calendar(), 16, 64);
      bars::VolumeProfile vp = bars::profile_new();
      bars::TpoProfile tpo = bars::tpo_new(1, 0, 1, 1, 2);
      bars::tpo_prefault(tpo, mid0 - 16'384, mid0 + 16'384, 100);
      flow::InstrumentFlow fl = flow::instrument_flow_new(flow::FlowConfig{});
      flow::flow_reset(fl, 1);
      // The mid takes about 7,500 steps of -1, 0 or 1 in the whole run, so its spread is near 71
      // ticks and prices should stay well inside the 2,000 reserved on either side.
      flow::flow_reserve(fl, mid0 - 2'000, mid0 + 2'000);

      std::mt19937_64 rng(5);
      int64_t mid = mid0, now = 1'000'000'000;
      uint64_t next_id = 1;
      std::vector<uint64_t> live;
      live.reserve(1 << 16);
      auto step = [&](int i) {
        now += 1'000'000;
        if (rng() % 8 == 0) mid += static_cast<int64_t>(rng() % 3) - 1;
        const uint8_t side = rng() & 1;
        const int64_t p =
            side == 0 ? mid - 1 - static_cast<int64_t>(rng() % 30) : mid + 1 + static_cast<int64_t>(rng() % 30);
        book::BookChange c = book::l2_book_apply_event(
            lb, ev(core::MarketEventKind::BookLevel, side, 0, p, rng() % 3 ? 1 + static_cast<int64_t>(rng() % 99) : 0),
            now);
        // The heat sampler is fed the old and new size the book reports, so the book has to apply
        // the event first.
        book::heat_add_size_change(heat, side, p, c.change.old_size, c.change.new_size);
        // An empty list must take the add branch, because the delete branch computes rng() %
        // live.size(). At 20,000 live orders a delete comes next, which keeps live under its
        // reserved 65,536.
        if (live.size() < 20'000 && (live.empty() || rng() % 2)) {
          mbo_book_apply_event(mbo, ev(core::MarketEventKind::OrderAdd, side, next_id, p, 5), now);
          live.push_back(next_id++);
        } else {
          const size_t k = rng() % live.size();
          mbo_book_apply_event(mbo, ev(core::MarketEventKind::OrderDelete, 0, live[k], 0, 0), now);
          live[k] = live.back();
          live.pop_back();
        }
        if (now >= heat.next_boundary) {
          heat_out.clear();
          book::heat_advance_time(heat, now, true, mid, lb, heat_out);
        }
        const int64_t tp = mid + static_cast<int64_t>(rng() % 7) - 3;
        const int64_t q = 1 + static_cast<int64_t>(rng() % 9);
        const uint8_t ts = rng() % 2 ? 1 : 2;
        bars::bar_series_apply_trade(time_bars, now, tp, q, ts);
        bars::bar_series_apply_trade(vol_bars, now, tp, q, ts);
        bars::profile_add_trade(vp, tp, q, ts, now);
        bars::tpo_add_trade(tpo, now, tp);
        flow::FlowTrade tr;
        tr.time = tr.ts_exch = now;
        tr.price = tp;
        tr.qty = q;
        tr.side = ts;
        tr.trade_id = static_cast<uint64_t>(i) + 1;
        tr.counted = 1;
        flow::group_on_trade(fl.groups, fl.tape, tr);
        flow::group_peak_update(fl.groups, tp);
        flow::level_flow_apply(fl.level, tr);
        flow::speed_add(fl.speed, now, q);
        // The pass runs on this thread inside the counted loop, so an operator new in it would
        // count too; every 32 steps is how often the pool is restocked.
        if (i % 32 == 0) prov.run_pass();
      };
      for (int i = 0; i < 30'000; ++i) step(i);
      // The first half may miss the pool while buffers grow; the second is judged by the
      // difference in misses. Both snapshots lie outside the counted stretch, and i runs on, so
      // trade ids stay consecutive.
      const core::PoolStatsSnapshot before = core::pool_current()->stats();
      t_count_new = true;
      for (int i = 30'000; i < 60'000; ++i) step(i);
      t_count_new = false;
      const core::PoolStatsSnapshot after = core::pool_current()->stats();
      EXPECT_EQ(g_new_calls.load(), 0u);
      EXPECT_EQ(after.misses, before.misses);
      EXPECT_GT(after.hits, before.hits);  // growth happened, served by the pool
    }
    // The inner block has ended by now, so the books, series and tape have given back their
    // buffers while the pool was still installed.
    core::pool_uninstall();
  });
  t.join();
}

}  // namespace
}  // namespace qx
