#pragma once
// One answer from a named worker thread: the thread runs `body`, sends what it returns
// and ends. None when the thread could not start (the body is dropped unrun).
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "import/channel.hpp"
#include "platform/thread.hpp"

namespace qx::app {

template <class T, class Body>
std::optional<import::OneShotReceiver<T>> start_one_shot(const char* name, Body body) {
  auto [tx, rx] = import::one_shot_channel<T>();
  try {
    std::thread([name, body = std::move(body), tx = std::move(tx)]() mutable {
      platform::set_current_thread_name(name);
      tx.send(body());
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return std::move(rx);
}

}  // namespace qx::app
