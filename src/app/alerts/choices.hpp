#pragma once
// The symbols alerts can use: every layout instrument that the running data connection
// knows, with its rule key, label and scales.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"

namespace qx::app {

struct AlertSymbolChoice {
  std::string key;    // venue short name and symbol, file-safe
  std::string label;  // "BTC/USD (Coinbase)"
  double tick_size = 1.0;
  double qty_scale = 1.0;
  uint32_t instrument_id = 0;  // 1-based position in the layout's instrument table
  uint8_t decimals = 0;
};

// Key part and label part of a venue ("coinbase", "Coinbase").
std::string_view alert_venue_key(core::VenueCode venue);
std::string_view alert_venue_label(core::VenueCode venue);

// One choice per layout entry (symbol texts in table order) whose instrument, with id
// = position + 1, the connection lists. Empty without a running connection.
std::vector<AlertSymbolChoice> alert_symbol_choices(std::span<const std::string_view> layout_symbols,
                                                    std::span<const core::Instrument> connection);

// The choice of a layout instrument index, if any.
std::optional<AlertSymbolChoice> alert_symbol_choice_for_index(std::span<const AlertSymbolChoice> choices,
                                                               std::optional<uint32_t> instrument_index);

}  // namespace qx::app
