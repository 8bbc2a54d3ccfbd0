#pragma once
// What a successful sync reply changes in the running application, as pure functions of
// the reply and the App's data: conflict log lines, toasts, and the symbols received
// watchlists add to open watchlist panels.
#include <string>
#include <string_view>
#include <vector>

#include "sync/job.hpp"

namespace qx::shell {
struct DockLayout;
struct DockPanel;
struct SettingsStore;
struct KeyBinding;
}  // namespace qx::shell

namespace qx::app {

inline constexpr size_t kConflictLogLines = 20;

// Appends one line per conflict of the report and keeps the newest 20.
void append_conflict_log(std::vector<std::string>& log, const sync::SyncReport& report);
// Drops the oldest lines until the newest 20 remain.
void trim_conflict_log(std::vector<std::string>& log);
// The closing toast: conflicts with a copy, else received items, else none.
std::string sync_summary_toast(const sync::SyncReport& report);

// The panel's title when it is a valid item name, else "Watchlist <id>".
std::string watchlist_panel_name(const shell::DockPanel& panel);
// The panel's instruments as {"venue","symbol"} objects, read through the layout's table.
std::vector<core::JsonValue> panel_watchlist_symbols(const shell::DockLayout& layout, const shell::DockPanel& panel);
// One snapshot per watchlist panel name with symbols (the first panel of a name wins).
std::vector<sync::WatchlistSnapshot> watchlist_snapshots(const shell::DockLayout& layout);
// Adds the symbols of received watchlist files to every watchlist panel of that name;
// the number of symbols added (0: the layout is unchanged).
uint32_t add_received_watchlists(shell::DockLayout& layout,
                                 const std::vector<std::pair<std::string, std::string>>& files);
// What the user is told when received settings replaced the live ones, and when
// received watchlists added symbols to the layout's watchlist panels.
inline constexpr std::string_view kSettingsFromCloudToast =
    "Settings updated from the cloud. A few take effect after a restart.";
std::string watchlist_symbols_added_toast(uint32_t added);

// The settings store of received settings.json bytes, with this computer's
// trading.confirm_live kept (whether live orders ask for confirmation never travels);
// false (nothing changed) when the bytes are not a settings document.
bool settings_from_sync_reply(std::string_view bytes, const shell::SettingsStore& live, shell::SettingsStore& out);
// The key bindings of received keymap.json bytes; false when they are not a key map.
bool keymap_from_sync_reply(std::string_view bytes, std::vector<shell::KeyBinding>& out);

}  // namespace qx::app
