/*
 * Serves wall time by adding monotonic progress to an anchor taken once, so a later change of the
 * system clock doesn't move the result.
 */
#include "app/start/clock.hpp"

#include <atomic>
#include <ctime>
#include <mutex>

namespace qx::app {
namespace {

int64_t read(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Anchor {
  std::atomic<int64_t> wall{0};
  std::atomic<int64_t> mono{0};
};

Anchor& anchor() {
  static Anchor a;
  static std::once_flag once;
  std::call_once(once, [] {
    a.mono.store(read(CLOCK_MONOTONIC));
    a.wall.store(read(CLOCK_REALTIME));
  });
  return a;
}

}  // namespace

int64_t clock_mono_ns() {
  return read(CLOCK_MONOTONIC);
}

int64_t clock_now_ns() {
  Anchor& a = anchor();
  // With an anchor of wall 1000 and mono 200, a monotonic reading of 250 gives 1050.
  return a.wall.load(std::memory_order_relaxed) + (read(CLOCK_MONOTONIC) - a.mono.load(std::memory_order_relaxed));
}

void clock_set_test_anchor(int64_t wall_ns) {
  Anchor& a = anchor();
  a.mono.store(read(CLOCK_MONOTONIC));
  a.wall.store(wall_ns);
}

}  // namespace qx::app
