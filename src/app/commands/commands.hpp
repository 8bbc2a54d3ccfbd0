#pragma once
// The commands area: everything a trader asks for by key chord, menu, button or the palette
// ("Search everything", Ctrl+K) goes through one command table; for a developer, the table and its
// one-lookup dispatch (each area registers its handlers when the App is built), the queued UI
// actions and the "check." input driver of scripted runs. Owns the library qx_app_commands, the
// state CommandTable and CommandState (both in the App), UiAction and InspectionDriver, and the
// "Search everything" window. Uses: symbols; its ui/ also accounts, chart, chrome, cloud,
// connection, frame, macro, panels, settings, start, tester, trading, windows.
//
// The command dispatcher and the panel message channel. Every command reaches
// the App through `run_command`: key chords, menus, buttons, queued UI actions
// and the text requests panels send back. A command is one lookup in the App's
// command table (command_table.hpp), which every area fills with its handlers
// when the App is built; commands that belong to a panel kind are forwarded to
// that panel as a panel command; an id nobody handles ends in the toast
// "Not available yet: <id>". Panels are reached only through their
// panel interface: `send_panel_message` delivers one message and returns the
// reply, `change_panel_setting` carries out what the reply asks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/host/panel.hpp"

namespace qx::app {

class App;

// 1 to 48 bytes, starts with a-z, only a-z 0-9 "." "_" "-", no run of more
// than 5 digits, no run of 12 or more letters and digits that mixes both.
bool usage_name_is_safe(std::string_view id);

// Runs one command for the App, for `target` when given.
void run_command(App& app, std::string_view id, std::optional<uint64_t> target = std::nullopt);
// Runs the handler the App's command table has for `id`, without counting a use; false when none.
bool run_command_entry(App& app, std::string_view id, std::optional<uint64_t> target = std::nullopt);
// Fills the App's command table: the dispatcher's own ids, each area's handlers, and the
// "not yet" answer for the rows of the program's command table that nothing runs.
struct CommandTable;
void command_table_build(CommandTable& t);
// The answer to an id nobody handles: the toast "Not available yet: <id>".
void command_not_available(App& app, std::string_view id);

// The panel a command acts on: the given one when it exists, else the focused
// one, else the first of `kind` in the focused panel's link group, else the
// first of `kind` in layout order (empty kind: any).
std::optional<uint64_t> resolve_target_panel(const App& app, std::optional<uint64_t> given, std::string_view kind);

// Delivers a message to a built panel; none for an unknown or unbuilt panel.
std::optional<sdk::PanelResponse> send_panel_message(App& app, uint64_t panel, const sdk::PanelEvent& message);
// Carries out a panel's reply.
void change_panel_setting(App& app, uint64_t panel, sdk::PanelResponse reply);

// Opens a web address in the user's browser: "xdg-open" started directly (no
// shell sees the address); false when it could not be started.
bool open_in_browser(const std::string& address);
// Collects the exit of openers that have ended (each frame; never waits).
void reap_browser_openers();

// The toasts of commands that need a panel kind the layout lacks.
inline constexpr const char* kAddChartFirst = "Add a chart first (Layout, Add panel, Chart).";
inline constexpr const char* kAddDomFirst = "Add a DOM first (Layout, Add panel, DOM).";

}  // namespace qx::app
