#pragma once
// Constructors of the market panels from their layout settings object: one
// function per kind, and the application's list of (kind, factory) entries in
// which registering a kind again replaces its factory in place.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::sdk {

class Panel;

// A panel of one kind from its settings object, or the settings reader's message.
using PanelFactory = std::function<std::expected<std::unique_ptr<Panel>, std::string>(const core::JsonValue&)>;

struct PanelFactoryEntry {
  std::string kind;
  PanelFactory create;
};

// The panels: null on refusal, with the reader's message in `error` when given
// ("DOM settings must be an object", "a tape needs at least one instrument" ...).
std::unique_ptr<Panel> make_dom_panel(const core::JsonValue& config, std::string* error = nullptr);
std::unique_ptr<Panel> make_tape_panel(const core::JsonValue& config, std::string* error = nullptr);
std::unique_ptr<Panel> make_watchlist_panel(const core::JsonValue& config, std::string* error = nullptr);

// Replaces the factory of an entry of that kind, else appends a new entry.
void register_panel_factory(std::vector<PanelFactoryEntry>& list, std::string_view kind, PanelFactory factory);
// The entries of the market panels in their order: "dom", then (where the chart's
// factory is registered by the application) "chart", then "tape" and "watchlist".
std::vector<PanelFactoryEntry> market_panel_factories();

}  // namespace qx::sdk
