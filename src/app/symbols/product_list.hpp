#pragma once
// The exchange's product list for the "Add a symbol" dialog, loaded once a run on
// its own short-lived "ostrevo-products" thread, so the dialog never waits on the
// network: the answer comes over a one-message channel the frame polls.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "import/channel.hpp"

namespace qx::app {

// The product ids as the exchange writes them, or why they could not be had.
using ProductListResult = std::expected<std::vector<std::string>, std::string>;

// What knows how to get the list; shared between the frame and the loader thread.
class ProductListLoader {
 public:
  virtual ~ProductListLoader() = default;
  // Blocks for as long as the list takes (called on the loader thread only).
  virtual ProductListResult list() = 0;
};

// Coinbase Exchange's tradable product ids from `base` + "/products": one request per
// list(), no state of its own, so any thread may use it.
std::shared_ptr<ProductListLoader> coinbase_product_list_source(std::string base);

// Body of "ostrevo-products": asks the loader once and sends the answer once. A loader
// that throws sends nothing, which the frame reads as a load that stopped.
void product_list_thread_main(std::shared_ptr<ProductListLoader> loader,
                              import::OneShotSender<ProductListResult> reply);
// Starts the thread detached; none when it could not start.
std::optional<import::OneShotReceiver<ProductListResult>> product_list_start(std::shared_ptr<ProductListLoader> loader);

inline constexpr const char* kProductListNotStarted = "the product list could not be started";
inline constexpr const char* kProductListStopped = "the product list load stopped";

}  // namespace qx::app
