#pragma once
// Combining venues and comparing symbols without the window: the venues a feed can come
// from, a symbol written the way a venue writes it, the dialog's record and the change it
// makes to every chart, DOM and tape of the panel's instrument: an extra feed in
// "overlay_feeds" (a DOM also gets "combined_book") or a line in a chart's "compare".
// The change is made on copies and written only when every panel took it.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/multifeed.hpp"
#include "shell/layout.hpp"

namespace qx::app {

// "Combine venues for this symbol" / "Compare or overlay a symbol".
struct FeedAddDialog {
  std::string exchange;  // venue name
  std::string symbol;    // as the user typed it
  std::string suggested;
  std::string message;  // a refusal shown in the dialog
  uint64_t panel = 0;
  bool show_dom = false;
  bool show_tape = false;
  bool show_chart = false;
  uint8_t line_scale = 0;  // 0 percent change, 1 own price scale
  uint8_t scale_side = 1;  // 0 left, 1 right
};

// The five feed venues in preference order: binance, hyperliquid, binanceus, coinbase, kraken.
std::vector<std::pair<std::string_view, std::string_view>> feed_venue_choices();

// The symbol's base asset as the venue writes it ("BTC-PERP", "BTC-USD", "BTC/USD",
// "BTCUSDT"); empty when the base is empty or not only letters and digits.
std::string instrument_for_venue_symbol(std::string_view venue, std::string_view symbol);

// A click on exchange `venue` in the dialog: it becomes the exchange, and while the user
// has not edited the symbol the suggestion follows the panel's current symbol, also when
// the exchange was already chosen (the panel's symbol may have changed since).
void feed_add_pick_exchange(FeedAddDialog& d, std::string_view venue, std::string_view main_symbol);

// The dialog for a panel showing `ref`: the first open venue other than the panel's.
FeedAddDialog feed_add_dialog_for(uint64_t panel, const shell::InstrumentRef& ref, bool book, bool trades,
                                  bool compare);

// Adds a feed to a DOM or tape configuration (at most 4, one per slot); the refusal.
std::expected<void, std::string> add_overlay_feed(core::JsonValue& config, const core::FeedRef& feed, uint32_t own_slot,
                                                  bool combined_book);
// Adds a compare line to a chart configuration (at most 4; the same slot replaced).
std::expected<void, std::string> add_compare_overlay(core::JsonValue& config, const core::FeedRef& feed,
                                                     uint32_t own_slot, uint8_t mode, uint8_t side);

// The charts, tapes and DOMs showing the panel's instrument, in layout order.
std::vector<std::pair<uint64_t, std::string>> panels_of_slot(const shell::DockLayout& layout, uint64_t panel);

// What a feed change decided: refused, or the panels' new configurations (already in
// the layout), the label, and whether the instrument was new to the table.
struct FeedChange {
  bool done = false;
  std::string text;  // the refusal, or "{} added." / "{} added: connecting to it."
  std::vector<std::pair<uint64_t, core::JsonValue>> edited;
  bool new_instrument = false;
};

// Checks the request in order and edits `layout` (its open panels already written back)
// only when every panel accepted the change.
FeedChange plan_panel_feed_change(shell::DockLayout& layout, const FeedAddDialog& request);

}  // namespace qx::app
