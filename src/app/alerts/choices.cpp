/*
 * Joins the layout's symbol texts with the connection's instruments into self-contained choices,
 * which are later looked up by instrument id. The venue's short key goes into a choice's key and
 * its phrase into the label, so the wording shown can change without changing keys.
 */
#include "app/alerts/choices.hpp"

#include <cmath>

#include "shell/names.hpp"

namespace qx::app {

using core::VenueCode;

std::string_view alert_venue_key(VenueCode v) {
  switch (v) {
    case VenueCode::Synth:
      return "synth";
    case VenueCode::BinanceUs:
      return "binanceus";
    case VenueCode::Coinbase:
      return "coinbase";
    case VenueCode::Replay:
      return "replay";
    case VenueCode::Paper:
      return "paper";
    case VenueCode::Kraken:
      return "kraken";
    case VenueCode::Hyperliquid:
      return "hyperliquid";
    case VenueCode::Binance:
      return "binance";
    case VenueCode::Schwab:
      return "schwab";
    case VenueCode::Databento:
      return "databento";
    case VenueCode::Imported:
      return "imported";
    // Venues without a case share this key, so the same symbol on two of them gets the same choice
    // key.
    default:
      return "unknown";
  }
}

std::string_view alert_venue_label(VenueCode v) {
  return core::venue_source_phrase(v);
}

std::vector<AlertSymbolChoice> alert_symbol_choices(std::span<const std::string_view> layout_symbols,
                                                    std::span<const core::Instrument> connection) {
  std::vector<AlertSymbolChoice> out;
  for (size_t i = 0; i < layout_symbols.size(); ++i) {
    const uint32_t id = static_cast<uint32_t>(i + 1);
    const core::Instrument* ins = nullptr;
    for (const core::Instrument& x : connection) {
      if (x.id == id) {
        ins = &x;
        break;
      }
    }
    // Skipping leaves gaps: if only ids 1 and 3 are known, the choice with id 3 sits at position
    // 1, so a choice's position says nothing about its id.
    if (!ins) continue;
    AlertSymbolChoice c;
    c.key = shell::file_safe_pair(alert_venue_key(ins->venue), layout_symbols[i]);
    c.label = std::string(layout_symbols[i]) + " (" + std::string(alert_venue_label(ins->venue)) + ")";
    // Scales integer tick units to a price: 25 units with price_exp 2 give 0.25.
    c.tick_size = static_cast<double>(ins->tick_units) / std::pow(10.0, ins->price_exp);
    c.qty_scale = std::pow(10.0, ins->qty_exp);
    c.instrument_id = id;
    c.decimals = ins->price_exp;
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<AlertSymbolChoice> alert_symbol_choice_for_index(std::span<const AlertSymbolChoice> choices,
                                                               std::optional<uint32_t> index) {
  if (!index) return std::nullopt;
  // Compares ids because skipped entries shift positions; index 0 matches no built choice, as ids
  // start at 1.
  for (const AlertSymbolChoice& c : choices) {
    if (c.instrument_id == *index) return c;
  }
  return std::nullopt;
}

}  // namespace qx::app
