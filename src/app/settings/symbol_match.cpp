/*
 * Matches Coinbase products against a search key and builds the venue list and no-match text of
 * the "Add a symbol" card. A caller draws matches one at a time from symbol_match_next and then
 * orders them with sort_symbol_matches. Each match points into the product vector, which must stay
 * alive and unmoved until the matches are done with.
 */
#include "app/settings/symbol_match.hpp"

#include <algorithm>

#include "app/symbols/symbol_index.hpp"
#include "core/utf8.hpp"

namespace qx::app {

std::vector<std::pair<std::string_view, std::string_view>> symbol_entry_venues(
    const std::function<bool(std::string_view)>& needs_no_keys) {
  constexpr std::pair<std::string_view, std::string_view> offered[] = {{"binanceus", "Binance.US"},
                                                                       {"coinbase", "Coinbase"},
                                                                       {"hyperliquid", "Hyperliquid"},
                                                                       {"binance", "Binance (public data)"}};
  auto rank = [](std::string_view id) {
    return id == "binance" ? 0 : id == "hyperliquid" ? 1 : id == "binanceus" ? 2 : 3;
  };
  std::vector<std::pair<std::string_view, std::string_view>> out;
  // An empty `needs_no_keys` function lets every venue through.
  for (const auto& v : offered)
    if (!needs_no_keys || needs_no_keys(v.first)) out.push_back(v);
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
  return out;
}

std::string no_coinbase_match_message(std::string_view t) {
  t = core::trim_unicode_white(t);
  size_t end = 0;
  // Counts characters, not bytes: each step takes one lead byte and then its UTF-8 continuation
  // bytes (10xxxxxx), so the cut never splits a character.
  for (size_t chars = 0; end < t.size() && chars < 24; ++chars) {
    ++end;
    while (end < t.size() && (uint8_t(t[end]) & 0xC0) == 0x80) ++end;
  }
  return "No Coinbase product matches \"" + std::string(t.substr(0, end)) + "\". Try the coin name, like BTC or SOL.";
}

uint8_t quote_priority(std::string_view c) {
  constexpr std::string_view order[] = {"USD", "USDC", "USDT", "EUR", "GBP", "BTC"};
  for (uint8_t i = 0; i < 6; ++i)
    if (c == order[i]) return i;
  return 6;
}

std::optional<SymbolMatch> symbol_match_next(const std::vector<MatchProduct>& products, size_t& pos,
                                             std::string_view key) {
  while (pos < products.size()) {
    // `pos` moves on before the test, so the next call resumes after this product whether it
    // matched or not. Start it at 0.
    const MatchProduct& p = products[pos++];
    const std::string id = normalize_symbol_key(p.id), base = normalize_symbol_key(p.base);
    // The strongest test comes first and the first hit decides: for "BTC", BTC-USD with base BTC
    // gets 1 by its base, though its id key also starts with the text. An empty key would match
    // every product.
    int kind = -1;
    if (id == key)
      kind = 0;
    else if (base == key)
      kind = 1;
    else if (std::string_view(id).starts_with(key))
      kind = 2;
    else if (std::string_view(base).starts_with(key))
      kind = 3;
    else if (id.find(key) != std::string::npos)
      kind = 4;
    if (kind < 0) continue;
    return SymbolMatch{uint8_t(kind), quote_priority(p.quote), &p};
  }
  return std::nullopt;
}

void sort_symbol_matches(std::vector<SymbolMatch>& m) {
  auto before = [](const SymbolMatch& a, const SymbolMatch& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.quote_priority != b.quote_priority) return a.quote_priority < b.quote_priority;
    return a.product->id < b.product->id;  // byte order; a proper prefix first
  };
  // Insertion sort: `x` is copied out because the shifting overwrites its slot, and it passes only
  // elements it strictly precedes, which keeps equal ones in order. The work can grow with the
  // square of the number of matches.
  for (size_t i = 1; i < m.size(); ++i) {
    const SymbolMatch x = m[i];
    size_t j = i;
    while (j > 0 && before(x, m[j - 1])) {
      m[j] = m[j - 1];
      --j;
    }
    m[j] = x;
  }
}

}  // namespace qx::app
