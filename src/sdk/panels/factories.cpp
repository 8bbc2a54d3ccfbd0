#include "sdk/panels/factories.hpp"

#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/tape/tape_panel.hpp"
#include "sdk/panels/watchlist/watchlist_panel.hpp"

namespace qx::sdk {
namespace {

template <class Made>
std::unique_ptr<Panel> take(Made made, std::string* error) {
  if (!made) {
    if (error) *error = made.error();
    return nullptr;
  }
  return std::move(*made);
}

template <auto Make>
PanelFactory factory_of() {
  return [](const core::JsonValue& config) -> std::expected<std::unique_ptr<Panel>, std::string> {
    std::string error;
    std::unique_ptr<Panel> p = Make(config, &error);
    if (!p) return std::unexpected(std::move(error));
    return p;
  };
}

}  // namespace

std::unique_ptr<Panel> make_dom_panel(const core::JsonValue& config, std::string* error) {
  return take(dom_from_settings(config), error);
}

std::unique_ptr<Panel> make_tape_panel(const core::JsonValue& config, std::string* error) {
  return take(tape_from_settings_object(config), error);
}

std::unique_ptr<Panel> make_watchlist_panel(const core::JsonValue& config, std::string* error) {
  return take(watchlist_from_settings_object(config), error);
}

void register_panel_factory(std::vector<PanelFactoryEntry>& list, std::string_view kind, PanelFactory factory) {
  for (PanelFactoryEntry& e : list)
    if (e.kind == kind) {
      e.create = std::move(factory);
      return;
    }
  list.push_back({std::string(kind), std::move(factory)});
}

std::vector<PanelFactoryEntry> market_panel_factories() {
  std::vector<PanelFactoryEntry> list;
  register_panel_factory(list, "dom", factory_of<make_dom_panel>());
  // The chart's factory goes here, between "dom" and "tape": it captures the
  // application's shared handle, so the application registers it itself.
  register_panel_factory(list, "tape", factory_of<make_tape_panel>());
  register_panel_factory(list, "watchlist", factory_of<make_watchlist_panel>());
  return list;
}

}  // namespace qx::sdk
