#pragma once
// An unbounded queue between threads that knows when either end is gone: a send
// fails once the receiver is gone, a receive ends once the senders are gone and
// the queue is empty.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace qx::app {

template <class T>
class Channel {
 public:
  // False when the receiver is gone; the value is dropped.
  bool send(T value) {
    {
      std::lock_guard lock(mu_);
      if (receiver_gone_) return false;
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }
  // Waits for a value; none once the senders are gone and nothing is queued.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || senders_gone_; });
    return pop_locked();
  }
  // A queued value, without waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(mu_);
    return pop_locked();
  }
  // True once the senders are gone and nothing is queued: no value will come.
  bool finished() {
    std::lock_guard lock(mu_);
    return senders_gone_ && queue_.empty();
  }
  void close_senders() {
    {
      std::lock_guard lock(mu_);
      senders_gone_ = true;
    }
    cv_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace qx::app
