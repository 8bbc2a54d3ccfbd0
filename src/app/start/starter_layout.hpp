#pragma once
// The starter workspace (chart, DOM, tape and watchlist following one link
// group), the instrument repairs and the one-time default linking that every
// layout entering the running program goes through.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/layout.hpp"

namespace qx::app {

using VenueSymbol = std::pair<std::string_view, std::string_view>;

// The ten starter instruments: five on binance, three on hyperliquid, two on binanceus.
std::vector<VenueSymbol> starter_instruments();

// The starter layout over the instruments. `app_started` adds the DOM defaults.
shell::DockLayout build_starter_layout(const std::vector<VenueSymbol>& instruments, bool app_started = true);

// Practice data: a heat map of the resting orders (a chart of type
// "resting_orders" in link group 1) below the starter's first chart.
void starter_add_heat_map(shell::DockLayout& layout);

// The starter layout of this run over the ten starter instruments: the one the start
// shows, Workspace > Starter workspace, the layout reset and the Open layout dialog all
// install. On practice prices the heat map is in it too.
shell::DockLayout run_starter_layout(bool practice, bool app_started = true);

// The DOM defaults, added where the config lacks the key.
void starter_dom_defaults(shell::DockPanel& panel);

// The JSON array [first, ..., last] (empty when last < first).
core::JsonValue instrument_id_list(int64_t first, int64_t last);

// Points panels whose "instrument" lies outside the table at a valid one; one sentence per repair.
std::vector<std::string> layout_instrument_repairs(shell::DockLayout& layout);

// Links the chart, DOM and tape panels of an older layout once ("links_default": true).
void apply_default_links(shell::DockLayout& layout);

// Every instrument of the table is on a venue not open in this beta (Coinbase, Kraken, Schwab).
bool layout_only_closed_venues(const shell::DockLayout& layout);

}  // namespace qx::app
