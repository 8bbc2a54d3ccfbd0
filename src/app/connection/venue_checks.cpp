/*
 * Tests whether a symbol's text fits its venue's form, and keeps one process-wide list of (venue
 * id, symbol) pairs noted as unlisted. The form tests hold no state. The list is a vector behind a
 * single mutex that each list function holds for its whole body. Symbols are stored and compared
 * in upper case, so noting, testing and dropping agree on what is the same symbol, while venue ids
 * must match exactly.
 */
#include "app/connection/venue_checks.hpp"

#include <mutex>

#include "venue_hyperliquid/hyperliquid.hpp"

namespace qx::app {
namespace {

bool alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// True for empty text, so the callers test the length themselves.
bool all_alnum(std::string_view s) {
  for (char c : s)
    if (!alnum(c)) return false;
  return true;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::mutex g_lock;
std::vector<std::pair<std::string, std::string>> g_unlisted;

}  // namespace

std::optional<std::string> hyperliquid_coin(std::string_view s) {
  // The venue's own reading, so the check never refuses a symbol its connection takes
  // (a name pasted with a no-break space in front) nor passes one it refuses.
  return venue_hyperliquid::hyperliquid_coin_from_symbol(s);
}

bool symbol_valid_for_venue(core::VenueCode venue, std::string_view s) {
  switch (venue) {
    case core::VenueCode::Binance:
    case core::VenueCode::BinanceUs:
      return s.size() >= 4 && all_alnum(s);
    case core::VenueCode::Coinbase: {
      // Only the first dash splits: "BTC-USD-X" gives the quote "USD-X", which then fails on its
      // own dash.
      const size_t dash = s.find('-');
      if (dash == std::string_view::npos) return false;
      const std::string_view base = s.substr(0, dash), quote = s.substr(dash + 1);
      return !base.empty() && !quote.empty() && all_alnum(base) && all_alnum(quote);
    }
    // A bare "-PERP" passes the length and suffix tests and is turned down by the coin reading,
    // which needs at least one character.
    case core::VenueCode::Hyperliquid:
      // The "-PERP" test runs on the text as typed: trailing blanks fail it.
      return s.size() >= 5 && upper(s).ends_with("-PERP") && hyperliquid_coin(s).has_value();
    default:
      return true;
  }
}

void note_unlisted_symbol(std::string_view venue_id, std::string_view symbol) {
  std::lock_guard g(g_lock);
  std::pair<std::string, std::string> e{std::string(venue_id), upper(symbol)};
  for (const auto& x : g_unlisted)
    if (x == e) return;
  g_unlisted.push_back(std::move(e));
}

bool symbol_is_unlisted(std::string_view venue_id, std::string_view symbol) {
  std::lock_guard g(g_lock);
  const std::string u = upper(symbol);
  for (const auto& x : g_unlisted)
    if (x.first == venue_id && x.second == u) return true;
  return false;
}

void drop_unlisted_symbol(std::string_view venue_id, std::string_view symbol) {
  std::lock_guard g(g_lock);
  const std::string u = upper(symbol);
  std::erase_if(g_unlisted, [&](const auto& x) { return x.first == venue_id && x.second == u; });
}

std::vector<std::pair<std::string, std::string>> unlisted_symbols() {
  std::lock_guard g(g_lock);
  // A copy made under the lock, so the caller can walk it while other threads change the list.
  return g_unlisted;
}

}  // namespace qx::app
