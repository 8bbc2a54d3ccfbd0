#pragma once
// Unbounded first-in, first-out channel between two threads with exactly one sender
// and one receiver; sending never blocks. The receiver learns that the sender is gone
// once the channel is empty, and the sender that the receiver is gone.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace qx::store::detail {

template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    release();
    s_ = std::move(o.s_);
    return *this;
  }
  ~Sender() { release(); }
  // Moves the value in and returns true, or leaves it with the caller and returns
  // false when there is no receiver (or this sender was released).
  bool send(T& v) {
    if (!s_) return false;
    {
      std::lock_guard lk(s_->mu);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(v));
    }
    s_->cv.notify_one();
    return true;
  }
  bool held() const { return s_ != nullptr; }
  void release() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      s_->sender_alive = false;
    }
    s_->cv.notify_all();
    s_.reset();
  }

 private:
  std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    release();
    s_ = std::move(o.s_);
    return *this;
  }
  ~Receiver() { release(); }
  // Next value, waiting for it; none once the sender is gone and nothing is left.
  std::optional<T> recv() {
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return !s_->queue.empty() || !s_->sender_alive; });
    return take(lk);
  }
  // Next value without waiting.
  std::optional<T> try_recv() {
    std::unique_lock lk(s_->mu);
    return take(lk);
  }
  bool sender_gone() {
    std::lock_guard lk(s_->mu);
    return !s_->sender_alive;
  }
  void release() {
    if (!s_) return;
    std::deque<T> left;
    {
      std::lock_guard lk(s_->mu);
      s_->receiver_alive = false;
      left.swap(s_->queue);
    }
    s_.reset();
    // Values still queued (writers among them) are released outside the lock.
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (s_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->queue.front()));
    s_->queue.pop_front();
    return v;
  }
  std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace qx::store::detail
