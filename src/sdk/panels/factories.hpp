#pragma once
// Constructors of the market panels from their layout settings object, one per
// kind. The application registers them by kind name ("dom", "tape",
// "watchlist"; the chart's own factory sits between "dom" and "tape"); each
// gives the panel or the settings reader's message, and keeps nothing on refusal.
#include <expected>
#include <memory>
#include <string>

namespace qx::core {
struct JsonValue;
}

namespace qx::sdk {

class Panel;

using PanelMade = std::expected<std::unique_ptr<Panel>, std::string>;

// "DOM settings must be an object", "rows x ticks_per_row must be at most 20000 ticks" ...
PanelMade make_dom_panel(const core::JsonValue& config);
// "tape settings must be an object", "a tape needs at least one instrument" ...
PanelMade make_tape_panel(const core::JsonValue& config);
// "watchlist settings must be an object", the column and size messages ...
PanelMade make_watchlist_panel(const core::JsonValue& config);

}  // namespace qx::sdk
