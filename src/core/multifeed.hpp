#pragma once
// Feed references: panels that overlay several markets keep a short list of
// (instrument, venue, symbol) references, stored in panel settings as JSON; and
// the symbol split that lets the program compare the same market across venues
// that spell it differently (BTCUSDT, BTC-USD, XBT/USD, BTC-PERP).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/json.hpp"

namespace qx::core {

// One instrument of one venue: symbol 1..=31 bytes, instrument id above 0, a named venue.
struct FeedRef {
  Symbol symbol;
  InstrumentId instrument = 0;
  VenueCode venue = VenueCode::None;
};

// Most references a panel's feed list holds.
inline constexpr size_t kMaxOverlayFeeds = 4;

// A symbol cut into base asset and quote currency; the quote is empty when none was found.
struct SplitSymbol {
  Symbol base;
  Symbol quote;
};

// {"instrument":…, "venue":…, "symbol":…} in this order.
JsonValue feed_ref_to_json(const FeedRef& ref);
JsonValue feed_refs_to_json(const std::vector<FeedRef>& refs);

// One reference, or the message of the first failing check.
std::expected<FeedRef, std::string> parse_feed_ref(const JsonValue& v);

// A panel's "feeds" array: at most four references, no instrument twice.
std::expected<std::vector<FeedRef>, std::string> parse_feed_refs(const JsonValue& v);

// Upper-cased base and quote: BTCUSDT -> BTC / USDT, XBT/USD -> BTC / USD, ETH-PERP -> ETH / USD.
SplitSymbol multifeed_split_symbol(std::string_view text);

// Display text: source phrase, the symbol as written and the quote ("Coinbase BTC-USD (USD)").
std::string feed_label(const FeedRef& ref);

// Quote currencies that count as US dollars (whole text, case-sensitive).
bool is_usd_quote(std::string_view quote);

}  // namespace qx::core
