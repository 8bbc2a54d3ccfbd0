#pragma once
// Instrument and bar-type changes of panels. A panel linked to a colour group
// passes its change to the group and every follower changes with it; each
// panel kind gets the change as its own settings patch, the layout records it,
// a DOM gets its order quantity for the new instrument and the settings the
// user stored for that asset (row size, candle colours, bar type) follow.
// Also the bar-type ladder the timeframe commands step through, and the
// lookups that decide which panel a command without one reaches.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chart/bar_ladder.hpp"
#include "core/json.hpp"
#include "shell/bar_type.hpp"

namespace qx::shell {
struct DockLayout;
}

namespace qx::app {

class App;
struct PanelSlot;

// ---- bar types (the ladder and its labels: app/chart/bar_ladder.hpp)

// A bar type from its text form ("time:60", "tick:100", "pnf:4:3"); none for anything else.
using shell::bar_type_from_text;
// The bar type's text form ("time:60").
std::string bar_type_text(const shell::BarType& t);

// ---- one change for a list of panels

struct LinkChange {
  enum class Kind : uint8_t { Instrument, Bars } kind = Kind::Instrument;
  uint32_t instrument = 0;  // 1-based into the layout's instrument table
  shell::BarType bars;
};

// Applies the change to each panel of the list (ids missing from the layout are
// skipped): the panel's settings patch goes to the built panel first; a panel
// that refuses it keeps what it had (its error is a toast) and is left out of
// the steps that follow; otherwise the layout records it, a DOM gets its order
// size and the asset's stored settings are applied. Then the panels that were
// not built follow the layout.
void apply_link_change_to_panels(App& app, const std::vector<uint64_t>& panels, const LinkChange& change);
// Sets a panel's bar type: the whole link group's when the panel is linked.
void set_panel_bar_type(App& app, uint64_t panel, const shell::BarType& bars);
// Charts that have turned a stored bar-builder preset into their bars (at once, or once
// they saw prices) get those bars as every bar type is set, their link group's when
// linked, and the layout lets the preset go: started again, a chart is on those bars.
void settle_bar_builders(App& app);

// The bars a chart shows: its own once it is built, which the layout's entry does not
// always say (a bar type its link group took and the chart refused, a bar hint the chart
// has not settled yet), else the layout's.
std::optional<shell::BarType> panel_shown_bars(App& app, uint64_t panel);

// What the layout's "asset_settings" stores for instrument `index`; an empty object when nothing.
core::JsonValue stored_asset_settings(const shell::DockLayout& layout, uint32_t index);
// The settings patch that stored asset settings give a panel of `kind`.
core::JsonValue asset_patch_for_panel(const core::JsonValue& settings, std::string_view kind);
// Applies an asset's settings to one panel (and its "bars" when `apply_bars`).
void apply_asset_settings(App& app, uint64_t panel, const core::JsonValue& settings, bool apply_bars);

// The order quantity in size units of an order size text at `qty_exp`
// decimals; none for text that does not read, extra non-zero decimals, zero,
// a negative value or one past 64 bits.
std::optional<int64_t> order_size_units(std::string_view text, uint32_t qty_exp);
// Gives a DOM the order quantity of its instrument (its "order_size", else the
// setting trading.order_size, else "0.01").
void apply_dom_order_size(App& app, uint64_t panel);

// ---- target panels

// Gives a panel instrument `index`; a linked panel's whole group follows and
// the panels that really switch get their switch start time.
void select_panel_instrument(App& app, std::optional<uint64_t> panel, uint32_t index);

// Loaded chart panels, smallest id first.
std::vector<uint64_t> live_chart_panel_ids(const App& app);
// The command's panel, else the focused one, else the first chart in layout order.
std::optional<uint64_t> indicators_target(const App& app, std::optional<uint64_t> panel);
// The first panel of `kind` in layout order (main window, then floating windows).
std::optional<uint64_t> first_layout_panel(const App& app, std::string_view kind);
// The loaded chart with the smallest id and its last rectangle.
std::optional<std::pair<uint64_t, std::array<float, 4>>> lowest_chart_with_rect(const App& app);

}  // namespace qx::app
