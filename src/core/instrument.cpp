// Instrument vocabulary: venue and asset-class names, symbols.
#include "core/instrument.hpp"

namespace qx::core {

namespace {

struct VenueRow {
  VenueCode code;
  std::string_view name;
  std::string_view phrase;  // empty: "a feed"
};

// The whole venue vocabulary. Names are folder names of the recording store and
// values in recording headers, so they never change once written.
constexpr VenueRow kVenues[] = {
    {VenueCode::Synth, "synth", "practice data"},
    {VenueCode::BinanceUs, "binanceus", "Binance.US"},
    {VenueCode::Coinbase, "coinbase", "Coinbase"},
    {VenueCode::Replay, "replay", "a recording"},
    {VenueCode::Paper, "paper", "paper"},
    {VenueCode::Kraken, "kraken", "Kraken"},
    {VenueCode::Hyperliquid, "hyperliquid", "Hyperliquid perpetuals"},
    {VenueCode::Binance, "binance", "Binance (public data)"},
    {VenueCode::Schwab, "schwab", ""},
    {VenueCode::Databento, "databento", "Databento recording"},
    {VenueCode::Imported, "imported", "an imported file"},
};

constexpr std::string_view kAssetClassNames[] = {"crypto_spot", "crypto_perp", "future", "equity",
                                                 "option",      "fx",          "index",  "other"};

}  // namespace

std::optional<Symbol> symbol_from_text(std::string_view text) {
  if (text.size() > Symbol::kMaxLen) return std::nullopt;
  Symbol s;
  s.len = static_cast<uint8_t>(text.size());
  if (!text.empty()) std::memcpy(s.bytes, text.data(), text.size());
  return s;
}

bool symbol_eq(const Symbol& a, const Symbol& b) {
  return a.len == b.len && std::memcmp(a.bytes, b.bytes, a.len) == 0;
}

std::ostream& operator<<(std::ostream& os, const Symbol& s) {
  return os << s.view();
}

std::optional<VenueCode> venue_from_name(std::string_view name) {
  for (const auto& row : kVenues)
    if (row.name == name) return row.code;
  return std::nullopt;
}

bool venue_needs_no_keys(std::string_view v) {
  // Closed ids are 3 to 8 bytes long: the length picks the few to compare.
  switch (v.size()) {
    case 3:
      return v != "okx";
    case 4:
      return v != "dydx";
    case 5:
      return v != "bybit";
    case 6:
      return v != "kraken" && v != "schwab" && v != "gemini";
    case 7:
      return v != "deribit";
    case 8:
      return v != "coinbase" && v != "bitstamp";
    default:
      return true;
  }
}

std::string_view venue_name(VenueCode code) {
  for (const auto& row : kVenues)
    if (row.code == code) return row.name;
  return "unknown";
}

std::string_view venue_source_phrase(VenueCode code) {
  for (const auto& row : kVenues)
    if (row.code == code && !row.phrase.empty()) return row.phrase;
  return "a feed";
}

std::string_view venue_source_name(VenueCode code) {
  // A broker's feed is named by the broker; a paper account has no feed of its own.
  if (code == VenueCode::Schwab) return "Schwab";
  if (code == VenueCode::Paper) return "a feed";
  return venue_source_phrase(code);
}

std::optional<AssetClass> asset_class_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kAssetClassNames); ++i)
    if (kAssetClassNames[i] == name) return static_cast<AssetClass>(i);
  return std::nullopt;
}

std::string_view asset_class_name(AssetClass c) {
  auto i = static_cast<size_t>(c);
  return i < std::size(kAssetClassNames) ? kAssetClassNames[i] : kAssetClassNames[7];
}

bool instrument_scales_equal(const Instrument& a, const Instrument& b) {
  return a.price_exp == b.price_exp && a.tick_units == b.tick_units && a.qty_exp == b.qty_exp;
}

}  // namespace qx::core
