/*
 * Starts named, detached threads and turns a failed thread start into text.
 */
#include "macro/ui/workers/worker.hpp"

#include <string>
#include <system_error>
#include <thread>

#include "platform/thread.hpp"

namespace qx::macro_ui {

std::string macro_thread_error_text(const std::error_code& code) {
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

ThreadSpawner macro_default_spawner() {
  return [](const std::string& name, std::function<void()> body) -> std::expected<void, std::string> {
    try {
      // The new thread names itself before running the body. The catch below sees only a failure
      // to create the thread, not an exception thrown inside it.
      std::thread([name, body = std::move(body)]() mutable {
        platform::set_current_thread_name(name);
        body();
      }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(macro_thread_error_text(e.code()));
    }
    return {};
  };
}

}  // namespace qx::macro_ui
