/*
 * Runs a loader on a detached thread and returns its answer through a one-shot channel. The
 * starter keeps only the receiving end; the thread owns the sender and a share of the loader, so
 * both outlive the caller. A failed request travels through the channel as an error text, while a
 * thread that can't start gives an empty optional at once.
 */
#include "app/symbols/product_list.hpp"

#include <system_error>
#include <thread>

#include "app/symbols/coinbase_products.hpp"
#include "platform/thread.hpp"

namespace qx::app {

namespace {

class CoinbaseProductList final : public ProductListLoader {
 public:
  explicit CoinbaseProductList(std::string base) : base_(std::move(base)) {}
  ProductListResult list() override {
    auto got = coinbase_products_check(base_);
    if (!got) return std::unexpected(std::move(got.error()));
    std::vector<std::string> ids;
    ids.reserve(got->size());
    for (CoinbaseProduct& p : *got) ids.push_back(std::move(p.id));
    return ids;
  }

 private:
  const std::string base_;
};

}  // namespace

std::shared_ptr<ProductListLoader> coinbase_product_list_source(std::string base) {
  return std::make_shared<CoinbaseProductList>(std::move(base));
}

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
  // rx is a structured binding, which a plain return would copy instead of move, so the move is
  // spelled out.
  return std::move(rx);
}

}  // namespace qx::app
