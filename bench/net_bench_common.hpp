#pragma once
// Shared pieces of the network benchmarks: seconds per benchmark for the "ratio NAME: X.XX"
// lines (ours over peer in speed: higher is better) and a count of heap allocations made by
// the measuring thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace qx::bench {

inline thread_local bool t_counting = false;
inline thread_local uint64_t t_allocs = 0;

// Counts allocations of the calling thread between start and stop.
struct AllocCount {
  AllocCount() {
    t_allocs = 0;
    t_counting = true;
  }
  uint64_t stop() {
    t_counting = false;
    return t_allocs;
  }
};

struct Tally {
  double items = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? items / seconds : 0; }
};
inline std::map<std::string, Tally>& tallies() {
  static std::map<std::string, Tally> t;
  return t;
}

// Times each iteration of body (which processes items units) and records the rate under name.
template <class Body>
void run_timed(benchmark::State& state, const char* name, double items, Body&& body) {
  Tally t;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    t.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.items += items;
  }
  state.SetItemsProcessed(static_cast<int64_t>(t.items));
  tallies()[name] = t;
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

}  // namespace qx::bench

// Global allocation hooks: count, then defer to malloc. Used by exactly one file per binary.
// (GCC cannot see that these operators pair malloc with free themselves.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#define QX_BENCH_COUNT_ALLOCATIONS                        \
  void* operator new(std::size_t n) {                     \
    if (qx::bench::t_counting) ++qx::bench::t_allocs;     \
    if (void* p = std::malloc(n ? n : 1)) return p;       \
    throw std::bad_alloc();                               \
  }                                                       \
  void* operator new[](std::size_t n) {                   \
    return operator new(n);                               \
  }                                                       \
  void operator delete(void* p) noexcept {                \
    std::free(p);                                         \
  }                                                       \
  void operator delete[](void* p) noexcept {              \
    std::free(p);                                         \
  }                                                       \
  void operator delete(void* p, std::size_t) noexcept {   \
    std::free(p);                                         \
  }                                                       \
  void operator delete[](void* p, std::size_t) noexcept { \
    std::free(p);                                         \
  }
