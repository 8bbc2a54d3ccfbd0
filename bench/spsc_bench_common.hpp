#pragma once
// Shared pieces of the queue benchmarks: the 64-byte record, thread pinning and a
// wall-clock throughput run per transfer; tallies and figure lines come from
// bench_common.hpp (medians of several runs with their spread).
#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <vector>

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

// Cores this process may run on, in order.
inline std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// Pins the calling thread to the k-th allowed core (round robin when there are fewer):
// thread placement is the largest source of run-to-run change in hand-over benchmarks.
inline void pin_to_slot(size_t k) {
  static const std::vector<int> cpus = allowed_cpus();
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpus[k % cpus.size()], &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Restores the calling thread's affinity when the run ends.
struct PinnedMain {
  cpu_set_t saved;
  PinnedMain() {
    CPU_ZERO(&saved);
    pthread_getaffinity_np(pthread_self(), sizeof saved, &saved);
    pin_to_slot(0);
  }
  ~PinnedMain() { pthread_setaffinity_np(pthread_self(), sizeof saved, &saved); }
};

// Runs one transfer per benchmark iteration and records its throughput. The calling
// thread runs on the first allowed core; the transfer pins its own threads to the
// next ones (pin_to_slot(1), pin_to_slot(2), ...).
template <class Transfer>
void run_transfer(benchmark::State& state, const char* name, uint64_t items, Transfer&& transfer) {
  PinnedMain pinned;
  run_clocked(state, name, static_cast<double>(items), steady_seconds, transfer);
}

}  // namespace qx::bench
