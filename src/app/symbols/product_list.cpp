#include "app/symbols/product_list.hpp"

#include <system_error>
#include <thread>

#include "platform/thread.hpp"

namespace qx::app::windows {

void product_list_thread_main(std::shared_ptr<ProductListLoader> loader,
                              import::OneShotSender<ProductListResult> reply) {
  platform::set_current_thread_name("ostrevo-products");
  std::optional<ProductListResult> got;
  try {
    got = loader->list();
  } catch (...) {
    return;  // the sender goes away unanswered: the frame says the load stopped
  }
  reply.send(std::move(*got));
}

std::optional<import::OneShotReceiver<ProductListResult>> product_list_start(
    std::shared_ptr<ProductListLoader> loader) {
  auto [tx, rx] = import::one_shot_channel<ProductListResult>();
  try {
    std::thread(product_list_thread_main, std::move(loader), std::move(tx)).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return std::move(rx);
}

}  // namespace qx::app::windows
