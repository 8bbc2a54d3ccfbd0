#pragma once
// The clock that paces a visual run and the waker that interrupts its waits.
// The clock only paces: the run's engine always runs on data time.
#include <atomic>
#include <cstdint>

namespace qx::backtest {

// Wakes the run's thread out of a wait; any thread may fire it.
struct RunWaker {
  std::atomic<uint32_t> notified{0};
  void fire();
};

// Where a clock reads the time and how it sleeps (tests give their own).
struct ClockSource {
  int64_t (*now_ns)(void* ctx) = nullptr;  // monotonic ns, any origin
  // Parks until woken or `ns` passed (coarse); sleeps `ns` (fine).
  void (*park)(void* ctx, RunWaker& waker, int64_t ns) = nullptr;
  void (*sleep)(void* ctx, int64_t ns) = nullptr;
  void* ctx = nullptr;
};

class RunClock {
 public:
  // A clock whose origin is now (the system's monotonic clock unless a source is given).
  explicit RunClock(ClockSource source = {});
  // Nanoseconds since the origin, saturated.
  int64_t now() const;
  // Waits until `deadline` (on this clock's scale): parks while more than
  // 100 ms remain (waking 40 ms early), then sleeps in slices of at most 1 ms.
  // True when the waker ended the wait (its flag is cleared).
  bool wait_until(int64_t deadline, RunWaker& waker) const;

 private:
  ClockSource source_;
  int64_t origin_ = 0;
};

}  // namespace qx::backtest
