#pragma once
// Coinbase Exchange's public product list ("/products", no key): the products that can
// be traded now, sorted by id with one product per id, or a short error text. Blocking:
// one request of at most 15 s, for a worker thread.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

struct CoinbaseProduct {
  std::string id;  // "BTC-USD": 1 to 24 letters, digits, '-' or '_'
  std::string base_currency;
  std::string quote_currency;
  friend bool operator==(const CoinbaseProduct&, const CoinbaseProduct&) = default;
};

inline constexpr std::string_view kCoinbaseRest = "https://api.exchange.coinbase.com";

// The tradable products of a "/products" answer body, or why there are none.
std::expected<std::vector<CoinbaseProduct>, std::string> coinbase_products_from_body(std::string_view body);

// Asks `base` + "/products" (15 s) and reads the answer.
std::expected<std::vector<CoinbaseProduct>, std::string> coinbase_products_check(std::string_view base = kCoinbaseRest);

}  // namespace qx::app
