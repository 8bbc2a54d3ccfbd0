#pragma once
// Seams for the Macro tab tests: spawners that run a body at once, keep it for later
// or refuse to start, and a hand-moved monotonic clock.
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "macro/lake/sample.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui::testing {

// A sample lake written once per test process, kept in a folder of its own (removed
// when the tests end) and copied to `root` (its parent made if missing) for each test
// that reads one: the writer syncs every file it writes, which is most of a test's time
// when each test writes its own. `sessions` 0 is the lake of macro_sample_lake_write,
// else that many sessions of macro_sample_risk_lake_write. The writer's own result.
inline std::expected<macro::SampleLake, std::string> sample_lake_copy(const std::string& root, uint64_t seed,
                                                                      int sessions = 0) {
  namespace fs = std::filesystem;
  struct Made {
    std::map<std::tuple<uint64_t, int>, std::pair<fs::path, macro::SampleLake>> lakes;
    ~Made() {
      std::error_code ec;
      for (const auto& [key, made] : lakes) {
        fs::remove_all(made.first, ec);
      }
    }
  };
  static Made made;
  auto at = made.lakes.find({seed, sessions});
  if (at == made.lakes.end()) {
    const fs::path folder = fs::temp_directory_path() / ("qx_macro_ui_lake_" + std::to_string(seed) + "_" +
                                                         std::to_string(sessions) + "_" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(folder, ec);
    auto w = sessions == 0 ? macro::macro_sample_lake_write(folder.string(), seed)
                           : macro::macro_sample_risk_lake_write(folder.string(), seed, sessions);
    if (!w) {
      fs::remove_all(folder, ec);
      return std::unexpected(w.error());
    }
    at = made.lakes.emplace(std::make_tuple(seed, sessions), std::make_pair(folder, std::move(*w))).first;
  }
  std::error_code ec;
  fs::create_directories(fs::path(root).parent_path(), ec);
  fs::copy(at->second.first, root, fs::copy_options::recursive, ec);
  if (ec) return std::unexpected(root + ": " + ec.message());
  return at->second.second;
}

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
