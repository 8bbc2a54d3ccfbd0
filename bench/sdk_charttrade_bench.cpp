// The chart's trade overlay and acceptance feed on frames where nothing changed,
// against frames that must rebuild, in the same run (self figures). A steady
// frame must mark nothing dirty and allocate nothing.
#include "bench_common.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"
#include "sdk/panels/chart/accept_feed.hpp"
#include "sdk/panels/chart/trade_scene.hpp"

// Times two chart parts, the trade overlay and the acceptance feed, each once with constant input
// and once with input that keeps changing. One helper per part runs both variants, chosen by a
// flag, on locally built data, so no state passes between benchmarks. Each helper makes one call
// before the clock starts, which keeps the first build out of the figures.
QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;

constexpr int kFrames = 2000;
constexpr int64_t kBias = int64_t{1} << 40;

// A long position with six working orders: two linked pairs and two limits.
sdk::TradeOverlay overlay() {
  sdk::TradeOverlay o;
  sdk::TradeSnapshot s;
  s.position = sdk::OverlayPosition{30, 10000, 10, 1234567, 30};
  s.account = "Paper";
  s.last_price = 10050;
  s.armed = s.synced = s.can_protect = s.pairs_supported = true;
  const int64_t prices[] = {9900, 10200, 9800, 10300, 9950, 10150};
  // Orders 0 and 1 share pair 100, and 2 and 3 share pair 101, each a stop followed by a target.
  // Orders 4 and 5 are plain, with pair_id 0.
  for (uint64_t i = 0; i < 6; ++i) {
    sdk::OverlayOrder r;
    r.id = i + 1;
    r.price = prices[i];
    r.quantity = 10;
    r.role = i < 4 ? uint8_t(i % 2 == 0 ? sdk::kRoleStop : sdk::kRoleTarget) : sdk::kRolePlain;
    r.pair_id = i < 4 ? 100 + i / 2 : 0;
    s.orders.push_back(r);
  }
  o.snapshot = std::move(s);
  return o;
}

// The pane matches the 1200 by 600 scene cleared in overlay_frames. The clock value is fixed, so
// time passing cannot make a steady frame differ from the one before.
sdk::TradeSceneFrame frame() {
  sdk::TradeSceneFrame f;
  sdk::OverlayPane p;
  p.axis.height = 600;
  p.axis.top_value = 10400;
  p.axis.density = 1;
  p.rect = {0, 0, 1200, 600};
  f.pane = p;
  core::Instrument inst;
  inst.id = 1;
  inst.price_exp = 2;
  f.instrument = inst;
  f.now_ns = 1'000'000'000'000;
  return f;
}

void overlay_frames(benchmark::State& state, const char* name, bool moving) {
  sdk::TradeOverlay o = overlay();
  sdk::TradeOverlayDraw d;
  scene::PanelScene sc;
  scene::scene_clear(sc, 1200, 600);
  const scene::ChartStyle st{};
  const sdk::TradeSceneFrame f = frame();
  sdk::trade_overlay_draw(o, d, f, st, sc);
  uint64_t allocs = 0;
  bench::run_clocked(state, name, kFrames, bench::thread_seconds, [&] {
    bench::AllocCount count;
    for (int i = 0; i < kFrames; ++i) {
      // The price cycles through 10040 to 10055. A batch ends on 10055 (1999 & 15 is 15) and the
      // next starts at 10040, so every draw sees a price different from the previous one.
      if (moving) o.snapshot->last_price = 10040 + (i & 15);
      sdk::trade_overlay_draw(o, d, f, st, sc);
    }
    allocs += count.stop();
  });
  state.counters["allocs_per_frame"] = double(allocs) / double(state.iterations() * kFrames);
  // Dirty ranges are checked on one extra draw outside the clock, after clearing those the first
  // draw left. The allocation total covers all timed draws.
  if (!moving) {
    sc.quad_dirty.ranges.clear();
    sc.line_dirty.ranges.clear();
    sc.text_dirty.ranges.clear();
    sdk::trade_overlay_draw(o, d, f, st, sc);
    if (allocs != 0 || !sc.quad_dirty.ranges.empty() || !sc.line_dirty.ranges.empty() || !sc.text_dirty.ranges.empty())
      bench::fail_run(state, "a steady overlay frame did work");
  }
}
void BM_OverlaySteady(benchmark::State& state) {
  overlay_frames(state, "overlay_steady", false);
}
void BM_OverlayMoving(benchmark::State& state) {
  overlay_frames(state, "overlay_moving", true);
}
BENCHMARK(BM_OverlaySteady)->Iterations(20);
BENCHMARK(BM_OverlayMoving)->Iterations(20);

// 2,000 footprint bars of 20 rows around a 60-bar view.
engine::FootprintSnapshot footprint(uint64_t sequence) {
  engine::FootprintSnapshot s;
  s.ids.series_first_id = uint64_t(kBias);
  s.ids.series_end_id = uint64_t(kBias + 2000);
  s.series_epoch = 1;
  s.header.sequence = sequence;
  for (int64_t i = 0; i < 2000; ++i) {
    bars::FootprintColumn c;
    c.bar.index = uint64_t(kBias + i);
    c.bar.open = 100;
    c.bar.close = 101 + (i % 3) - 1;
    // Taken before the column's cells are appended, so it points at its first row in the shared
    // array: column 3 starts at 60.
    c.first_row = uint32_t(s.cells.size());
    c.row_count = 20;
    for (int k = 0; k < 20; ++k) {
      bars::FootprintRow r;
      r.price = 90 + k;
      r.cell.buy_volume = 1 + (i * 7 + k) % 13;
      r.cell.sell_volume = 1 + (i * 5 + k) % 11;
      s.cells.push_back(r);
    }
    s.columns.push_back(c);
  }
  return s;
}

void accept_frames(benchmark::State& state, const char* name, bool fresh) {
  sdk::AcceptFeed f;
  sdk::accept_feed_reset(f, 50);
  // Equal content under different sequences. Alternating them, also across batches, gives each
  // update after the first timed one a sequence unlike the last, and the conditional picks a
  // reference, so no snapshot is copied inside the clock.
  const engine::FootprintSnapshot a = footprint(1), b = footprint(2);
  const scene::AcceptanceSettings st{};
  sdk::accept_feed_update(f, a, kBias + 1900, kBias + 1959, 1, st);
  constexpr int kUpdates = 200;
  bench::run_clocked(state, name, kUpdates, bench::thread_seconds, [&] {
    for (int i = 0; i < kUpdates; ++i)
      sdk::accept_feed_update(f, fresh && (i & 1) ? b : a, kBias + 1900, kBias + 1959, 1, st);
  });
  // Guards against timing a feed that produced no rows.
  if (f.rows.empty()) bench::fail_run(state, "the feed compared nothing");
}
void BM_AcceptSteady(benchmark::State& state) {
  accept_frames(state, "accept_steady", false);
}
void BM_AcceptNewSnapshot(benchmark::State& state) {
  accept_frames(state, "accept_new", true);
}
BENCHMARK(BM_AcceptSteady)->Iterations(10);
BENCHMARK(BM_AcceptNewSnapshot)->Iterations(10);

}  // namespace

// In each pair the unchanged case comes first and the changing one second, under the names passed
// to run_clocked.
int main(int argc, char** argv) {
  return bench::bench_main(argc, argv, {{"overlay_steady", "overlay_moving"}, {"accept_steady", "accept_new"}},
                           {"self overlay_steady_vs_moving_price", "self accept_steady_vs_new_snapshot"});
}
