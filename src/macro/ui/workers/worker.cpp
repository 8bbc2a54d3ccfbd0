#include "macro/ui/workers/worker.hpp"

#include <system_error>
#include <thread>

#include "platform/thread.hpp"

namespace qx::macro_ui {

ThreadSpawner macro_default_spawner() {
  return [](const std::string& name, std::function<void()> body) -> std::expected<void, std::string> {
    try {
      std::thread([name, body = std::move(body)]() mutable {
        platform::set_current_thread_name(name);
        body();
      }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
    return {};
  };
}

}  // namespace qx::macro_ui
