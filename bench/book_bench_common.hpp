#pragma once
// Shared pieces of the book and bar benchmarks: a throughput tally per
// benchmark, resident memory, and the "ratio NAME: X.XX" lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qx::bookbench {

struct Tally {
  double items = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? items / seconds : 0; }
};
inline std::map<std::string, Tally>& tallies() {
  static std::map<std::string, Tally> t;
  return t;
}

// CPU time of the calling thread: other processes sharing the machine do not count.
inline double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `work` (which processes `items` items) once per iteration and records
// its throughput in thread CPU time.
template <class Work>
void run(benchmark::State& state, const std::string& name, uint64_t items, Work&& work) {
  Tally t;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    work();
    t.seconds += thread_seconds() - t0;
    t.items += static_cast<double>(items);
  }
  state.SetItemsProcessed(static_cast<int64_t>(t.items));
  tallies()[name] = t;
}

// Resident set size of the process in bytes.
inline int64_t resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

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

}  // namespace qx::bookbench
