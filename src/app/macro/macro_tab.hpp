#pragma once
// The macro area: the App's side of the Macro tab, where a trader reads sectors, regimes, risk,
// options and the world economy in place of the charts; for a developer, the tab itself is
// src/macro/ui and this area opens it, closes it and routes keys and commands to it. No library: an
// App-side header with its code in ui/. Owns the App's one MacroTabState and the macro.* commands;
// the tab takes the central area, no window of its own. Uses: chrome, commands, news, start,
// tester, windows.
//
// The App's side of the Macro tab: the one tab state it owns, the macro.* commands,
// the page chords the key map leaves to the tab, the central area and the exit hook.
#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace qx::gui {
struct InputEvent;
}
namespace qx::macro_ui {
struct MacroTabState;
}

namespace qx::app {

class App;
struct CommandTable;

// The tab state (made with its seams on first use: the App's clock, the data folder,
// the toolkit's repaint).
macro_ui::MacroTabState& macro_tab_state(App& app);
bool macro_tab_open(const App& app);
// No lake load or catalogue read of the tab is pending (scripted runs wait for it).
bool macro_tab_settled(const App& app);
// "macro.open" toggles the tab; "macro.goto_<page>[:...]" opens it on a page; the
// exact "macro.goto_sectors" on the Sectors page hides it.
void register_macro_commands(CommandTable& t);
// Every command of the dispatcher but the tab's own hides the tab before it runs, so what it
// changes is not left behind the tab; the search box, the scripted input checks and the
// commands that only change the look (theme, text size, colours, full screen) leave it open.
void macro_tab_command_seen(App& app, std::string_view id);
// Hides the tab: what the user asked for next (a workspace, a panel or symbol picked in the
// search box) is under it.
void macro_tab_give_way(App& app);
// While the tab is open it takes Alt+Left/Right, Ctrl+Page Up/Down and Alt+0..9.
bool macro_tab_owns_key(const App& app, int code, int mods);
// Before the toolkit sees the frame's input: while the tab is open, its page chords are
// taken out of `events`, so a focused text field does not act on them as well.
void macro_tab_take_keys(const App& app, std::vector<gui::InputEvent>& events);
// Draws the tab into the central area when it is open; false when it is closed.
bool macro_tab_central(App& app, std::array<float, 4> rect);
// The workers' repaint handle no longer reaches the toolkit.
void macro_tab_exit(App& app);

}  // namespace qx::app
