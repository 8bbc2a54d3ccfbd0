#pragma once
// Checks of a symbol's form before it reaches a venue, and the process-wide
// list of symbols a venue refused as not listed.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/instrument.hpp"

namespace qx::app {

// Whether the symbol has the venue's form (Binance and Binance.US: 4 or more
// letters and digits; Coinbase: "BASE-QUOTE"; Hyperliquid: "<coin>-PERP");
// every other venue takes any symbol.
bool symbol_valid_for_venue(core::VenueCode venue, std::string_view symbol);

// The coin of a Hyperliquid symbol as the venue reads it: white space (Unicode's too)
// trimmed, "-PERP" (any case) removed, 1 to 24 letters and digits in the case typed;
// none otherwise.
std::optional<std::string> hyperliquid_coin(std::string_view symbol);

// Adds (venue id, upper-cased symbol) once. Any thread.
void note_unlisted_symbol(std::string_view venue_id, std::string_view symbol);
// Whether the pair (venue id, symbol in any case) is listed.
bool symbol_is_unlisted(std::string_view venue_id, std::string_view symbol);
// Removes every pair of exactly that venue id whose symbol equals `symbol` upper-cased
// (ASCII letters); the others keep their order. A new attempt is then not judged by an
// earlier refusal. Any thread.
void drop_unlisted_symbol(std::string_view venue_id, std::string_view symbol);
// The list in insertion order.
std::vector<std::pair<std::string, std::string>> unlisted_symbols();

}  // namespace qx::app
