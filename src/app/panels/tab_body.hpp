#pragma once
// The body of one panel tab: everything below the tab bar for one panel of the
// layout. It shows the panel's rendered picture or its state text ("This panel
// could not start: ...", "Connecting...", or for a kind this build cannot make
// yet its name and the data status), stamps where the panel was shown for the
// render pass, makes the panel the focused one on a click, and hands the
// pointer input over the body to the panel. A dock calls it once per shown
// tab inside the tab's region of the current ImGui window.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qx::app {

class App;

// The height of the order ticket under a DOM or chart: compact (152 + 64 with
// the extra buttons or + 26, plus 26 for a bracket row) when the body is
// narrower than 300 or the tab lower than 560 points, else 272 (+ 26).
// `label_row`: the height of the paper account's label under the route, which the compact
// ticket's extra rows would otherwise push the one-click switch out of sight for.
float ticket_height(float body_width, float tab_height, bool extra_buttons, bool bracket_row, float label_row = 0);
// Whether a ticket of that height is drawn: a body wider than 200 points and higher than 120 + the ticket.
bool ticket_fits(float body_width, float body_height, float ticket);
// The text over a panel whose paint failed: that it will retry (4 failures or fewer) or
// was paused, then on a line of its own the first 160 characters of the error (whole
// characters, so a cut never splits one).
std::string panel_failure_text(uint32_t failures, std::string_view error);

// The note at the foot of a chart whose instrument has had no trade since the app
// started ("No BTCUSDT trade yet since the app started. ..."): only with `show` and
// when `trades_seen` knows the instrument with a count of 0.
std::optional<std::string> no_trade_note(bool show, const std::map<uint32_t, uint64_t>& trades_seen,
                                         uint32_t instrument, std::string_view symbol);

// Draws the body of panel `panel_id` into `rect` (x, y, w, h in window points) of the current window.
// A panel that is not `live` this frame shows its last picture without being painted again.
void panel_tab_body(App& app, uint64_t panel_id, std::array<float, 4> rect, bool live = true,
                    bool settings_window = false);

// Without a dock: one window per panel area of the layout laid into `rect`, each
// with a title row (link colour and title) above the panel's tab body.
void draw_panel_areas(App& app, std::array<float, 4> rect);

}  // namespace qx::app
