#pragma once
// Shared pieces of the network benchmarks: wall-clock timing per benchmark for the
// "ratio NAME: X.XX" lines and the allocation count of the measuring thread
// (QX_BENCH_COUNT_ALLOCATIONS, AllocCount), all from bench_common.hpp.
#include "bench_common.hpp"

namespace qx::bench {

// Times each iteration of body (which processes items units) and records the rate under name.
template <class Body>
void run_timed(benchmark::State& state, const char* name, double items, Body&& body) {
  run_clocked(state, name, items, steady_seconds, body);
}

}  // namespace qx::bench
