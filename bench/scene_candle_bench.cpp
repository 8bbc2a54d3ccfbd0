// Candle chart scene: the full build of 2,000 bars (new data every frame) against the
// cheap update of a frame whose data did not change, and the tester overlay reading a
// journal of 200,000 records. Both sides are our own code: the figure prints as "self".
#include <random>

#include "bench_common.hpp"
#include "scene/candle/candle_chart.hpp"
#include "scene/candle/tester.hpp"

namespace qx::scenebench {
namespace {

std::vector<scene::CandleBar> make_bars(size_t n) {
  std::mt19937_64 rng(1);
  std::vector<scene::CandleBar> out(n);
  int64_t price = 100'000;
  for (size_t i = 0; i < n; ++i) {
    auto& b = out[i];
    b.index = i;
    b.open_ns = 1'700'000'000'000'000'000 + static_cast<int64_t>(i) * 60'000'000'000;
    b.end_ns = b.open_ns + 60'000'000'000;
    b.open = price;
    price += static_cast<int64_t>(rng() % 201) - 100;
    b.close = price;
    b.high = std::max(b.open, b.close) + static_cast<int64_t>(rng() % 50);
    b.low = std::min(b.open, b.close) - static_cast<int64_t>(rng() % 50);
    b.trades = 10;
  }
  return out;
}

struct Chart {
  std::vector<scene::CandleBar> bars = make_bars(2000);
  scene::CandleChartState st;
  scene::PanelScene scene;
  scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  core::Instrument inst;
  scene::CandleChartInput in;
  Chart() {
    st.width = 1600;
    st.height = 900;
    st.view.spacing = 0.8;  // every bar on screen
    st.view.min_spacing = 0.5;
    inst.price_exp = 2;
    in.status = scene::kCandleReady;
    in.bars = bars;
    in.last_price = bars.back().close;
    in.clock_speed = 0;
    scene::candle_chart_scene(st, in, inst, style, 0, scene);
  }
};

void BM_CandleFull(benchmark::State& state) {
  Chart c;
  int64_t frame = 0;
  bench::run_clocked(state, "candle_full", 1, bench::thread_seconds, [&] {
    c.in.identity[0] = ++frame;  // new data: a full build
    c.bars.back().close += frame % 2 ? 1 : -1;
    scene::candle_chart_scene(c.st, c.in, c.inst, c.style, 0, c.scene);
    benchmark::DoNotOptimize(c.scene.quads.data());
  });
  if (c.st.candle_count == 0) bench::fail_run(state, "no candles drawn");
}

void BM_CandleCheap(benchmark::State& state) {
  Chart c;
  bench::run_clocked(state, "candle_cheap", 1, bench::thread_seconds, [&] {
    scene::candle_chart_scene(c.st, c.in, c.inst, c.style, 0, c.scene);
    benchmark::DoNotOptimize(c.scene.quads.data());
  });
}

void BM_TesterIngest(benchmark::State& state) {
  auto j = std::make_shared<scene::JournalSnapshot>();
  std::mt19937_64 rng(2);
  constexpr size_t kRecords = 200'000;
  for (size_t i = 0; i < kRecords; ++i) {
    const uint8_t kind = i % 3 == 0 ? 9 : i % 3 == 1 ? 2 : 6;
    j->records.push_back(scene::journal_record_make(static_cast<int64_t>(i), kind, static_cast<int64_t>(i % 500 + 1),
                                                    10'000 + static_cast<int64_t>(rng() % 100), 1 + rng() % 5,
                                                    static_cast<uint8_t>(1 + rng() % 2)));
  }
  auto ov = scene::tester_overlay_new();
  core::Instrument inst;
  bench::run_clocked(state, "tester_ingest", kRecords, bench::thread_seconds, [&] {
    scene::tester_overlay_set_source(*ov, j, inst);
    scene::tester_overlay_read(*ov, INT64_MAX);
    benchmark::DoNotOptimize(ov->position);
  });
  if (ov->read_count != kRecords) bench::fail_run(state, "not every record was read");
}

BENCHMARK(BM_CandleFull)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_CandleCheap)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_TesterIngest)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qx::scenebench

int main(int argc, char** argv) {
  return qx::bench::bench_main(argc, argv, {{"candle_cheap", "candle_full"}},
                               {"self candle_cheap_update_vs_full_build"});
}
