#include "app/panels/market_panels.hpp"

#include "app/panels/panel_factories.hpp"
#include "core/instrument.hpp"
#include "core/json.hpp"
#include "sdk/panels/chart/panel_factory.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/factories.hpp"
#include "sdk/panels/tape/tape_panel.hpp"
#include "sdk/panels/watchlist/watchlist_panel.hpp"

namespace qx::app {
namespace {

// A made panel of type P gets the current instrument table before the host binds its needs.
template <class P>
PanelCreateResult with_table(sdk::PanelMade made, const InstrumentTableFn& table) {
  if (!made) return std::unexpected(std::move(made.error()));
  if (auto* p = dynamic_cast<P*>(made->get()); p && table) p->set_instrument_table(table());
  return std::move(*made);
}

}  // namespace

void register_market_panels(PanelFactoryRegistry& registry, InstrumentTableFn table) {
  registry.add("chart",
               [](const core::JsonValue& c) -> PanelCreateResult { return sdk::chart_panel_from_settings(c); });
  registry.add("dom",
               [table](const core::JsonValue& c) { return with_table<sdk::DomPanel>(sdk::make_dom_panel(c), table); });
  registry.add(
      "tape", [table](const core::JsonValue& c) { return with_table<sdk::TapePanel>(sdk::make_tape_panel(c), table); });
  registry.add("watchlist", [table](const core::JsonValue& c) {
    return with_table<sdk::WatchlistPanel>(sdk::make_watchlist_panel(c), table);
  });
}

}  // namespace qx::app
