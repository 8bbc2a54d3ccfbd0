#pragma once
// Pieces every side-by-side benchmark shares: a throughput tally per benchmark, the two
// clocks a run can be timed with, the benchmark main that ends with one
// "ratio NAME: X.XX" line per pair (ours over peer in speed: higher is better), and a
// count of heap allocations made by the measuring thread.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace qx::bench {

// Items processed and seconds spent, summed over every iteration of a benchmark.
struct Tally {
  double items = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? items / seconds : 0; }
};
inline std::map<std::string, Tally>& tallies() {
  static std::map<std::string, Tally> t;
  return t;
}

// Wall time on the steady clock, in seconds.
inline double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread: other processes sharing the machine do not count.
inline double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `body` (which processes `items` items) once per iteration, times each call with
// `clock` (a function returning seconds) and records the throughput under `name`.
template <class Clock, class Body>
void run_clocked(benchmark::State& state, const std::string& name, double items, Clock&& clock, Body&& body) {
  Tally t;
  for (auto _ : state) {
    const double t0 = clock();
    body();
    t.seconds += clock() - t0;
    t.items += items;
  }
  state.SetItemsProcessed(static_cast<int64_t>(t.items));
  tallies()[name] = t;
}

// Prints ours-over-peer for each pair whose both sides ran.
inline void print_ratios(const std::vector<std::pair<std::string, std::string>>& pairs,
                         const std::vector<std::string>& labels) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Tally& ours = tallies()[pairs[i].first];
    const Tally& peer = tallies()[pairs[i].second];
    if (ours.rate() > 0 && peer.rate() > 0)
      std::printf("ratio %s: %.2f\n", labels[i].c_str(), ours.rate() / peer.rate());
  }
}

// Benchmark main: runs everything, then prints the ratio lines.
inline int bench_main(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs,
                      const std::vector<std::string>& labels) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios(pairs, labels);
  return 0;
}

inline thread_local bool t_counting = false;
inline thread_local uint64_t t_allocs = 0;

// Counts allocations of the calling thread between construction and stop(). Needs
// QX_BENCH_COUNT_ALLOCATIONS in exactly one file of the binary.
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

}  // namespace qx::bench

// Global allocation hooks: count, then defer to malloc. Used by exactly one file per binary.
// (GCC cannot see that these operators pair malloc with free themselves.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#define QX_BENCH_COUNT_ALLOCATIONS                                                               \
  void* operator new(std::size_t n) {                                                            \
    if (qx::bench::t_counting) ++qx::bench::t_allocs;                                            \
    if (void* p = std::malloc(n ? n : 1)) return p;                                              \
    throw std::bad_alloc();                                                                      \
  }                                                                                              \
  void* operator new[](std::size_t n) {                                                          \
    return operator new(n);                                                                      \
  }                                                                                              \
  void* operator new(std::size_t n, std::align_val_t a) {                                        \
    if (qx::bench::t_counting) ++qx::bench::t_allocs;                                            \
    void* p = nullptr;                                                                           \
    if (posix_memalign(&p, static_cast<std::size_t>(a), n ? n : 1) != 0) throw std::bad_alloc(); \
    return p;                                                                                    \
  }                                                                                              \
  void* operator new[](std::size_t n, std::align_val_t a) {                                      \
    return operator new(n, a);                                                                   \
  }                                                                                              \
  void operator delete(void* p) noexcept {                                                       \
    std::free(p);                                                                                \
  }                                                                                              \
  void operator delete[](void* p) noexcept {                                                     \
    std::free(p);                                                                                \
  }                                                                                              \
  void operator delete(void* p, std::size_t) noexcept {                                          \
    std::free(p);                                                                                \
  }                                                                                              \
  void operator delete[](void* p, std::size_t) noexcept {                                        \
    std::free(p);                                                                                \
  }                                                                                              \
  void operator delete(void* p, std::align_val_t) noexcept {                                     \
    std::free(p);                                                                                \
  }                                                                                              \
  void operator delete[](void* p, std::align_val_t) noexcept {                                   \
    std::free(p);                                                                                \
  }                                                                                              \
  void operator delete(void* p, std::size_t, std::align_val_t) noexcept {                        \
    std::free(p);                                                                                \
  }                                                                                              \
  void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {                      \
    std::free(p);                                                                                \
  }
