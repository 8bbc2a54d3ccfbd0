// The fixed cost of every frame outside the panels: the frame-start counters,
// the 17 phase marks and the frame end (aim: p99 at most 300 µs); and the
// repaint bell from a data wake-up to its repaint request (aim: p99 at most
// 1 ms). Each prints its percentiles; a run over the aim exits non-zero.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "app/start/clock.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/workers.hpp"
#include "spsc/wake.hpp"

namespace {

using namespace qx::app;

std::vector<int64_t> g_frame_ns, g_bell_ns;

void BM_FrameSkeleton(benchmark::State& state) {
  FrameTiming t;
  for (auto _ : state) {
    const int64_t t0 = clock_mono_ns();
    frame_start(t, clock_now_ns(), read_process_counters());
    for (const char* label : kPhaseLabels) mark_phase(t, label, clock_now_ns());
    auto line = frame_end(t, clock_now_ns(), clock_now_ns(), read_process_counters(), {0, 0, 0});
    benchmark::DoNotOptimize(line);
    g_frame_ns.push_back(clock_mono_ns() - t0);
  }
}
BENCHMARK(BM_FrameSkeleton)->Iterations(20000);

// Counts repaint requests; the bell calls it from its own thread.
class CountingToolkit final : public BellToolkit {
 public:
  bool minimized() const override { return false; }
  void request_repaint() override { requests.fetch_add(1, std::memory_order_release); }
  std::atomic<uint64_t> requests{0};
};

void BM_BellWakeToRepaint(benchmark::State& state) {
  set_performance_mode(0);  // no minimum interval between data repaints
  auto wake = qx::spsc::WakeSignal::create();
  auto pacing = std::make_shared<PresentPacing>();
  auto tk = std::make_shared<CountingToolkit>();
  RepaintBell bell(wake, pacing, tk);
  for (auto _ : state) {
    const uint64_t before = tk->requests.load(std::memory_order_acquire);
    const int64_t t0 = clock_mono_ns();
    wake->notify();
    while (tk->requests.load(std::memory_order_acquire) == before) {
    }
    g_bell_ns.push_back(clock_mono_ns() - t0);
  }
  bell.stop();
}
BENCHMARK(BM_BellWakeToRepaint)->Iterations(2000);

int64_t pct(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const int64_t frame_p99 = pct(g_frame_ns, 0.99), bell_p99 = pct(g_bell_ns, 0.99);
  std::printf("frame skeleton: p50 %.1f us, p99 %.1f us (aim 300 us)\n", pct(g_frame_ns, 0.5) / 1e3, frame_p99 / 1e3);
  std::printf("bell wake to repaint: p50 %.1f us, p99 %.1f us (aim 1000 us)\n", pct(g_bell_ns, 0.5) / 1e3,
              bell_p99 / 1e3);
  return frame_p99 <= 300'000 && bell_p99 <= 1'000'000 ? 0 : 1;
}
