#pragma once
// Shared pieces of the book and bar benchmarks: throughput in thread CPU time and
// resident memory; tallies and the "ratio NAME: X.XX" lines come from bench_common.hpp.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench_common.hpp"

namespace qx::bookbench {

using qx::bench::bench_main;
using qx::bench::tallies;
using qx::bench::Tally;
using qx::bench::thread_seconds;

// Runs `work` (which processes `items` items) once per iteration and records
// its throughput in thread CPU time.
template <class Work>
void run(benchmark::State& state, const std::string& name, uint64_t items, Work&& work) {
  qx::bench::run_clocked(state, name, static_cast<double>(items), thread_seconds, work);
}

// Like run, but each iteration first builds its object with `make` outside the
// timed span (empty books and series with their up-front reservations), then
// times `work(object)`; the object is destroyed after the timed span. Both
// sides of a pair go through here so neither pays its setup in the timing.
template <class Make, class Work>
void run_prepared(benchmark::State& state, const std::string& name, uint64_t items, Make&& make, Work&& work) {
  Tally t;
  for (auto _ : state) {
    auto object = make();
    const double t0 = thread_seconds();
    work(object);
    t.seconds += thread_seconds() - t0;
    t.items += static_cast<double>(items);
  }
  state.SetItemsProcessed(static_cast<int64_t>(t.items));
  tallies()[name] = t;
}

using qx::bench::resident_bytes;

}  // namespace qx::bookbench
