#pragma once
// Shared pieces of the queue benchmarks: the 64-byte record and a wall-clock
// throughput run per transfer; tallies and ratio lines come from bench_common.hpp.
#include <cstdint>

#include "bench_common.hpp"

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

// Runs one transfer per benchmark iteration and records its throughput.
template <class Transfer>
void run_transfer(benchmark::State& state, const char* name, uint64_t items, Transfer&& transfer) {
  run_clocked(state, name, static_cast<double>(items), steady_seconds, transfer);
}

}  // namespace qx::bench
