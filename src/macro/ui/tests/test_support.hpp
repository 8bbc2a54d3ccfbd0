#pragma once
// Seams for the Macro tab tests: spawners that run a body at once, keep it for later
// or refuse to start, and a hand-moved monotonic clock.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui::testing {

struct Spawns {
  std::vector<std::string> names;
  std::vector<std::function<void()>> held;
  int failures_left = 0;  // starts refused before the next one works
  bool run_now = true;
};

inline ThreadSpawner spawner(std::shared_ptr<Spawns> s) {
  return [s](const std::string& name, std::function<void()> body) -> std::expected<void, std::string> {
    if (s->failures_left > 0) {
      --s->failures_left;
      return std::unexpected(std::string("Resource temporarily unavailable"));
    }
    s->names.push_back(name);
    if (s->run_now)
      body();
    else
      s->held.push_back(std::move(body));
    return {};
  };
}

struct Clock {
  MonoTime now = MonoTime{} + std::chrono::hours(1);
  void advance_ms(double ms) { now += std::chrono::microseconds(int64_t(ms * 1000)); }
};

inline MacroTabState state_with(std::shared_ptr<Spawns> sp, std::shared_ptr<Clock> clock) {
  MacroTabState s;
  s.spawn = spawner(sp);
  s.mono_now = [clock] { return clock->now; };
  s.wall_now_ns = [] { return int64_t(1'767'225'600) * 1'000'000'000; };  // 2026-01-01
  return s;
}

}  // namespace qx::macro_ui::testing
