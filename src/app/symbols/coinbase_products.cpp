// Coinbase Exchange's public product list.
#include "app/symbols/coinbase_products.hpp"

#include <algorithm>
#include <chrono>

#include "core/json.hpp"
#include "net/http.hpp"

namespace qx::app {

namespace {

// Turns a product-list answer into sorted, tradable products or a short error text.
// coinbase_products_check makes the blocking request and passes a 2xx body to
// coinbase_products_from_body, which works without the network. An unfit array element is skipped
// on its own, while a body that is no JSON array fails the whole read.
bool id_ok(std::string_view id) {
  if (id.empty() || id.size() > 24) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A missing member or a text "true" counts as false, so only a JSON true excludes a product.
bool is_true(const core::JsonValue* v) {
  return v && v->is_bool() && v->b;
}

}  // namespace

std::expected<std::vector<CoinbaseProduct>, std::string> coinbase_products_from_body(std::string_view body) {
  // A byte that is no UTF-8 becomes U+FFFD, so it spoils only the member that holds it.
  auto doc = core::json_parse(net::lossy_utf8(body));
  if (!doc || !doc->is_array()) return std::unexpected("the answer was not a product list");
  std::vector<CoinbaseProduct> out;
  for (const core::JsonValue& e : doc->arr) {
    if (!e.is_object()) continue;
    const core::JsonValue* status = core::json_object_get(e, "status");
    if (!status || !status->is_string() || status->s != "online") continue;
    if (is_true(core::json_object_get(e, "trading_disabled")) || is_true(core::json_object_get(e, "cancel_only")))
      continue;
    const core::JsonValue* id = core::json_object_get(e, "id");
    const core::JsonValue* base = core::json_object_get(e, "base_currency");
    const core::JsonValue* quote = core::json_object_get(e, "quote_currency");
    if (!id || !id->is_string() || !id_ok(id->s) || !base || !base->is_string() || !quote || !quote->is_string())
      continue;
    out.push_back({id->s, base->s, quote->s});
  }
  // Sorting must come first because std::unique drops only neighbouring repeats; being stable, it
  // lets the first listed of two equal ids win.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id == b.id; }), out.end());
  // An empty array and one whose elements were all skipped both end here, so a success holds at
  // least one product.
  if (out.empty()) return std::unexpected("the product list had no tradable products");
  return out;
}

std::expected<std::vector<CoinbaseProduct>, std::string> coinbase_products_check(std::string_view base) {
  // Trailing slashes go so that "host//" gives "host/products", not "host///products".
  std::string url(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  auto r = net::http_request("GET", url + "/products", {}, nullptr, std::chrono::seconds(15));
  if (!r) return std::unexpected("Coinbase could not be reached");
  if (r->status < 200 || r->status > 299)
    return std::unexpected("Coinbase answered with an error (" + std::to_string(r->status) + ")");
  return coinbase_products_from_body(r->body_text());
}

}  // namespace qx::app
