#pragma once
// The top strip of a DOM panel: where its orders go, its exchange, the venues it
// combines, its icebergs, "Close position", the stop-and-target switch and the
// "More" menu of position and ladder actions. Every change is a queued
// `UiAction`; the trading commands are carried out by the DOM's own handling.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "core/json.hpp"
#include "shell/keymap.hpp"
#include "shell/settings.hpp"

namespace qx::app {

// The ticks a stop or target setting gives: an integer, or a whole float of magnitude at
// most 9.2e18; below 2 gives 1; anything else (missing, fractional, another type) `fallback`.
int64_t dom_bracket_ticks(const std::optional<core::JsonValue>& v, int64_t fallback);
// {"bracket": {"stop_ticks": S, "targets": [{"ticks": T, "qty_bp": 10000}]}, "use_bracket": on}
// from `trading.stop_ticks` (20 by default) and `trading.target_ticks` (40).
core::JsonValue dom_bracket_patch(const shell::SettingsStore& settings, bool on);

// The route chooser, exchange, combine-venues and icebergs menus the strip leads with.
struct DomStripHooks {
  std::function<void()> route, exchange, combine, icebergs;
};

// Draws the strip; `use_bracket` is the stored panel setting. `in_menu`: the strip sits in a
// menu, so "More" is a submenu entry.
// `bindings` is the user's key map, for the chords the tooltips name.
void dom_panel_menu(uint64_t panel, bool use_bracket, const shell::SettingsStore& settings,
                    std::span<const shell::KeyBinding> bindings, const DomStripHooks& hooks, bool in_menu,
                    std::vector<UiAction>& queue);
// The "More" menu's items inside an open menu; each closes it.
void dom_more_menu(std::vector<UiAction>& queue, uint64_t panel);

}  // namespace qx::app
