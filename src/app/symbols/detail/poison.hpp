#pragma once
// A lock guard that marks its record when the holder leaves by an exception, so
// that the record's readers can apply their "poisoned" rule (use unchanged, or read
// as empty) instead of trusting a half-done update.
#include <atomic>
#include <exception>
#include <mutex>

namespace qx::app::detail {

struct PoisonFlag {
  std::atomic<bool> poisoned{false};
};

template <class Mutex, template <class> class Lock = std::unique_lock>
class PoisonGuard {
 public:
  PoisonGuard(Mutex& m, PoisonFlag& flag) : lock_(m), flag_(flag), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > exceptions_) flag_.poisoned.store(true, std::memory_order_relaxed);
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  bool poisoned() const { return flag_.poisoned.load(std::memory_order_relaxed); }
  Lock<Mutex>& lock() { return lock_; }

 private:
  Lock<Mutex> lock_;
  PoisonFlag& flag_;
  int exceptions_;
};

}  // namespace qx::app::detail
