#pragma once
// The panel menus' frame phases on the App (their bodies live in ui/).
#include <cstdint>

namespace qx::app {

class App;

// The chart's "Indicators" window, one panel at a time: shown while the command
// state names a live panel (closed once the panel is gone), its queued patches
// applied at once, in this frame.
void indicators_window_pass(App& app);

}  // namespace qx::app
