#pragma once
// The settings area: where a trader changes how things work and look: the settings window
// (sections, search, every setting's card, themes), a panel's own settings popover, the chart look
// editor and the onboarding cards (shortcuts, quick tour, link offer, "Add a symbol"); for a
// developer, what a changed setting does in the same frame and the rows every settings page draws.
// Owns the library qx_app_settings, the state SettingsWindowState and AddSymbolState, and the
// windows "Settings" and "Add a symbol". Uses: commands, symbols; its ui/ also accounts, chart,
// chrome, panel_menus, panels, start, trading, windows.
//
// The settings window's frame and what a changed setting does in the same
// frame: settings.json written after every changed key, the look re-applied,
// application-wide panel settings passed to every open panel of their kind.
// Also the windows commands open: the indicators window of a chart, the
// "Add a symbol" dialog and the windows of other parts of the program.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/ui_actions.hpp"
#include "core/json.hpp"

namespace qx::app {

class App;
struct SettingsWindowState;

// The panel patch of an application-wide panel setting ("dom.rows" gives
// {"rows": value}); none for keys without one (or "dom.center" = "manual").
std::optional<core::JsonValue> settings_panel_patch(App& app, std::string_view key);
// Carries out one changed key, then writes settings.json.
void settings_key_changed(App& app, std::string_view key);

// The settings window while it is open.
void settings_phase(App& app);
// What the window answered this frame: the picked theme, the diagnostics window, every
// changed key in order, then the panel patches.
void settings_window_answers(App& app, SettingsWindowState& st);
// The symbol entry dialog and the product list it loads on demand.
void symbol_entry_phase(App& app);

// Coinbase product ids matching a text's search key (letters and digits, upper
// case), at most `limit`; empty for an empty key.
std::vector<std::string> product_matches(const std::vector<std::string>& products, std::string_view text, size_t limit);
// 'No Coinbase product matches "<first 24 characters>". Try the coin name, like BTC or SOL.'
std::string no_product_match_text(std::string_view typed);

}  // namespace qx::app
