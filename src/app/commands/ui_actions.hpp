#pragma once
// UI actions: code that draws the interface never changes the App, the layout
// or a panel while drawing them. A menu entry, tab header, button or panel
// body pushes a `UiAction`; the list's owner applies the actions one at a
// time, in push order, once the drawing that made them is finished (same
// frame, UI thread). An action pushed while a list is applied waits for that
// list's next drain.
#include "app/commands/ui_action.hpp"

namespace qx::gui {
class Toolkit;
}

namespace qx::app {

class App;

// Applies one action to the App (adds 1 to its UI generation first).
void apply_ui_action(App& app, UiAction action);
// Takes the App's queue whole and applies it front to back; actions pushed meanwhile wait for the next drain.
void drain_ui_actions(App& app);
// One panel's settings patch, checked by the built panel and stored in its layout leaf; no
// program-wide setting follows it (the UI action of the same patch also syncs those).
void apply_panel_patch(App& app, uint64_t id, const core::JsonValue& patch);

// The toast of a chart asked for the start of a time range.
inline constexpr const char* kPickRangeToast = "Click a candle: the time range starts at that candle.";

}  // namespace qx::app
