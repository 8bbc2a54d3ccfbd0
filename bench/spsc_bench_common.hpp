#pragma once
// Shared pieces of the queue benchmarks: the 64-byte record, a throughput
// tally per benchmark, and the "ratio NAME: X.XX" lines printed after the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qx::bench {

// Shaped like a market event: 64 bytes, 8-byte aligned.
struct Event64 {
  uint64_t seq;
  uint64_t words[7];
};
static_assert(sizeof(Event64) == 64);

inline Event64 make_ev(uint64_t i) {
  Event64 e{};
  e.seq = i;
  for (int k = 0; k < 7; ++k) e.words[k] = i * 31 + k;
  return e;
}

// Items moved and seconds spent, summed over every iteration of a benchmark.
struct Tally {
  double items = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? items / seconds : 0; }
};
inline std::map<std::string, Tally>& tallies() {
  static std::map<std::string, Tally> t;
  return t;
}

// Runs one transfer per benchmark iteration and records its throughput.
template <class Transfer>
void run_transfer(benchmark::State& state, const char* name, uint64_t items, Transfer&& transfer) {
  Tally t;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    transfer();
    t.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.items += static_cast<double>(items);
  }
  state.SetItemsProcessed(static_cast<int64_t>(t.items));
  tallies()[name] = t;
}

// Benchmark main: runs everything, then prints ours-over-peer per pair.
inline int bench_main(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs,
                      const std::vector<std::string>& labels) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Tally& ours = tallies()[pairs[i].first];
    const Tally& peer = tallies()[pairs[i].second];
    if (ours.rate() > 0 && peer.rate() > 0)
      std::printf("ratio %s: %.2f\n", labels[i].c_str(), ours.rate() / peer.rate());
  }
  return 0;
}

}  // namespace qx::bench
