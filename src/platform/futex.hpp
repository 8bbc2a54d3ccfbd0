#pragma once
// Waiting on a 32-bit word's address (the futex), the Linux form of
// WaitOnAddress / WakeByAddress.
#include <atomic>
#include <cstdint>

namespace qx::platform {

// Sleeps while *word == expected, at most timeout_ns (UINT64_MAX: no limit).
// Returns false on time-out, true when woken or when the value already differed.
// Spurious wake-ups are possible: callers re-check their condition.
bool futex_wait(const std::atomic<uint32_t>* word, uint32_t expected, uint64_t timeout_ns);

// Wakes one or all threads sleeping on word.
void futex_wake_one(const std::atomic<uint32_t>* word);
void futex_wake_all(const std::atomic<uint32_t>* word);

}  // namespace qx::platform
