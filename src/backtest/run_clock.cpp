/*
 * Paces a run on a monotonic clock: a wait loops over the waker's flag and the deadline, parking
 * on the flag while far off, sleeping briefly when near.
 */
#include "backtest/run_clock.hpp"

#include <time.h>

#include <algorithm>
#include <limits>

#include "platform/futex.hpp"

namespace qx::backtest {

namespace {

constexpr int64_t kCoarseAbove = 100'000'000;
constexpr int64_t kCoarseMargin = 40'000'000;
constexpr int64_t kFineSlice = 1'000'000;

int64_t system_now(void*) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
void system_park(void*, RunWaker& waker, int64_t ns) {
  // Returns at once if the flag is already 1, so a fire just before parking is not lost.
  platform::futex_wait(&waker.notified, 0, uint64_t(ns));
}
void system_sleep(void*, int64_t ns) {
  timespec ts{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

}  // namespace

void RunWaker::fire() {
  // Set before the wake, or a woken thread could read 0 and park again.
  notified.store(1, std::memory_order_release);
  platform::futex_wake_all(&notified);
}

RunClock::RunClock(ClockSource source) : source_(source) {
  if (!source_.now_ns) source_.now_ns = system_now;
  if (!source_.park) source_.park = system_park;
  if (!source_.sleep) source_.sleep = system_sleep;
  origin_ = source_.now_ns(source_.ctx);
}

int64_t RunClock::now() const {
  // Two int64 readings can differ by more than int64 holds.
  const __int128 d = __int128(source_.now_ns(source_.ctx)) - origin_;
  return d > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : int64_t(d);
}

bool RunClock::wait_until(int64_t deadline, RunWaker& waker) const {
  for (;;) {
    // Tested before the deadline, so a pending wake wins even when time is up.
    if (waker.notified.exchange(0, std::memory_order_acq_rel) != 0) return true;
    const int64_t now = this->now();
    if (now >= deadline) return false;
    const int64_t remaining = deadline - now;
    // With 250 ms left it parks for 210; a fire during a fine sleep is seen on the next pass.
    if (remaining > kCoarseAbove)
      source_.park(source_.ctx, waker, remaining - kCoarseMargin);
    else
      source_.sleep(source_.ctx, std::min(remaining, kFineSlice));
  }
}

}  // namespace qx::backtest
