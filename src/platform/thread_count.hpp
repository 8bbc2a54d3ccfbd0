#pragma once
// A count of detached threads that a quit waits for: each thread holds a token from before
// it starts until it has ended, so a thread that was never started is never counted.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qx::platform {

class ThreadCount {
 public:
  ThreadCount() = default;
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

  // Counts one until the returned token (and every copy of it) is gone. Keep the count
  // alive for as long as a token may be: a count that is never destroyed outlives the
  // threads still running when the program's statics go.
  std::shared_ptr<void> hold();
  // Waits up to timeout_ms for every token to be gone: true when none is left.
  bool drain(int64_t timeout_ms);

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  int running_ = 0;
};

}  // namespace qx::platform
