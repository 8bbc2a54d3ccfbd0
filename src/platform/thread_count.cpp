/*
 * Counts tokens under one mutex: copies of a held pointer share one Token, whose constructor adds
 * one and whose destructor takes it off and wakes drain().
 */
#include "platform/thread_count.hpp"

#include <chrono>

namespace qx::platform {

namespace {
struct Token {
  Token(std::mutex& lock, std::condition_variable& ended, int& running) : lock(lock), ended(ended), running(running) {
    std::lock_guard g(lock);
    ++running;
  }
  ~Token() {
    std::lock_guard g(lock);
    --running;
    // Notified under the lock, so a drain cannot see zero and return while this call still uses
    // the condition variable.
    ended.notify_all();
  }
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  std::mutex& lock;
  std::condition_variable& ended;
  int& running;
};
}  // namespace

std::shared_ptr<void> ThreadCount::hold() {
  return std::make_shared<Token>(lock_, ended_, running_);
}

bool ThreadCount::drain(int64_t timeout_ms) {
  std::unique_lock g(lock_);
  // The predicate is tested before sleeping, so a time-out of 0 simply polls.
  return ended_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return running_ == 0; });
}

}  // namespace qx::platform
