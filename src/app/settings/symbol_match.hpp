#pragma once
// The "Add a symbol" card's domain: the offered exchanges, the Coinbase no-match
// message and the ranking of Coinbase products against a search key.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::app {

// A Coinbase product as the card suggests it.
struct MatchProduct {
  std::string id, base, quote;
};

// The offered venues (id, label) that need no keys, ranked binance, hyperliquid, binanceus,
// then any other, keeping the listed order for equal ranks.
std::vector<std::pair<std::string_view, std::string_view>> symbol_entry_venues(
    const std::function<bool(std::string_view)>& needs_no_keys);

// 'No Coinbase product matches "<first 24 characters, trimmed>". Try the coin name, like BTC or SOL.'
std::string no_coinbase_match_message(std::string_view text);

// USD 0, USDC 1, USDT 2, EUR 3, GBP 4, BTC 5, anything else 6.
uint8_t quote_priority(std::string_view currency);

// One product matched: 0 id key equal, 1 base key equal, 2 id key starts with, 3 base key
// starts with, 4 id key contains the search key.
struct SymbolMatch {
  uint8_t kind = 0;
  uint8_t quote_priority = 6;
  const MatchProduct* product = nullptr;
};
// The next match from `pos` on (which it advances past the product), or none at the end.
// `key` is a search key (normalised: letters and digits, upper case).
std::optional<SymbolMatch> symbol_match_next(const std::vector<MatchProduct>& products, size_t& pos,
                                             std::string_view key);
// By kind, then quote priority, then id byte by byte; stable.
void sort_symbol_matches(std::vector<SymbolMatch>& matches);

}  // namespace qx::app
