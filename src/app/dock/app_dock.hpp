#pragma once
// The dock area: how a trader arranges panels: docked tabs that drag to join, swap, split and tear
// out into floating windows, with drop hints and tab titles; for a developer, docking states
// rebuilt from the layout after every edit and the user's drags written back. Owns the library
// qx_app_dock and the state AppDock (one in the App), DockHost, DockUiState and FloatingDock; no
// window of its own. Uses (from ui/ only): chrome, commands, panels, start.
//
// The App's docking area: the layout shown as docked tabs in the main window
// (floating windows as inner windows of it), each tab's body drawn by the
// panel tab body, and what the user does there turned into UI actions and
// layout edits. One call per frame from the frame update.
#include <array>
#include <cstdint>
#include <vector>

#include "app/dock/tab_title.hpp"

namespace qx::shell {
struct DockLayout;
}

namespace qx::app {

class App;

// A frame of the docking area in steps: `dock_frame` shows the main window's area in
// `rect` (x, y, w, h in points), unless the Macro tab or a tester run fills it;
// `dock_apply_queued_actions`, at the end of the central area, carries out the UI
// actions and commands queued since the last one (the main area's of this frame, the
// floating windows' of the last); `dock_floating_frame` shows every floating window,
// each frame, and stores a window moved, resized or closed (its panels back into the
// main window); `dock_sync`, after the dialogs, writes the user's drags back into the
// layout (marked changed for the autosave).
void dock_frame(App& app, std::array<float, 4> rect);
void dock_apply_queued_actions(App& app);
void dock_floating_frame(App& app);
void dock_sync(App& app);
// The overlay for placing a new panel over the main window's docked panels (a
// widget chosen from the add button waits for its place), and the commit of
// the chosen place into the layout.
void dock_placing_phase(App& app);
// Begins a borderless, unpadded window over the rectangle (x, y, w, h) that stays
// under every other window: the area the main window's panels are drawn in.
// The caller ends it.
void begin_area_window(const char* id, std::array<float, 4> rect);

// The floating windows' fences after their last frames: the panel textures they
// showed are drawn into again only after those draws.
void dock_native_frame_fences(const App& app, std::vector<void*>& out);

// The docking areas' colours for the look in force: a built-in theme's tabs and bodies
// (the package's own for the Custom look) and the drop targets in the windows' accent.
gui::dock::DockStyle current_dock_style(const App& app);

// The add-widget picker inside the open menu: a chosen widget waits for its
// place in the docking area; a market-information entry queues its command.
void dock_widget_menu(App& app);

// The order routes and account sessions as the tab titles read them: a chart
// or DOM whose orders go to an armed, not killed account says "LIVE".
struct DockOrders {
  std::vector<AccountRoute> routes;
  std::vector<AccountState> sessions;
  OrderContext view() const { return {routes, sessions}; }
};
DockOrders dock_orders(const App& app);

// A hash of the layout's shape: trees, panel ids and kinds, active tabs,
// split ratios and floating windows (not their rectangles). The docking
// states are built again when it changes.
uint64_t layout_shape_hash(const shell::DockLayout& layout);

}  // namespace qx::app
