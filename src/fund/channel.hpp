#pragma once
// An unbounded first-in first-out channel between threads of the fundamentals hub.
// It closes for the receivers when its last sender is gone, and for the senders when
// its receivers are gone. A waker rouses a receiver from a timed wait without sending
// anything, so a thread that waits on this channel also answers a stop or a command that
// came by another way at once rather than at the end of its wait.
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  uint64_t wakes = 0;  // calls of ChannelWaker::wake so far
};

// Rouses the receivers of a channel from `recv_for`; it keeps the channel neither open nor
// closed. A wake that comes while nobody waits ends the next `recv_for` at once.
template <class T>
class ChannelWaker {
 public:
  ChannelWaker() = default;
  explicit ChannelWaker(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
  void wake() const {
    if (!s_) return;
    {
      std::lock_guard l(s_->mutex);
      ++s_->wakes;
    }
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<ChannelState<T>> s_;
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
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), wakes_seen_(o.wakes_seen_) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
      wakes_seen_ = o.wakes_seen_;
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
  // Waits at most `d` for an item; Empty also when a waker woke it (or had, since the last wait).
  RecvStatus recv_for(std::optional<T>& out, std::chrono::nanoseconds d) {
    std::unique_lock l(s_->mutex);
    s_->cv.wait_for(l, d, [&] { return !s_->items.empty() || s_->senders == 0 || s_->wakes != wakes_seen_; });
    wakes_seen_ = s_->wakes;
    out = take(l);
    if (out) return RecvStatus::Item;
    return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
  }
  ChannelWaker<T> waker() const { return ChannelWaker<T>(s_); }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (s_->items.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->items.front()));
    s_->items.pop_front();
    return v;
  }
  std::shared_ptr<ChannelState<T>> s_;
  uint64_t wakes_seen_ = 0;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace qx::fund
