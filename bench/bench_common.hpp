#pragma once
// Pieces every side-by-side benchmark shares: a throughput tally per benchmark, the two
// clocks a run can be timed with, the benchmark main that ends with one
// "ratio|bound|self NAME: X.XX" line per pair (ours over the other in speed: higher is
// better) unless a run failed, and a count of heap allocations made by the measuring
// thread.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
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

// Resident set size of the process in bytes.
inline int64_t resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// CPU time of the calling thread: other processes sharing the machine do not count.
inline double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The rate of every single iteration, per benchmark name (items per second).
inline std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}

// Runs `body` (which processes `items` items) once per iteration, times each call with
// `clock` (a function returning seconds) and records the throughput under `name`.
template <class Clock, class Body>
void run_clocked(benchmark::State& state, const std::string& name, double items, Clock&& clock, Body&& body) {
  Tally t;
  std::vector<double>& runs = samples()[name];
  runs.clear();
  for (auto _ : state) {
    const double t0 = clock();
    body();
    const double dt = clock() - t0;
    t.seconds += dt;
    t.items += items;
    if (dt > 0) runs.push_back(items / dt);
  }
  state.SetItemsProcessed(static_cast<int64_t>(t.items));
  tallies()[name] = t;
}

// Median and relative spread ((largest - smallest) / median) of a benchmark's runs.
struct Spread {
  double median = 0;
  double spread = 0;
  size_t runs = 0;
};
inline Spread spread_of(std::vector<double> v) {
  Spread s;
  s.runs = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.spread = s.median > 0 ? (v.back() - v.front()) / s.median : 0;
  return s;
}

// Set by any run that failed (wrong result, lost data, an error): the benchmark then
// prints no figure at all and exits non-zero.
inline bool& run_failed() {
  static bool failed = false;
  return failed;
}
inline void fail_run(benchmark::State& state, const char* why) {
  run_failed() = true;
  state.SkipWithError(why);
}

// The kind of a figure line: "ratio" (a real peer doing the same work, peer time over
// ours), "bound" (a fraction of a physical bound such as memcpy or a raw write) or
// "self" (our code against our code). A label may start with "bound " or "self ";
// any other label is a peer ratio.
inline std::pair<const char*, std::string> figure_kind(const std::string& label) {
  if (label.rfind("bound ", 0) == 0) return {"bound", label.substr(6)};
  if (label.rfind("self ", 0) == 0) return {"self", label.substr(5)};
  return {"ratio", label};
}

// Prints ours-over-other for each pair whose both sides ran, as "KIND NAME: X.XX".
inline void print_ratios(const std::vector<std::pair<std::string, std::string>>& pairs,
                         const std::vector<std::string>& labels) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Tally& ours = tallies()[pairs[i].first];
    const Tally& peer = tallies()[pairs[i].second];
    const auto [kind, name] = figure_kind(labels[i]);
    if (ours.rate() > 0 && peer.rate() > 0) std::printf("%s %s: %.2f\n", kind, name.c_str(), ours.rate() / peer.rate());
  }
}

// For runs that move 2x from run to run (threads handing data across cores): the
// ratio of the two medians, each over at least five runs, with each side's spread.
inline void print_median_ratios(const std::vector<std::pair<std::string, std::string>>& pairs,
                                const std::vector<std::string>& labels) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Spread ours = spread_of(samples()[pairs[i].first]);
    const Spread peer = spread_of(samples()[pairs[i].second]);
    const auto [kind, name] = figure_kind(labels[i]);
    if (ours.median > 0 && peer.median > 0 && ours.runs >= 5 && peer.runs >= 5)
      std::printf("%s %s: %.2f (medians of %zu and %zu runs; spread ours %.0f%%, %s %.0f%%)\n", kind, name.c_str(),
                  ours.median / peer.median, ours.runs, peer.runs, 100 * ours.spread, pairs[i].second.c_str(),
                  100 * peer.spread);
  }
}

// Benchmark main: runs everything, then prints the figure lines, or nothing and a
// non-zero status when a run failed.
// Runs every benchmark; non-zero (and a message) when the arguments were wrong or a
// run failed, in which case no figure may be printed.
inline int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (run_failed()) {
    std::fprintf(stderr, "a run failed: no figures\n");
    return 1;
  }
  return 0;
}

inline int bench_main(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs,
                      const std::vector<std::string>& labels) {
  if (int rc = run_benchmarks(argc, argv)) return rc;
  print_ratios(pairs, labels);
  return 0;
}

// The same for cross-thread benchmarks: median ratios with their spread.
inline int bench_main_medians(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs,
                              const std::vector<std::string>& labels) {
  if (int rc = run_benchmarks(argc, argv)) return rc;
  print_median_ratios(pairs, labels);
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
