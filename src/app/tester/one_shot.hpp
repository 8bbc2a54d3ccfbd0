#pragma once
// A one-message channel between a background job and the frame: the job
// sends its one answer, the frame polls without waiting. A sender that goes
// away without answering (its thread ended early or threw) is seen by the
// frame as "gone", so a failed job never leaves the window waiting forever.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qx::app {

template <class T>
struct OneShotCell {
  std::mutex mu;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

// The job's end: at most one send; dropping it unsent marks the channel gone.
template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<OneShotCell<T>> cell) : cell_(std::move(cell)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) release(), cell_ = std::move(o.cell_);
    return *this;
  }
  ~OneShotSender() { release(); }
  // False when the receiver is gone (the value is dropped) or a value was sent already.
  bool send(T value) {
    if (!cell_) return false;
    std::lock_guard g(cell_->mu);
    if (cell_->receiver_gone || cell_->value) return false;
    cell_->value = std::move(value);
    return true;
  }

 private:
  void release() {
    if (!cell_) return;
    std::lock_guard g(cell_->mu);
    cell_->sender_gone = true;
  }
  std::shared_ptr<OneShotCell<T>> cell_;
};

enum class OneShotState : uint8_t { Waiting, Ready, Gone };

// The frame's end.
template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<OneShotCell<T>> cell) : cell_(std::move(cell)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    if (this != &o) release(), cell_ = std::move(o.cell_);
    return *this;
  }
  ~OneShotReceiver() { release(); }
  // Never waits: Ready moves the value into `out`; Gone once the sender left without one.
  OneShotState poll(std::optional<T>& out) {
    if (!cell_) return OneShotState::Gone;
    std::lock_guard g(cell_->mu);
    if (cell_->value) {
      out = std::move(cell_->value);
      cell_->value.reset();
      cell_->sender_gone = true;  // one message only
      return OneShotState::Ready;
    }
    return cell_->sender_gone ? OneShotState::Gone : OneShotState::Waiting;
  }

 private:
  void release() {
    if (!cell_) return;
    std::lock_guard g(cell_->mu);
    cell_->receiver_gone = true;
    cell_->value.reset();
  }
  std::shared_ptr<OneShotCell<T>> cell_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto cell = std::make_shared<OneShotCell<T>>();
  return {OneShotSender<T>(cell), OneShotReceiver<T>(cell)};
}

}  // namespace qx::app
