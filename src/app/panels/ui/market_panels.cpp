#include "app/panels/market_panels.hpp"

#include "app/panels/panel_factories.hpp"
#include "core/instrument.hpp"
#include "core/json.hpp"
#include "sdk/panels/chart/ind_overlays.hpp"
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

// The maker beside the registry it reads, so the one keeps the other alive.
struct MakerWithRegistry {
  std::shared_ptr<const sdk::IndicatorRegistry> registry;
  sdk::RegistryIndicatorMaker maker;
};

}  // namespace

std::shared_ptr<sdk::IndicatorRegistry> chart_indicator_registry() {
  auto r = std::make_shared<sdk::IndicatorRegistry>();
  sdk::chart_overlay_registry_fill(*r);
  return r;
}

std::shared_ptr<const sdk::IndicatorMaker> chart_indicator_maker(
    std::shared_ptr<const sdk::IndicatorRegistry> registry) {
  if (!registry) return nullptr;
  const sdk::IndicatorRegistry& r = *registry;
  auto both =
      std::make_shared<MakerWithRegistry>(MakerWithRegistry{std::move(registry), sdk::RegistryIndicatorMaker(r)});
  return std::shared_ptr<const sdk::IndicatorMaker>(both, &both->maker);
}

void register_market_panels(PanelFactoryRegistry& registry, InstrumentTableFn table,
                            std::shared_ptr<const sdk::IndicatorMaker> indicators) {
  registry.add("dom",
               [table](const core::JsonValue& c) { return with_table<sdk::DomPanel>(sdk::make_dom_panel(c), table); });
  // The factory holds the maker: every chart it builds reads through it.
  registry.add("chart", [indicators](const core::JsonValue& c) -> PanelCreateResult {
    return sdk::chart_panel_from_settings(c, indicators.get());
  });
  registry.add(
      "tape", [table](const core::JsonValue& c) { return with_table<sdk::TapePanel>(sdk::make_tape_panel(c), table); });
  registry.add("watchlist", [table](const core::JsonValue& c) {
    return with_table<sdk::WatchlistPanel>(sdk::make_watchlist_panel(c), table);
  });
}

}  // namespace qx::app
