#include "spsc/wake.hpp"

#include <limits>

#include "platform/futex.hpp"
#include "platform/thread.hpp"

namespace qx::spsc {

// The sleeping waiter parks on the state word itself (a futex), so the word
// doubles as the registration: a notifier that swaps out kSleeping knows there
// is a sleeper to wake, and a sleeper whose word is no longer kSleeping returns
// from the kernel at once. No notification can fall between the two.

void WakeSignal::notify() {
  if (state_.exchange(kNotified, std::memory_order_seq_cst) == kSleeping) signal_notify_waiter();
}

void WakeSignal::signal_notify_waiter() {
  platform::futex_wake_all(&state_);
}

bool WakeSignal::try_consume() {
  uint32_t expected = kNotified;
  return state_.load(std::memory_order_seq_cst) == kNotified &&
         state_.compare_exchange_strong(expected, kIdle, std::memory_order_seq_cst);
}

bool WakeSignal::signal_wait(uint32_t spins, std::chrono::nanoseconds timeout) {
  if (try_consume()) return true;
  for (uint32_t i = 0; i < spins; ++i) {
    platform::spin_hint();
    if (try_consume()) return true;
  }

  using Clock = std::chrono::steady_clock;
  if (timeout.count() < 0) timeout = std::chrono::nanoseconds{0};
  const auto now = Clock::now();
  const bool has_deadline = timeout <= Clock::time_point::max() - now;  // overflow: no deadline
  const auto deadline = has_deadline ? now + std::chrono::duration_cast<Clock::duration>(timeout) : now;

  uint32_t expected = kIdle;
  if (!state_.compare_exchange_strong(expected, kSleeping, std::memory_order_seq_cst)) {
    // A notification arrived since the spins.
    state_.store(kIdle, std::memory_order_seq_cst);
    return true;
  }

  if (!has_deadline) {
    while (state_.load(std::memory_order_seq_cst) != kNotified) {
      platform::futex_wait(&state_, kSleeping, std::numeric_limits<uint64_t>::max());
    }
    state_.store(kIdle, std::memory_order_seq_cst);
    return true;
  }

  for (;;) {
    const auto t = Clock::now();
    if (t >= deadline) {
      expected = kSleeping;
      if (state_.compare_exchange_strong(expected, kIdle, std::memory_order_seq_cst)) return false;
      // The notification raced in with the deadline: it is ours.
      state_.store(kIdle, std::memory_order_seq_cst);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - t).count();
    platform::futex_wait(&state_, kSleeping, static_cast<uint64_t>(left));
    if (state_.load(std::memory_order_seq_cst) == kNotified) {
      state_.store(kIdle, std::memory_order_seq_cst);
      return true;
    }
  }
}

}  // namespace qx::spsc
