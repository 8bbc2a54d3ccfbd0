/*
 * Puts a thread to sleep on a 32-bit word and wakes it through the raw futex system call, whose
 * errno decides what the wait reports.
 */
#include "platform/futex.hpp"

#include <climits>
#include <ctime>
#include <cerrno>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qx::platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word must be a plain 32-bit word");

namespace {
// The private flag keys the wait to this process, so a word in memory shared with another process
// would not be woken from there.
long futex(const std::atomic<uint32_t>* word, int op, uint32_t val, const timespec* ts) {
  return syscall(SYS_futex, reinterpret_cast<const uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, val, ts, nullptr, 0);
}
}  // namespace

bool futex_wait(const std::atomic<uint32_t>* word, uint32_t expected, uint64_t timeout_ns) {
  timespec ts{};
  const timespec* tsp = nullptr;
  // FUTEX_WAIT takes a relative time: 1'500'000'000 splits into 1 s and 500'000'000 ns. A null
  // pointer waits without limit.
  if (timeout_ns != UINT64_MAX) {
    ts.tv_sec = static_cast<time_t>(timeout_ns / 1'000'000'000ull);
    ts.tv_nsec = static_cast<long>(timeout_ns % 1'000'000'000ull);
    tsp = &ts;
  }
  long r = futex(word, FUTEX_WAIT, expected, tsp);
  // A word that already differed (EAGAIN) and a signal (EINTR) also give -1; both count as true.
  if (r == -1 && errno == ETIMEDOUT) return false;
  return true;
}

void futex_wake_one(const std::atomic<uint32_t>* word) { futex(word, FUTEX_WAKE, 1, nullptr); }
void futex_wake_all(const std::atomic<uint32_t>* word) { futex(word, FUTEX_WAKE, INT_MAX, nullptr); }

}  // namespace qx::platform
