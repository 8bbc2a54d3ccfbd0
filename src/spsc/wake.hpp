#pragma once
// WakeSignal: how a writer wakes the one thread that sleeps while its inputs are
// empty. Notifying costs one atomic exchange unless the waiter is asleep; a
// notification that finds nobody waiting stays pending for the next wait, and
// several pending notifications count as one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "spsc/detail/memory.hpp"

namespace qx::spsc {

class WakeSignal {
 public:
  // States of the signal word.
  static constexpr uint32_t kIdle = 0;
  static constexpr uint32_t kNotified = 1;
  static constexpr uint32_t kSleeping = 2;

  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // A new signal in the idle state, shared between its writers and its waiter.
  static std::shared_ptr<WakeSignal> create() { return std::make_shared<WakeSignal>(); }

  // Marks the signal notified and wakes the waiter if it is asleep. Any thread.
  void notify();

  // Waits for a notification: spins `spins` spin-wait hints, then sleeps until
  // notified or until `timeout` has passed (a timeout too large for the clock
  // waits without a deadline). True when a notification was consumed, false on
  // time-out. Only one thread waits on a signal.
  bool signal_wait(uint32_t spins, std::chrono::nanoseconds timeout);

  // Wakes the waiter asleep on this signal. `notify` calls it only when it
  // swapped out the sleeping state; any thread may call it.
  void signal_notify_waiter();

  // The raw state word (kIdle, kNotified or kSleeping), for statistics and tests.
  uint32_t state() const { return state_.load(std::memory_order_acquire); }

 private:
  bool try_consume();

  alignas(detail::kSharedIndexAlign) std::atomic<uint32_t> state_{kIdle};
};

static_assert(sizeof(WakeSignal) == detail::kSharedIndexAlign, "the signal word sits alone in its block");

}  // namespace qx::spsc
