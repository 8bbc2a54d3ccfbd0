#include "app/panels/panel_factories.hpp"

#include "core/json.hpp"
#include "sdk/host/panel.hpp"

namespace qx::app {

void PanelFactoryRegistry::add(std::string kind, PanelCreateFn create) {
  for (auto& e : entries_)
    if (e.kind == kind) {
      e.create = std::move(create);
      return;
    }
  entries_.push_back({std::move(kind), std::move(create)});
}

const PanelFactory* PanelFactoryRegistry::find(std::string_view kind) const {
  for (const auto& e : entries_)
    if (e.kind == kind) return &e;
  return nullptr;
}

void register_panel_factories(PanelFactoryRegistry& registry) {
  // One line per panel kind, e.g.
  //   registry.add("dom", [](const core::JsonValue& c) { return make_dom_panel(c); });
  // Kinds not listed here show their name and the data status in their area.
  (void)registry;
}

}  // namespace qx::app
