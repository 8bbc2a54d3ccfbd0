#pragma once
// The panel kinds this build can create: one factory per kind name. A panel
// kind adds itself with one line in `register_panel_factories`
// (panel_factories.cpp); the App keeps one registry and builds every docked
// panel through it. A kind with no factory still gets a dock area that shows
// its name and the data status. Kept free of ImGui and GL so panel kinds and
// tests include it cheaply.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx::core {
struct JsonValue;
}
namespace qx::sdk {
class Panel;
}

namespace qx::app {

// What a factory gives: the panel, or the rule its configuration broke.
using PanelCreateResult = std::expected<std::unique_ptr<sdk::Panel>, std::string>;
// Builds a panel of one kind from its effective configuration (a JSON object).
using PanelCreateFn = std::function<PanelCreateResult(const core::JsonValue& config)>;

// One entry of the registry: the kind name and its factory.
struct PanelFactory {
  std::string kind;
  PanelCreateFn create;
};

// Kind names and their factories, in registration order; registering a name
// again replaces its factory in place.
class PanelFactoryRegistry {
 public:
  void add(std::string kind, PanelCreateFn create);
  // The factory of exactly this kind name (byte for byte), or null.
  const PanelFactory* find(std::string_view kind) const;
  const std::vector<PanelFactory>& entries() const { return entries_; }

 private:
  std::vector<PanelFactory> entries_;
};

// Fills the registry with every panel kind of this build.
void register_panel_factories(PanelFactoryRegistry& registry);

}  // namespace qx::app
