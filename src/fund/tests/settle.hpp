#pragma once
// Waiting for a hub on a held clock to finish what fell due, so that a test moves the clock
// on only once the fetches have kept up, however slow the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fund/hub.hpp"

namespace qx::fund::test {

// A hub on a held clock and what the test knows of its schedule: the clock's time at the
// start, how many sources and fetch workers it runs, and the sources switched on (due at
// once).
struct HeldHub {
  FundEventView& view;
  ManualClock& clock;
  std::vector<int64_t> first_due;
  std::set<uint8_t> switched_on;
  int64_t start_ns = 0;
  int workers = 2;
  HeldHub(FundEventView& v, ManualClock& c, int64_t start, size_t sources, int fetch_workers, std::set<uint8_t> on = {})
      : view(v),
        clock(c),
        first_due(fund_first_due_times(start, sources)),
        switched_on(std::move(on)),
        start_ns(start),
        workers(fetch_workers) {}
};

// True once nothing more can happen before the clock moves: every source that is on has
// run and been given a later time, but for those whose requests wait on the clock for
// their host's budget, and those queued while every fetch worker so waits. A source not
// run yet is due when the scheduler first placed it, or at once when switched on.
inline bool hub_settled(HeldHub& h) {
  const int64_t now = h.clock.now_ns();
  const std::vector<SourceStatus>& sources = h.view.sources();
  if (sources.size() != h.first_due.size()) return false;  // no statuses published yet
  int due = 0;
  for (size_t k = 0; k < sources.size(); ++k) {
    if (!sources[k].on) continue;
    int64_t next = sources[k].next_fetch_ns;
    if (next == 0) next = h.switched_on.contains(sources[k].id) ? h.start_ns : h.first_due[k];
    if (next <= now) ++due;
  }
  // A sleeper whose time has come counts only once it runs again.
  if (h.clock.overdue_sleepers() > 0) return false;
  const int sleepers = h.clock.sleepers();
  return due <= sleepers || sleepers >= h.workers;
}

// The sources counted as due, for a hung run's message.
inline std::string hub_due_text(HeldHub& h) {
  const int64_t now = h.clock.now_ns();
  std::string out = "sleepers " + std::to_string(h.clock.sleepers()) + "; due:";
  const std::vector<SourceStatus>& sources = h.view.sources();
  for (size_t k = 0; k < sources.size() && k < h.first_due.size(); ++k) {
    if (!sources[k].on) continue;
    int64_t next = sources[k].next_fetch_ns;
    if (next == 0) next = h.switched_on.contains(sources[k].id) ? h.start_ns : h.first_due[k];
    if (next <= now)
      out += " " + std::to_string(sources[k].id) + " (next " + std::to_string(sources[k].next_fetch_ns) + ", " +
             std::string(sources[k].error()) + ")";
  }
  return out;
}

// True once the scheduler has placed every source from the start time: a source switched
// on has run, or a fetch waits on the clock. Until then the clock must not move, or the
// first due times would follow a later start.
inline bool hub_placed(HeldHub& h) {
  if (h.clock.sleepers() > 0) return true;
  for (const SourceStatus& s : h.view.sources())
    if (h.switched_on.contains(s.id) && s.next_fetch_ns != 0) return true;
  return false;
}

// Waits in real time for `done`; the bound only ends a hung run.
template <class F>
[[nodiscard]] bool wait_hub(F&& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

[[nodiscard]] inline bool wait_settled(HeldHub& h) {
  return wait_hub([&] { return hub_settled(h); });
}

// For the start: placed, then settled at the start time.
[[nodiscard]] inline bool wait_started(HeldHub& h) {
  return wait_hub([&] { return hub_placed(h); }) && wait_settled(h);
}

}  // namespace qx::fund::test
