#pragma once
// Instruments: the tradable things whose market data flows through the system,
// with their fixed-point price and size scales. Plain values, symbol held inline.
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string_view>

#include "core/time.hpp"

namespace qx::core {

struct JsonValue;

// Id of an instrument, given by whoever defines it (configuration, recording header, feed).
using InstrumentId = uint32_t;

// Venue or source of an instrument's data; 0 means no venue is known.
enum class VenueCode : uint8_t {
  None = 0,
  Synth = 1,
  BinanceUs = 2,
  Coinbase = 3,
  Replay = 4,
  Paper = 5,
  Kraken = 10,
  Hyperliquid = 11,
  Binance = 22,
  // Binance USD-M futures: the Binance code with the futures bit (bit 0) added.
  BinanceUsdm = 23,
  Schwab = 30,
  Databento = 32,
  Imported = 33,
};

// Class of an instrument; the JSON names are "crypto_spot" .. "other".
enum class AssetClass : uint8_t {
  CryptoSpot = 0,
  CryptoPerp = 1,
  Future = 2,
  Equity = 3,
  Option = 4,
  Fx = 5,
  Index = 6,
  Other = 7,
};

// Text name of an instrument as the venue spells it: a length byte and up to 31 bytes.
struct Symbol {
  static constexpr size_t kMaxLen = 31;
  uint8_t len = 0;
  char bytes[kMaxLen] = {};

  std::string_view view() const { return std::string_view(bytes, len); }
};
static_assert(sizeof(Symbol) == 32);

// A symbol from text; none when the text is longer than 31 bytes.
std::optional<Symbol> symbol_from_text(std::string_view text);

// Equal lengths and equal first `len` bytes; bytes past the length do not count.
bool symbol_eq(const Symbol& a, const Symbol& b);

// Displaying a symbol writes its text.
std::ostream& operator<<(std::ostream& os, const Symbol& s);

// Exact, case-sensitive lookup of a venue name ("binance", "kraken", ...).
std::optional<VenueCode> venue_from_name(std::string_view name);

// The venue's JSON and folder name; "unknown" for a code without one.
std::string_view venue_name(VenueCode code);
// Whether a venue is open to users: false exactly for the held-back ids "okx", "dydx",
// "bybit", "kraken", "schwab", "gemini", "deribit", "coinbase" and "bitstamp" (byte for
// byte, no trimming or case folding); true for every other text. Allocates nothing.
bool venue_needs_no_keys(std::string_view venue_name);

// Where a feed's data comes from ("Coinbase", "a recording"); "a feed" when the code has none.
std::string_view venue_source_phrase(VenueCode code);
// The venue as the source a tab, a card or an idle feed names ("Hyperliquid perpetuals",
// "Schwab"); "a feed" for a paper account and a code without a source.
std::string_view venue_source_name(VenueCode code);

std::optional<AssetClass> asset_class_from_name(std::string_view name);
// The asset class's JSON name; "other" for a value outside the enumeration.
std::string_view asset_class_name(AssetClass c);

// One tradable instrument as defined on a given day. Field order is the order of its JSON form.
struct Instrument {
  InstrumentId id = 0;
  VenueCode venue = VenueCode::None;
  Symbol symbol;
  uint8_t price_exp = 0;    // one price unit is 10^-price_exp; 0..=18
  int64_t tick_units = 1;   // one tick is tick_units price units; > 0
  uint8_t qty_exp = 0;      // one size unit is 10^-qty_exp; 0..=18
  int64_t lot_units = 1;    // one lot is lot_units size units; > 0
  int64_t point_value = 1;  // money per 1.0 of price per 1 unit of size
  AssetClass asset_class = AssetClass::CryptoSpot;
  SessionSpec session;
};

// Scales belong to an instrument as defined on a given day. Consumers that join
// several recorded days compare them day by day and refuse a stretch where they
// change, with kScaleChangedText.
bool instrument_scales_equal(const Instrument& a, const Instrument& b);
inline constexpr std::string_view kScaleChangedText =
    "the price or size scale changed between recorded days; export each stretch separately";

// Reads an instrument object; none on any missing, mistyped or out-of-range member
// (callers word their own message).
std::optional<Instrument> instrument_from_json(const JsonValue& v);

// The ten-member object "id", "venue", "symbol", "price_exp", "tick_units",
// "qty_exp", "lot_units", "point_value", "asset_class", "session".
JsonValue instrument_to_json(const Instrument& i);

}  // namespace qx::core
