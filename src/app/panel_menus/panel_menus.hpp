#pragma once
// The panel menus area: the menus and strips a trader opens on a chart, DOM or tape: the control
// strips with their chips and bar, chart type, exchange, compare and events menus, the popover
// frame, a chart's indicator list and editor, the drawing card and the tape filter; for a
// developer, their models in the library and their drawing in ui/. Owns the library
// qx_app_panel_menus, the records PopoverFrameIn, PopoverFrameOut, DrawingCardIo and TapeFilters,
// and the chart's "Indicators" window. Uses: commands, dock, settings, windows; its ui/ also
// accounts, chart, chrome, panels, trading.
//
// The panel menus' frame phases on the App (their bodies live in ui/).
#include <array>
#include <cstdint>
#include <string_view>

namespace qx::shell {
struct DockPanel;
}

namespace qx::app {

class App;

// The chart's "Indicators" window, one panel at a time: shown while the command
// state names a live panel (closed once the panel is gone), its queued patches
// applied at once, in this frame.
void indicators_window_pass(App& app);

// Charts, DOMs and tapes have a control strip.
bool panel_has_strip(std::string_view kind);
// Whether a chart's, DOM's or tape's layout entry asks for its control strip ("show_strip": true).
bool panel_strip_shown(const shell::DockPanel& p);
// Draws that strip at the top of `body` (x, y, w, h in screen points) when the layout entry
// asks for it and always under the classic menu bar, its rows wrapping at the body's
// width, with a DOM's position row under it; the height it took (0 without).
float draw_panel_strip(App& app, uint64_t id, std::array<float, 4> body);
// A DOM's position row alone at the top of `body`, where the DOM shows no strip; the
// height it took (0 without an account that can tell).
float draw_position_row(App& app, uint64_t id, std::array<float, 4> body);

}  // namespace qx::app
