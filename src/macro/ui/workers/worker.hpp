#pragma once
// The frame every Macro worker follows: a named detached thread started through a
// spawner (tests inject failures), the inputs moved in, one answer sent on a one-shot
// channel, a repaint asked for, the sender dropped. A job that throws ends without an
// answer, which the receiver sees as a closed channel. The UI never joins a worker.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "import/channel.hpp"

namespace qx::macro_ui {

// The toolkit's repaint request, shared by the workers and switched off by the App's
// exit hook so a late worker never reaches a toolkit that is gone.
class RepaintHandle {
 public:
  explicit RepaintHandle(std::function<void()> repaint) : repaint_(std::move(repaint)) {}
  void request() {
    std::lock_guard lock(mu_);
    if (repaint_) repaint_();
  }
  void disable() {
    std::lock_guard lock(mu_);
    repaint_ = nullptr;
  }

 private:
  std::mutex mu_;
  std::function<void()> repaint_;
};
using SharedRepaint = std::shared_ptr<RepaintHandle>;

// Starts `body` on a detached thread named `name`; the error text when it cannot.
using ThreadSpawner =
    std::function<std::expected<void, std::string>(const std::string& name, std::function<void()> body)>;
ThreadSpawner macro_default_spawner();
// A thread start's failure as the user reads it: the system's message, then its code,
// "Resource temporarily unavailable (os error 11)".
std::string macro_thread_error_text(const std::error_code& code);

template <class T>
using WorkerReceiver = import::OneShotReceiver<T>;

// The worker frame: runs `job` on a thread named `name` and sends its one answer.
template <class T>
std::expected<WorkerReceiver<T>, std::string> macro_worker_start(const ThreadSpawner& spawn, const std::string& name,
                                                                 std::function<T()> job, SharedRepaint repaint) {
  auto [tx, rx] = import::one_shot_channel<T>();
  auto sender = std::make_shared<import::OneShotSender<T>>(std::move(tx));
  auto body = [sender = std::move(sender), job = std::move(job), repaint = std::move(repaint)]() mutable {
    auto owned = std::move(sender);
    try {
      T value = job();
      owned->send(std::move(value));  // a receiver that is gone drops the answer
    } catch (...) {
      return;  // no answer and no repaint: the channel closes when `owned` goes
    }
    // The page polls in the next frame even when no input arrives; then the channel closes.
    if (repaint) repaint->request();
    owned.reset();
  };
  if (auto started = spawn(name, std::move(body)); !started) return std::unexpected(started.error());
  return std::move(rx);
}

// A slot (with `rx`, `started` and `error`) takes a start's answer: the receiver, marked
// started with its error cleared, or the refusal's text as its error (started stays as
// it was, so the next frame may try again).
template <class Slot, class T>
void macro_slot_take_start(Slot& slot, std::expected<WorkerReceiver<T>, std::string> rx) {
  if (!rx) {
    slot.error = rx.error();
    return;
  }
  slot.rx = std::move(*rx);
  slot.started = true;
  slot.error.reset();
}

// Polling a worker's receiver once, never waiting.
enum class PollOutcome : uint8_t { Waiting, Ready, Disconnected };
template <class T>
PollOutcome macro_worker_poll(std::optional<WorkerReceiver<T>>& rx, std::optional<T>& out) {
  if (!rx) return PollOutcome::Waiting;
  switch (rx->try_recv(out)) {
    case import::RecvStatus::Ready:
      rx.reset();
      return PollOutcome::Ready;
    case import::RecvStatus::Closed:
      rx.reset();
      return PollOutcome::Disconnected;
    case import::RecvStatus::Empty:
      break;
  }
  return PollOutcome::Waiting;
}

}  // namespace qx::macro_ui
