// Venue instrument lists. Each list is one large answer, parsed once into a JSON value
// and walked once; a venue that answers but offers no usable row counts as failed,
// so that the caller keeps that venue's rows from the last good list.
#include "app/symbols/venue_lists.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/symbols/builtin.hpp"
#include "core/json.hpp"
#include "core/json_doc.hpp"
#include "feed/limiter.hpp"
#include "net/http.hpp"
#include "venue_hyperliquid/hyperliquid.hpp"

namespace qx::app {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kHyperliquidCoinNames = {{
    {"BTC", "Bitcoin"},
    {"ETH", "Ethereum Ether"},
    {"SOL", "Solana"},
    {"XRP", "XRP Ripple"},
    {"DOGE", "Dogecoin"},
    {"ADA", "Cardano"},
    {"AVAX", "Avalanche"},
    {"LINK", "Chainlink"},
    {"DOT", "Polkadot"},
    {"LTC", "Litecoin"},
    {"BCH", "Bitcoin Cash"},
    {"BNB", "BNB Binance Coin"},
    {"TRX", "Tron"},
    {"ATOM", "Cosmos"},
    {"NEAR", "NEAR Protocol"},
    {"APT", "Aptos"},
    {"ARB", "Arbitrum"},
    {"OP", "Optimism"},
    {"SUI", "Sui"},
    {"INJ", "Injective"},
    {"UNI", "Uniswap"},
    {"AAVE", "Aave"},
    {"MKR", "Maker"},
    {"FIL", "Filecoin"},
    {"ETC", "Ethereum Classic"},
    {"XLM", "Stellar"},
    {"TON", "Toncoin"},
    {"SHIB", "Shiba Inu"},
    {"PEPE", "Pepe"},
    {"WIF", "dogwifhat"},
    {"BONK", "Bonk"},
}};

// The row of one element of "symbols", or none when the element does not qualify.
// Each of the four members counts by its first occurrence, and only as a string.
std::optional<SymbolRow> next_exchange_info_row(const core::JsonDoc& doc, const core::JsonDocNode& e,
                                                std::string_view venue, const std::vector<std::string_view>* quotes) {
  if (e.tag != core::JsonValue::Tag::Object) return std::nullopt;
  // Found by length first: most members of an element are none of the four.
  const core::JsonDocNode* found[4] = {};  // status, quoteAsset, symbol, baseAsset
  const auto which = [](std::string_view key) {
    switch (key.size()) {
      case 6:
        return key == "status" ? 0 : key == "symbol" ? 2 : -1;
      case 9:
        return key == "baseAsset" ? 3 : -1;
      case 10:
        return key == "quoteAsset" ? 1 : -1;
      default:
        return -1;
    }
  };
  core::json_doc_each(e, [&](const core::JsonDocNode& m) {
    const int k = which(doc.key(m));
    if (k >= 0 && !found[k]) found[k] = &m;
  });
  const auto text = [&](int k) -> std::optional<std::string_view> {
    if (!found[k] || found[k]->tag != core::JsonValue::Tag::String) return std::nullopt;
    return doc.string(*found[k]);
  };
  const auto status = text(0);
  if (!status || *status != "TRADING") return std::nullopt;
  const auto quote = text(1);
  if (quotes && (!quote || std::find(quotes->begin(), quotes->end(), *quote) == quotes->end())) return std::nullopt;
  const auto symbol = text(2);
  if (!symbol) return std::nullopt;
  const std::string_view base = text(3).value_or(std::string_view());
  const std::string_view quote_view = quote.value_or(std::string_view());
  SymbolRow row;
  row.symbol = std::string(*symbol);
  row.name.reserve(base.size() + quote_view.size() + 24);
  row.name.append(base).append(" / ").append(quote_view).append(" spot");
  if (auto coin = coin_display_name(base)) row.name.append(" - ").append(*coin);
  row.venue = venue;
  row.symbol_class = SymbolClass::CryptoPair;
  return row;
}

// Markets counted in thousands of coins carry a lower-case k before an upper-case code.
std::string_view hyperliquid_lookup_coin(std::string_view name) {
  if (name.size() < 2 || name[0] != 'k') return name;
  for (char c : name.substr(1))
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return name;
  return name.substr(1);
}

std::optional<std::string> answer_text(const std::expected<net::HttpResponse, net::NetError>& r) {
  if (!r || r->status < 200 || r->status > 299) return std::nullopt;
  return net::lossy_utf8(r->body_text());
}

}  // namespace

std::optional<std::string_view> hyperliquid_coin_name(std::string_view coin) {
  for (const auto& [code, name] : kHyperliquidCoinNames)
    if (code == coin) return name;
  return std::nullopt;
}

std::optional<std::string> fetch_venue_text(std::string_view key, std::string_view url, uint64_t timeout_secs) {
  return answer_text(feed::feed_http_get_limited(key, kVenueListWeight, url, timeout_secs));
}

std::vector<SymbolRow> parse_exchange_info(std::string_view text, std::string_view venue,
                                           const std::vector<std::string_view>* quotes) {
  // An answer of megabytes read once: each element of "symbols" becomes a row while its
  // nodes are still in cache, and is then dropped.
  struct Rows final : core::JsonDocElementSink {
    std::string_view venue;
    const std::vector<std::string_view>* quotes;
    std::vector<SymbolRow> rows;
    void element(const core::JsonDoc& doc, const core::JsonDocNode& e) override {
      if (auto row = next_exchange_info_row(doc, e, venue, quotes)) rows.push_back(std::move(*row));
    }
  } sink;
  sink.venue = venue;
  sink.quotes = quotes;
  core::JsonDoc doc;
  // Rows count only when the whole answer reads and "symbols" is the array they came from.
  if (!core::json_doc_parse_streaming(text, "symbols", doc, sink) || doc.root().tag != core::JsonValue::Tag::Object)
    return {};
  const core::JsonDocNode* symbols = core::json_doc_get(doc, doc.root(), "symbols");
  if (!symbols || symbols->tag != core::JsonValue::Tag::Array) return {};
  return std::move(sink.rows);
}

std::vector<SymbolRow> hyperliquid_rows_from_meta(std::string_view text) {
  std::vector<SymbolRow> rows;
  auto markets = venue_hyperliquid::hyperliquid_parse_meta(text);
  if (!markets) return rows;
  rows.reserve(markets->size());
  for (const auto& m : *markets) {
    SymbolRow row;
    row.symbol = m.name + "-PERP";
    const auto long_name = hyperliquid_coin_name(hyperliquid_lookup_coin(m.name));
    row.name = m.name + "-USD perpetual - " + std::string(long_name ? *long_name : std::string_view(m.name));
    row.venue = kVenueHyperliquid;
    row.symbol_class = SymbolClass::Perpetual;
    rows.push_back(std::move(row));
  }
  return rows;
}

void record_venue_result(std::vector<SymbolRow>& fresh, std::vector<std::string_view>& failed, std::string_view label,
                         std::optional<std::vector<SymbolRow>> outcome) {
  if (!outcome || outcome->empty()) {
    failed.push_back(label);
    return;
  }
  fresh.insert(fresh.end(), std::make_move_iterator(outcome->begin()), std::make_move_iterator(outcome->end()));
}

VenueListsResult fetch_venue_lists(const VenueListBases& bases) {
  VenueListsResult out;
  {
    auto r = feed::feed_http_post_json_limited(kVenueHyperliquid, kVenueListWeight, bases.hyperliquid + "/info",
                                               R"({"type":"meta"})", bases.timeout_secs);
    std::optional<std::vector<SymbolRow>> outcome;
    if (auto text = answer_text(r)) outcome = hyperliquid_rows_from_meta(*text);
    record_venue_result(out.fresh_rows, out.failed_labels, kLabelHyperliquid, std::move(outcome));
  }
  const std::vector<std::string_view> quotes = {"USDT", "USDC"};
  const auto exchange_info = [&](std::string_view venue, const std::string& base,
                                 const std::vector<std::string_view>* filter, std::string_view label) {
    std::optional<std::vector<SymbolRow>> outcome;
    if (auto text = fetch_venue_text(venue, base + "/api/v3/exchangeInfo", bases.timeout_secs))
      outcome = parse_exchange_info(*text, venue, filter);
    record_venue_result(out.fresh_rows, out.failed_labels, label, std::move(outcome));
  };
  exchange_info(kVenueBinance, bases.binance, &quotes, kLabelBinance);
  exchange_info(kVenueBinanceUs, bases.binanceus, nullptr, kLabelBinanceUs);
  return out;
}

}  // namespace qx::app
