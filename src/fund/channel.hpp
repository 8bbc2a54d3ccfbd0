#pragma once
// An unbounded first-in first-out channel between threads of the fundamentals hub.
// It closes for the receivers when its last sender is gone, and for the senders when
// its receivers are gone.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace qx::fund {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> items;
  int senders = 0;
  int receivers = 0;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {
    std::lock_guard l(s_->mutex);
    ++s_->senders;
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }
  void reset() {
    if (!s_) return;
    {
      std::lock_guard l(s_->mutex);
      --s_->senders;
    }
    s_->cv.notify_all();
    s_.reset();
  }
  // Hands the item back when every receiver is gone.
  std::optional<T> send(T item) {
    if (!s_) return item;
    {
      std::lock_guard l(s_->mutex);
      if (s_->receivers == 0) return item;
      s_->items.push_back(std::move(item));
    }
    s_->cv.notify_one();
    return std::nullopt;
  }
  bool valid() const { return s_ != nullptr; }

 private:
  std::shared_ptr<ChannelState<T>> s_;
};

enum class RecvStatus { Item, Empty, Closed };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {
    std::lock_guard l(s_->mutex);
    ++s_->receivers;
  }
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { release(); }
  void release() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard l(s_->mutex);
      --s_->receivers;
      dropped.swap(s_->items);
    }
    s_.reset();
  }
  // Waits for an item; none when the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock l(s_->mutex);
    s_->cv.wait(l, [&] { return !s_->items.empty() || s_->senders == 0; });
    return take(l);
  }
  RecvStatus try_recv(std::optional<T>& out) {
    std::unique_lock l(s_->mutex);
    out = take(l);
    if (out) return RecvStatus::Item;
    return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
  }
  RecvStatus recv_for(std::optional<T>& out, std::chrono::nanoseconds d) {
    std::unique_lock l(s_->mutex);
    s_->cv.wait_for(l, d, [&] { return !s_->items.empty() || s_->senders == 0; });
    out = take(l);
    if (out) return RecvStatus::Item;
    return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (s_->items.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->items.front()));
    s_->items.pop_front();
    return v;
  }
  std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace qx::fund
