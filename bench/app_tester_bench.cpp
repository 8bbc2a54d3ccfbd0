// The tester frame benchmark measures the window's frames against a budget
// of 4,167,000 ns; its own work must not show in what it measures. Its step
// runs every frame (aim: under 1 µs, no allocation once the sample lists
// hold their 10 s), its report once per measurement (aim: a median under 5 ms
// for 2,400 samples a list). Our code only, so no figure line; a run over an aim
// or an allocating step exits non-zero.
#include <algorithm>
#include <random>
#include <vector>

#include "app/tester/tester_bench.hpp"
#include "bench_common.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace qx::app {
namespace {

// A run that is always running, so the step stays in its measuring state.
struct RunningHost final : TesterBenchHost {
  BenchRunStatus run_status() override { return BenchRunStatus::Running; }
  uint64_t blocking_calls() override { return 0; }
  int64_t worst_tester_call_ns() override { return 0; }
  uint64_t journal_lines() override { return 0; }
  int load_pct() override { return -1; }
  void run_at_max_speed() override {}
  void print(const std::string& line, bool to_error) override { (void)line, (void)to_error; }
  void close_window() override {}
};

constexpr size_t kSamples = 2'400;  // 10 s at 240 frames a second

void BM_StepWhileMeasuring(benchmark::State& state) {
  RunningHost host;
  TesterBench b;
  b.state = 2;
  b.deadline = INT64_MAX;
  b.work.reserve(kSamples);
  uint64_t allocs = 0, steps = 0;
  const double t0 = bench::steady_seconds();
  for (auto _ : state) {
    bench::AllocCount count;
    tester_bench_step(b, host, int64_t(steps) * 4'166'667);
    if (b.work.size() < kSamples) b.work.push_back(steps);  // what the frame probes add
    allocs += count.stop();
    ++steps;
  }
  const double ns = (bench::steady_seconds() - t0) * 1e9 / double(std::max<uint64_t>(steps, 1));
  state.counters["ns_per_step"] = ns;
  if (allocs) bench::fail_run(state, "a measuring step allocated");
  if (ns > 1000) bench::fail_run(state, "a step took over 1 µs");
}
BENCHMARK(BM_StepWhileMeasuring)->Iterations(200'000);

void BM_Report(benchmark::State& state) {
  TesterBench b;
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<uint64_t> frame(500'000, 9'000'000);
  for (auto* list : {&b.work, &b.panel_build, &b.panel_upload, &b.chrome})
    for (size_t i = 0; i < kSamples; ++i) list->push_back(frame(rng));
  b.work_4x = bench_summary(b.work);
  b.build_4x = bench_summary(b.panel_build);
  b.upload_4x = bench_summary(b.panel_upload);
  b.strategy = "EMA cross";
  b.venue = "synth";
  b.symbol = "TESTUSD";
  std::vector<double> times;
  for (auto _ : state) {
    const double t0 = bench::steady_seconds();
    std::string line = tester_bench_report(b, 3, 1'000, 10, -1);
    benchmark::DoNotOptimize(line);
    times.push_back(bench::steady_seconds() - t0);
  }
  // The median: a shared machine's worst case says more about the machine.
  std::sort(times.begin(), times.end());
  const double median = times.empty() ? 0 : times[times.size() / 2];
  state.counters["median_ms"] = median * 1e3;
  if (median > 0.005) bench::fail_run(state, "a report took over 5 ms");
}
BENCHMARK(BM_Report)->Iterations(200);

}  // namespace
}  // namespace qx::app

int main(int argc, char** argv) {
  return qx::bench::run_benchmarks(argc, argv);
}
