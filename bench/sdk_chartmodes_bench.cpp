// The chart's heat map.
// - HeatIngest: one frame's drain and parse of 8,192 heat-stream records (a
//   column of 128 changed rows at a time) against memcpy of the same bytes,
//   printed as a bound: copying the records out is the least an ingest costs.
// - HeatSteadyFrame: a whole heat-map frame of a warm chart with nothing new
//   (layer, overlays, texts, scene), its time and heap allocations per frame.
// - HeatReplay: the 64 newest columns of a 20,000-column history replayed from
//   their keyframe against the same replay from the oldest column, as "self".
// - HeatWalls: wall tracking over 4,096 rows, time per column.
// - HeatAttachFrame: a heat map opened on the engine's full heat ring (524,288 records
//   of a long session), each frame timed from the first until the map is whole (the
//   ring taken in, the price range set, every texel column built); the medians over
//   the opens of the first and of the worst frame, and "bound
//   heat_attach_worst_frame_vs_16ms", a frame's budget at 60 Hz over that worst frame
//   (at least 1 keeps the frame rate).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bench_common.hpp"
#include "scene/style.hpp"
#include "sdk/panels/chart/heat_feed.hpp"
#include "sdk/panels/chart/heat_walls.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;

// Publishes `columns` columns of `changes` changed rows each (keyframes every 50).
void publish(spsc::BroadcastWriter<book::HeatRecord>& w, int64_t first, int64_t columns, int changes,
             std::mt19937_64& rng) {
  for (int64_t i = first; i < first + columns; ++i) {
    book::HeatRecord h;
    h.flags = i % 50 == 0 ? book::kHeatFull : 0;
    h.word = uint32_t(changes);
    h.a = i;
    h.b = i * 100'000'000;
    w.stage(h);
    book::HeatRecord b;
    b.tag = 2;
    b.a = 1000;
    b.b = 1001;
    b.c = int64_t(uint64_t(uint32_t(2)) | uint64_t(uint32_t(3)) << 32);
    w.stage(b);
    for (int k = 0; k < changes; ++k) {
      book::HeatRecord c;
      c.tag = uint8_t(1 | ((k & 1) ? 16 : 0));
      c.word = uint32_t(int32_t(rng() % 1024) - 512);
      c.a = int64_t(rng() % 100000);
      c.b = c.a / 2;
      w.stage(c);
    }
    w.publish();
  }
}

void BM_HeatIngest(benchmark::State& state) {
  std::mt19937_64 rng(1);
  auto w = spsc::broadcast<book::HeatRecord>(1 << 16);
  sdk::HeatViewGeometry g{1, 1024, 100'000'000};
  std::unique_ptr<sdk::HeatHistory> h;
  std::shared_ptr<sdk::HeatRing> in = w.shared();
  sdk::heat_history_ingest(h, in, {1, 0, &g, 50});
  int64_t col = 0;
  bench::Tally t;
  for (auto _ : state) {
    state.PauseTiming();
    publish(w, col, 63, 128, rng);  // 63 x 130 = 8,190 records
    col += 63;
    state.ResumeTiming();
    const double t0 = bench::thread_seconds();
    sdk::heat_history_ingest(h, in, {1, 0, &g, 1});  // a small budget: steady trimming, as a long session runs
    const double dt = bench::thread_seconds() - t0;
    state.SetIterationTime(dt);
    t.seconds += dt;
    t.items += 8190;
  }
  if (h->pending.size() > 0) bench::fail_run(state, "records were left pending");
  // What the history holds per level after the run, and per change stored.
  uint64_t changes = 0;
  for (int lv = 0; lv < 4; ++lv) {
    state.counters["bytes_level" + std::to_string(lv)] = double(h->levels[lv].bytes);
    for (const auto& c : h->levels[lv].columns) changes += c.changes.size();
  }
  state.counters["bytes_per_change"] = changes ? double(sdk::heat_history_bytes(*h)) / double(changes) : 0;
  bench::tallies()["HeatIngest"] = t;
  state.SetItemsProcessed(int64_t(t.items));
}
BENCHMARK(BM_HeatIngest)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(400);

void BM_HeatIngestMemcpy(benchmark::State& state) {
  std::vector<book::HeatRecord> src(8190), dst(8190);
  bench::run_clocked(state, "HeatIngestMemcpy", 8190, bench::thread_seconds, [&] {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(book::HeatRecord));
    benchmark::DoNotOptimize(dst.data());
  });
}
BENCHMARK(BM_HeatIngestMemcpy)->Unit(benchmark::kMicrosecond);

void BM_HeatSteadyFrame(benchmark::State& state) {
  std::mt19937_64 rng(2);
  auto w = spsc::broadcast<book::HeatRecord>(1 << 20);
  publish(w, 0, 3000, 64, rng);
  sdk::HeatFeed f;
  core::Instrument inst;
  inst.symbol = *core::symbol_from_text("BTCUSDT");
  const scene::ChartStyle style = scene::chart_style_from_theme(*scene::theme_by_name("midnight"), false);
  scene::PanelScene scene;
  sdk::HeatFrameInput in;
  in.geometry = sdk::HeatViewGeometry{1, 1024, 100'000'000};
  in.clock = sdk::HeatClock{3000 * int64_t(100'000'000), 0, 1000};
  in.ring = w.shared();
  for (int i = 0; i < 200; ++i) sdk::heat_feed_update(f, in, inst, style, 0, 1600, 900, scene);
  uint64_t allocs = 0, frames = 0;
  bench::run_clocked(state, "HeatSteadyFrame", 1, bench::thread_seconds, [&] {
    scene.heat->pending.clear();
    scene.heat->cells.clear();
    bench::AllocCount count;
    sdk::heat_feed_update(f, in, inst, style, 0, 1600, 900, scene);
    allocs += count.stop();
    ++frames;
  });
  state.counters["allocs_per_frame"] = frames ? double(allocs) / double(frames) : 0;
}
BENCHMARK(BM_HeatSteadyFrame)->Unit(benchmark::kMicrosecond);

struct ReplayRig {
  std::unique_ptr<sdk::HeatHistory> h;
  sdk::HeatLevel from_front;
  ReplayRig() {
    std::mt19937_64 rng(3);
    auto w = spsc::broadcast<book::HeatRecord>(1 << 16);
    std::shared_ptr<sdk::HeatRing> in = w.shared();
    sdk::HeatViewGeometry g{1, 1024, 100'000'000};
    sdk::heat_history_ingest(h, in, {1, 0, &g, 100});
    for (int64_t c = 0; c < 20'000; c += 500) {
      publish(w, c, 500, 32, rng);
      for (int k = 0; k < 10; ++k) sdk::heat_history_ingest(h, in, {1, 0, &g, 100});
    }
    from_front = h->levels[0];
    while (from_front.keyframes.size() > 1) from_front.keyframes.pop_back();  // only the oldest keyframe
  }
};
ReplayRig& replay_rig() {
  static ReplayRig r;
  return r;
}
void count_steps(void* ctx, int64_t, const sdk::HeatRowArrays&) {
  ++*static_cast<int64_t*>(ctx);
}

void BM_HeatReplay(benchmark::State& state) {
  auto& r = replay_rig();
  const int64_t b = r.h->levels[0].columns.back().index;
  int64_t steps = 0;
  bench::run_clocked(state, "HeatReplay", 64, bench::thread_seconds,
                     [&] { sdk::heat_replay(r.h->levels[0], r.h->arrays, b - 63, b, &steps, count_steps); });
  if (steps % 64 != 0) bench::fail_run(state, "the span was not visited whole");
}
BENCHMARK(BM_HeatReplay)->Unit(benchmark::kMicrosecond);

void BM_HeatReplayFromFront(benchmark::State& state) {
  auto& r = replay_rig();
  const int64_t b = r.h->levels[0].columns.back().index;
  int64_t steps = 0;
  bench::run_clocked(state, "HeatReplayFromFront", 64, bench::thread_seconds,
                     [&] { sdk::heat_replay(r.from_front, r.h->arrays, b - 63, b, &steps, count_steps); });
  if (steps % 64 != 0) bench::fail_run(state, "the span was not visited whole");
}
BENCHMARK(BM_HeatReplayFromFront)->Unit(benchmark::kMillisecond);

void BM_HeatWalls(benchmark::State& state) {
  auto& r = replay_rig();
  const auto& cols = r.h->levels[0].columns;
  const int64_t end = cols.back().index;
  bench::run_clocked(state, "HeatWalls", 480, bench::thread_seconds, [&] {
    sdk::WallTracker t;
    const sdk::WallRequest q{0, end - 479, end, -2048, 2047, 20000};
    while (!sdk::walls_update(*r.h, t, q, 1, 1'000'000'000)) {
    }
    benchmark::DoNotOptimize(t.segments.data());
  });
}
BENCHMARK(BM_HeatWalls)->Unit(benchmark::kMillisecond);

void BM_HeatAttachFrame(benchmark::State& state) {
  constexpr uint64_t kRing = 524'288;
  std::mt19937_64 rng(4);
  auto w = spsc::broadcast<book::HeatRecord>(kRing);
  const auto ring = w.shared();
  int64_t columns = 0;
  while (ring->write_pos.load() < kRing + 10'000) publish(w, columns++, 1, 128, rng);
  core::Instrument inst;
  inst.symbol = *core::symbol_from_text("BTCUSDT");
  const scene::ChartStyle style = scene::chart_style_from_theme(*scene::theme_by_name("midnight"), false);
  std::vector<double> first, worst, frames;
  for (auto _ : state) {
    sdk::HeatFeed f;
    scene::PanelScene scene;
    sdk::HeatFrameInput in;
    in.geometry = sdk::HeatViewGeometry{1, 1024, 100'000'000};
    in.clock = sdk::HeatClock{columns * int64_t(100'000'000), 0, 1000};
    in.ring = ring;
    double slowest = 0;
    int n = 0;
    for (bool whole = false; !whole && n < 1000; ++n) {
      const double t0 = bench::thread_seconds();
      sdk::heat_feed_update(f, in, inst, style, 0, 1600, 900, scene);
      const double dt = bench::thread_seconds() - t0;
      if (n == 0) first.push_back(dt);
      slowest = std::max(slowest, dt);
      whole = sdk::heat_history_caught_up(*f.history) && f.price_ready && !f.layer_result.missing;
      scene.heat->pending.clear();  // what the renderer takes each frame
      scene.heat->cells.clear();
    }
    if (n >= 1000) bench::fail_run(state, "the map was not whole after 1,000 frames");
    if (f.history->levels[0].columns.empty() || f.history->levels[0].columns.back().index != columns - 1)
      bench::fail_run(state, "the newest column was not taken in");
    worst.push_back(slowest);
    frames.push_back(n);
  }
  const double worst_s = bench::spread_of(worst).median;
  state.counters["first_frame_ms"] = 1e3 * bench::spread_of(first).median;
  state.counters["worst_frame_ms"] = 1e3 * worst_s;
  state.counters["frames"] = bench::spread_of(frames).median;
  bench::tallies()["HeatAttachWorstFrame"] = {1, worst_s};
  bench::tallies()["Frame60Hz"] = {1, 1.0 / 60};
}
BENCHMARK(BM_HeatAttachFrame)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  return qx::bench::bench_main(
      argc, argv,
      {{"HeatIngest", "HeatIngestMemcpy"},
       {"HeatReplay", "HeatReplayFromFront"},
       {"HeatAttachWorstFrame", "Frame60Hz"}},
      {"bound heat_ingest_vs_memcpy", "self heat_replay_keyframe_vs_front", "bound heat_attach_worst_frame_vs_16ms"});
}
