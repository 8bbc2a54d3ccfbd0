#pragma once
// Shared pieces of the store benchmarks: a scratch folder next to the build and the
// figure lines printed after the runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench_common.hpp"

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

// Runs everything and prints one "KIND NAME: X.XX" line per pair (see figure_kind), or
// nothing and a non-zero status when a run failed.
inline int run_and_print(int argc, char** argv,
                         std::initializer_list<std::pair<const char*, std::pair<const char*, const char*>>> ratios) {
  if (int rc = run_benchmarks(argc, argv)) return rc;
  for (auto& [label, pair] : ratios) {
    const double ours = rates()[pair.first], peer = rates()[pair.second];
    const auto [kind, name] = figure_kind(label);
    if (ours > 0 && peer > 0) std::printf("%s %s: %.2f\n", kind, name.c_str(), ours / peer);
  }
  return 0;
}

}  // namespace qx::bench
