#pragma once
// Shared pieces of the store benchmarks: a scratch folder next to the build and the
// "ratio NAME: X.XX" lines printed after the runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace qx::bench {

// Scratch folder on the same file system for ours and the peer (QX_BENCH_DIR or /tmp).
inline std::filesystem::path store_bench_dir(const char* name) {
  const char* base = std::getenv("QX_BENCH_DIR");
  auto p = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

// Best (highest) rate seen per name, in units per second.
inline std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

inline void record_rate(const std::string& name, double per_second) {
  double& r = rates()[name];
  if (per_second > r) r = per_second;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline int run_and_print(int argc, char** argv,
                         std::initializer_list<std::pair<const char*, std::pair<const char*, const char*>>> ratios) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& [name, pair] : ratios) {
    double ours = rates()[pair.first], peer = rates()[pair.second];
    std::printf("ratio %s: %.2f\n", name, peer > 0 ? ours / peer : 0.0);
  }
  return 0;
}

}  // namespace qx::bench
