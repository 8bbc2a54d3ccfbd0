#pragma once
// A channel that carries one answer from a worker thread to the UI thread. The
// receiver tells "nothing yet" from "the worker ended without answering", so a
// window never waits on a worker that died.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qx::import {

template <class T>
struct OneShotState {
  std::mutex mu;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};

enum class RecvStatus : unsigned char { Empty, Ready, Closed };

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<OneShotState<T>> s) : s_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;
  ~OneShotSender() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->sender_alive = false;
  }
  // False when the receiver is gone (the answer is dropped).
  bool send(T v) {
    std::lock_guard lock(s_->mu);
    if (!s_->receiver_alive) return false;
    s_->value = std::move(v);
    return true;
  }

 private:
  std::shared_ptr<OneShotState<T>> s_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<OneShotState<T>> s) : s_(std::move(s)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->receiver_alive = false;
  }
  // Takes the answer when there is one; never waits.
  RecvStatus try_recv(std::optional<T>& out) {
    std::lock_guard lock(s_->mu);
    if (s_->value) {
      out = std::move(s_->value);
      s_->value.reset();
      return RecvStatus::Ready;
    }
    return s_->sender_alive ? RecvStatus::Empty : RecvStatus::Closed;
  }

 private:
  std::shared_ptr<OneShotState<T>> s_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot_channel() {
  auto s = std::make_shared<OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace qx::import
