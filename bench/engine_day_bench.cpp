// One shard over a synthetic day: 8 instruments on 2 rings, each starting
// from a snapshot, then 60 % level updates, 30 % trades, 10 % order-level
// events, batches of 1..512, with a stream reader, paper orders and brackets
// resting on every instrument, and the views of one trading screen (a ladder,
// a 1-minute chart with two profile columns, the tape and a watchlist)
// published as the shard's loop does. As on a shard thread, a buffer pool fed
// by a provisioning thread supplies pages and chunks. Only the drain of the
// day is timed. The bound is the same ring drain with only the price-level
// book applied, measured in the same run. QX_ENGINE_DAY_EVENTS sets the number
// of events (default 2,000,000; the full day is 20,000,000).
#include <sys/resource.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "bench_common.hpp"
#include "book/level_book.hpp"
#include "core/paged_pool.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/shard/shard.hpp"
#include "engine/views/shard_views.hpp"
#include "oms/state.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace qx::enginebench {
namespace {

using K = core::MarketEventKind;
constexpr uint32_t kInstruments = 8;
constexpr int kRings = 2;
constexpr int64_t kDayStart = 1'700'000'000'000'000'000;

size_t event_count() {
  const char* v = std::getenv("QX_ENGINE_DAY_EVENTS");
  return v ? std::strtoull(v, nullptr, 10) : 2'000'000;
}

// The day, per ring, in batches whose last event carries the end flag.
std::vector<core::MarketEvent> make_day(int ring, size_t n) {
  std::mt19937_64 rng(7 + ring);
  std::vector<core::MarketEvent> out;
  out.reserve(n);
  int64_t t = kDayStart, mid = 1'000'000;
  uint64_t trade_id = 1, order_id = 1;
  size_t left = 1 + rng() % 512;
  auto push = [&](core::MarketEvent e) {
    if (--left == 0) {
      e.add_flags(core::kFlagEndOfBatch);
      left = 1 + rng() % 512;
    }
    out.push_back(e);
  };
  // Each instrument starts from a snapshot of ten levels a side, as a feed's
  // first book does.
  for (uint32_t k = 0; k < kInstruments / kRings; ++k) {
    const uint32_t slot = k * kRings + ring + 1;
    core::MarketEvent e;
    e.ts_exch = e.ts_recv = t;
    e.meta = core::market_event_meta(slot, K::SnapshotBegin, 0, 0, 0);
    out.push_back(e);
    for (int64_t j = 1; j <= 10; ++j)
      for (uint8_t side : {uint8_t{0}, uint8_t{1}}) {
        e.price = side == 0 ? mid - j : mid + j;
        e.qty = 10;
        e.meta = core::market_event_meta(slot, K::BookLevel, side, core::kFlagSnapshot, 0);
        out.push_back(e);
      }
    e.price = e.qty = 0;
    e.meta = core::market_event_meta(slot, K::SnapshotEnd, 0, core::kFlagSnapshot | core::kFlagEndOfBatch, 0);
    out.push_back(e);
  }
  while (out.size() < n) {
    t += 1'000 + static_cast<int64_t>(rng() % 50'000);
    if (rng() % 32 == 0) mid += static_cast<int64_t>(rng() % 3) - 1;
    const uint32_t slot = static_cast<uint32_t>(rng() % (kInstruments / kRings)) * kRings + ring + 1;
    core::MarketEvent e;
    e.ts_exch = e.ts_recv = t;
    const uint64_t r = rng() % 10;
    if (r < 6) {
      const uint8_t side = rng() & 1;
      e.price = side == 0 ? mid - 1 - static_cast<int64_t>(rng() % 40) : mid + 1 + static_cast<int64_t>(rng() % 40);
      e.qty = rng() % 5 ? 1 + static_cast<int64_t>(rng() % 100) : 0;
      e.meta = core::market_event_meta(slot, K::BookLevel, side, 0, 0);
    } else if (r < 9) {
      e.price = mid + static_cast<int64_t>(rng() % 5) - 2;
      e.qty = 1 + static_cast<int64_t>(rng() % 9);
      e.id = trade_id++;
      e.meta = core::market_event_meta(slot, K::Trade, static_cast<uint8_t>(1 + rng() % 2), 0, 0);
    } else {
      // Order-level events reach a price-level shard as no-ops of its book kind.
      e.id = order_id++;
      e.price = mid;
      e.qty = 1;
      e.meta = core::market_event_meta(slot, K::OrderAdd, 0, 0, 0);
    }
    push(e);
  }
  out.back().add_flags(core::kFlagEndOfBatch);
  return out;
}

struct Day {
  std::vector<core::MarketEvent> rings[kRings];
  size_t total = 0;
};
const Day& day() {
  static const Day d = [] {
    Day x;
    for (int r = 0; r < kRings; ++r) {
      x.rings[r] = make_day(r, event_count() / kRings);
      x.total += x.rings[r].size();
    }
    return x;
  }();
  return d;
}

using Readers = std::vector<spsc::TripleReader<engine::ViewSlot>>;

engine::ShardRuntime make_runtime(std::vector<std::shared_ptr<spsc::SpscRing<core::MarketEvent>>>& rings,
                                  Readers& readers) {
  std::vector<engine::ShardInstrumentSpec> specs;
  for (uint32_t k = 1; k <= kInstruments; ++k) {
    engine::ShardInstrumentSpec sp;
    sp.instrument.id = k;
    sp.config.ring_index = static_cast<uint8_t>((k - 1) % kRings);
    specs.push_back(sp);
  }
  auto s = engine::shard_state_new(0, kRings, specs, engine::ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0));
  engine::ShardRuntime rt;
  rt.state = std::move(*s);
  auto stream = std::make_shared<spsc::BroadcastRing<core::StreamRecord>>(1 << 16);
  engine::shard_install_stream(rt.state, stream);
  (void)engine::shard_register_reader(rt.state, 1, nullptr, 0);
  for (auto& inst : rt.state.instruments) {
    inst.stream_mask = 1;
    inst.stream_kinds = 0x0F;
  }
  // Paper orders resting away from the market on every instrument.
  for (uint32_t k = 1; k <= kInstruments; ++k)
    for (int j = 0; j < 60; ++j) {
      oms::OrderRequest r;
      r.qty = 1;
      r.instrument_id = k;
      r.order_type = oms::OrderType::Limit;
      r.side = j % 2 ? oms::Side::Buy : oms::Side::Sell;
      r.limit_price = j % 2 ? 999'000 - j : 1'001'000 + j;
      r.time_in_force = oms::TimeInForce::Gtc;
      engine::shard_handle_order(rt.state, oms::MsgNew{r});
    }
  // Brackets whose entries rest below the market.
  for (uint32_t k = 1; k <= kInstruments; ++k)
    for (int j = 0; j < (k <= 4 ? 3 : 2); ++j) {
      oms::OrderRequest r;
      r.qty = 1;
      r.instrument_id = k;
      r.order_type = oms::OrderType::Limit;
      r.side = oms::Side::Buy;
      r.limit_price = 998'000 - j;
      r.time_in_force = oms::TimeInForce::Gtc;
      oms::BracketSpec b;
      b.stop_offset = 50;
      b.targets[0] = {100, 10'000};
      b.target_count = 1;
      engine::shard_handle_order(rt.state, oms::MsgNewBracket{b, r});
    }
  // A trading screen on instrument 1.
  auto need = [](engine::NeedKind kind) {
    engine::PanelDataNeed n;
    n.kind = kind;
    n.instruments = {1};
    return n;
  };
  engine::PanelDataNeed dom = need(engine::NeedKind::Dom);
  dom.dom.rows = 40;
  engine::PanelDataNeed chart = need(engine::NeedKind::Chart);
  chart.chart.spec.kind = 0;  // 1-minute bars
  chart.chart.spec.param = 60;
  chart.chart.bar_count = 300;
  chart.chart.columns = {{engine::ProfileScope::CurrentBar, 1, 0, 0},
                         {engine::ProfileScope::SinceTime, 1, 0, kDayStart}};
  engine::PanelDataNeed tape = need(engine::NeedKind::Tape);
  tape.tape.row_limit = 500;
  for (uint64_t& v : tape.tape.filter.venues) v = ~uint64_t{0};
  engine::PanelDataNeed watch = need(engine::NeedKind::Watchlist);
  watch.instruments.clear();
  for (uint32_t k = 1; k <= kInstruments; ++k) watch.instruments.push_back(k);
  uint64_t view_id = 1;
  for (const engine::PanelDataNeed* n : {&dom, &chart, &tape, &watch}) {
    auto r = engine::view_subscribe(rt.state, *n, view_id++, nullptr);
    if (!r) std::abort();
    readers.push_back(std::move(*r));
  }
  engine::shard_catch_up_series(rt.state, engine::engine_now_ns);
  rings.clear();
  for (int r = 0; r < kRings; ++r) {
    rings.push_back(std::make_shared<spsc::SpscRing<core::MarketEvent>>(1 << 16));
    rt.ring_readers.push_back(engine::ring_reader_new(rings.back()));
  }
  return rt;
}

// Feeds both rings in slices and drains them, until the day is through.
template <class Drain>
void play(std::vector<std::shared_ptr<spsc::SpscRing<core::MarketEvent>>>& rings, Drain&& drain) {
  const Day& d = day();
  size_t at[kRings] = {0, 0};
  uint64_t tail[kRings] = {0, 0};
  for (;;) {
    bool more = false;
    for (int r = 0; r < kRings; ++r) {
      spsc::SpscRing<core::MarketEvent>& ring = *rings[r];
      const uint64_t room = ring.capacity - (tail[r] - ring.read_index.load(std::memory_order_acquire));
      const size_t n = std::min<size_t>({room, d.rings[r].size() - at[r], 8'192});
      for (size_t k = 0; k < n; ++k) ring.slots[(tail[r] + k) & (ring.capacity - 1)] = d.rings[r][at[r] + k];
      tail[r] += n;
      at[r] += n;
      ring.write_index.store(tail[r], std::memory_order_release);
      more |= at[r] < d.rings[r].size();
    }
    drain();
    if (!more) {
      drain();
      return;
    }
  }
}

// Only the day's drain is timed: building the shard (its tapes, books,
// rings and resting orders) and releasing it are not per-event work.
// The drain's page faults on the shard thread are counted too: memory the
// provisioning thread should have committed ahead shows up there.
long thread_minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}
struct PlayClock {
  double played = 0;
  long faults = 0;
  double operator()() const { return played; }
  template <class F>
  void time(F&& f) {
    const long f0 = thread_minor_faults();
    const double t0 = bench::thread_seconds();
    f();
    played += bench::thread_seconds() - t0;
    faults += thread_minor_faults() - f0;
  }
};

void BM_Shard(benchmark::State& state) {
  const double items = static_cast<double>(day().total);
  uint64_t allocs = 0;
  PlayClock clock;
  // As on a shard thread: pages and chunks come from a buffer pool that the
  // provisioning thread fills (zeroed and touched) ahead of demand.
  core::PoolProvisioner provisioner;
  std::unique_ptr<core::BufferPool> pool = provisioner.new_pool();
  if (!provisioner.start() || !core::pool_install(std::move(pool))) {
    bench::fail_run(state, "no buffer pool");
    return;
  }
  bench::run_clocked(state, "shard", items, std::ref(clock), [&] {
    std::vector<std::shared_ptr<spsc::SpscRing<core::MarketEvent>>> rings;
    Readers readers;
    engine::ShardRuntime rt = make_runtime(rings, readers);
    bench::AllocCount count;
    clock.time([&] {
      play(rings, [&] {
        // The loop's data steps: drain, upkeep, views at the staleness bound,
        // and every view once the rings are caught up.
        rt.state.loop_time = engine::engine_now_ns();
        while (engine::shard_drain_rings(rt) > 0) {
          engine::shard_flow_upkeep(rt.state);
          engine::shard_schedule_views(rt.state, false, engine::engine_now_ns());
        }
        engine::shard_schedule_views(rt.state, true, engine::engine_now_ns());
      });
    });
    allocs = count.stop();
    if (rt.state.events_total != day().total) bench::fail_run(state, "events lost");
  });
  state.counters["allocs_per_event"] = static_cast<double>(allocs) / items;
  state.counters["faults_per_kevent"] =
      static_cast<double>(clock.faults) * 1'000 / (items * static_cast<double>(state.iterations()));
  core::pool_uninstall();
  provisioner.stop_and_join();
}

void BM_Bound(benchmark::State& state) {
  const double items = static_cast<double>(day().total);
  PlayClock clock;
  bench::run_clocked(state, "bound", items, std::ref(clock), [&] {
    std::vector<std::shared_ptr<spsc::SpscRing<core::MarketEvent>>> rings;
    std::vector<engine::RingReader> readers;
    for (int r = 0; r < kRings; ++r) {
      rings.push_back(std::make_shared<spsc::SpscRing<core::MarketEvent>>(1 << 16));
      readers.push_back(engine::ring_reader_new(rings.back()));
    }
    std::vector<book::LevelBook> books;
    for (uint32_t k = 0; k <= kInstruments; ++k) books.push_back(book::level_book_new(book::BookConfig{}));
    uint64_t applied = 0;
    clock.time([&] {
      play(rings, [&] {
        for (engine::RingReader& rr : readers) {
          const uint64_t w = rr.ring->write_index.load(std::memory_order_acquire);
          for (; rr.read < w; ++rr.read) {
            const core::MarketEvent& e = rr.slots[rr.read & rr.mask];
            benchmark::DoNotOptimize(book::l2_book_apply_event(books[e.slot()], e, e.ts_exch));
            ++applied;
          }
          rr.ring->read_index.store(rr.read, std::memory_order_release);
        }
      });
    });
    if (applied != day().total) bench::fail_run(state, "events lost");
  });
}

BENCHMARK(BM_Shard)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bound)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx::enginebench

int main(int argc, char** argv) {
  const int rc = qx::bench::bench_main(argc, argv, {{"shard", "bound"}}, {"bound engine_day"});
  if (rc == 0) {
    const auto& t = qx::bench::tallies()["shard"];
    std::printf("events per second (one core): %.0f\n", t.rate());
  }
  return rc;
}
