#pragma once
// The main window's frame around the docking area: the armed-trading banner,
// the top strip (or the classic menu bar), the connection banners and the
// status bar, fed from the App's state each frame. What the user chooses there
// becomes the App's UI actions, a command or a workspace to install.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::app {
struct HeaderHelp;
}

namespace qx::app {

class App;
struct UiAction;

// The look of the appearance settings on the toolkit (colours, zoom and the
// fonts with the chrome's symbols); at start and after an appearance change.
void chrome_apply_appearance(App& app);
// Every live panel draws its times in the zone of the time-zone settings (at
// start, after those settings changed and whenever panels are built).
void chrome_apply_time_zone(App& app);
// Before a frame: the fonts of a theme chosen inside the last frame are installed
// (the font atlas cannot change while a frame is drawn).
void chrome_between_frames(App& app);

// Draws the chrome for this frame and returns the rectangle left for the
// panels (x, y, w, h in points). `top_done` runs once the armed-trading banner
// and the top strip (or the menu bar) are drawn, before the connection banners
// and the status bar.
std::array<float, 4> chrome_frame(App& app, const std::function<void()>& top_done = {});

// How long the chrome took to draw in the last frame (ns), for the frame benchmarks.
int64_t chrome_last_frame_ns(const App& app);

// The strip's workspace choice: a saved layout by name (one that cannot be read leaves the layout
// and toasts 'Could not open "name": reason'), or the starter workspace for an empty name.
void chrome_open_workspace(App& app, const std::string& name);

// Opens the chrome's menu `key` ("app", a classic menu's name, ...) without a
// click, 20 frames from now (the scripted check of menus).
void chrome_request_menu(App& app, std::string_view key);
// What a panel that waits for its data says: the sources being connected, or why
// there are no prices and when the program tries again.
std::string chrome_waiting_panel_text(const App& app);
// The broker sign-in banner may show again (after a new broker login), though hidden before.
void chrome_signin_banner_show_again(App& app);

// Draws a panel's header row (link dot, symbol, candle length, chart type,
// the overflow menu) at the top of its tab body `rect` (x, y, w, h in points)
// and returns the height it took.
float chrome_panel_header(App& app, uint64_t panel_id, std::array<float, 4> rect);

// A tape's filter controls (side, smallest size and value, large only, the summary),
// with the field texts the App keeps per panel; the ••• menu and the tape's strip
// both draw them.
void chrome_tape_filter_menu(App& app, uint64_t panel_id, std::vector<UiAction>& queue);
// A chart's "Bar length" list, as the header's and the strip's choosers open it: the time,
// range and delta rows in sizes of `units` per whole, then in a column of its own the
// bars of a number of trades or a traded amount, and the way back to time bars.
void chrome_bar_length_list(App& app, uint64_t panel_id, std::optional<uint64_t> units, std::vector<UiAction>& queue);

// A panel body's hover text and a column's help card beside the pointer, in the
// chrome's colours (the toolkit's own tooltip before the chrome's first frame).
void chrome_panel_hover_text(App& app, uint64_t panel_id, std::string_view text,
                             std::optional<std::pair<float, float>> anchor = std::nullopt);
void chrome_panel_column_help(App& app, uint64_t panel_id, const HeaderHelp& help,
                              std::optional<std::pair<float, float>> anchor = std::nullopt);

}  // namespace qx::app
