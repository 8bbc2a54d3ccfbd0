#pragma once
// The feature windows of the main window (alerts, replay and import, ...) as the App
// holds them: one record beside the App, one call in the frame's "windows" phase, the
// commands that open them, and the chart's "new alert here" entry.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/usage/suggestion.hpp"
#include "app/windows/open_dialog.hpp"

namespace qx::app {

class App;
struct CommandTable;
struct FeatureWindows;
struct FeatureWindowsDeleter {
  void operator()(FeatureWindows* w) const;
};
using FeatureWindowsPtr = std::unique_ptr<FeatureWindows, FeatureWindowsDeleter>;
FeatureWindowsPtr feature_windows_new();

// Once per frame, in the quotes phase: the alerts step and the recordings retention check.
void feature_windows_market_upkeep(App& app);
// Once per frame, in the "windows" phase: the alerts, export and replay windows.
void feature_windows_frame(App& app);
// The windows the dialogs pass draws in sub-phases of their own, each timed apart.
enum class FeatureDialog : uint8_t {
  CloudSync,     // the cloud sync window
  About,         // the start notices and the about window
  Connections,   // the connections window and the connection request form
  Diagnostics,   // the performance diagnostics window
  Retention,     // the recording retention prompt
  UsageData,     // the usage data window
  Suggest,       // the suggestion window
  Accounts,      // the accounts window
  BrokerSignIn,  // the broker sign-in window
  SetupGuide,    // the setup guide
  OptionChain,   // the broker's option chain window
  Help,          // a panel's settings window, the keyboard shortcuts and the quick tour
};
void feature_dialog_phase(App& app, FeatureDialog which);
// Reads the news settings from the layout and starts the fetcher "qx-news" (without
// `fetch` it is handed no feeds); the stop asks it to end without waiting for it.
void feature_windows_start_news(App& app, bool fetch);
// A workspace layout was applied: its "news" member replaces the news settings
// (the defaults without one), keeping the read mark when the layout gives none,
// and the fetcher takes its feeds, tags and refresh.
void feature_windows_apply_layout_news(App& app);
void feature_windows_stop_news(App& app);
// The news pane and the tool rail at the right of the docking area `rect` (x, y, w, h);
// gives the area left for the panels.
std::array<float, 4> news_pane_frame(App& app, std::array<float, 4> rect);
// Registers the commands of these windows (alerts, news, connections, setup guide, help,
// usage data, export, diagnostics, the "replay." and "schwab." families).
void register_feature_window_commands(CommandTable& t);
// Runs a command through the App's command table without counting a use, as the feature
// windows' buttons do; false when the table has no handler for it.
bool feature_windows_command(App& app, std::string_view id);
// The "Load inputs" open-file dialog as a blocking call for its dialog thread: the
// windows' shared dialog (zenity when installed, else our browser, which the frame
// draws while the thread waits). The chosen path, none when cancelled.
std::function<std::optional<std::string>()> load_inputs_chooser(App& app);
// The windows' shared dialog as a blocking call of any title and filters (see above).
ChooseFile feature_file_chooser(App& app);
// A file dropped on the main window that is not a strategy: opens the import window on
// it while no import session exists (the first of several dropped files); false otherwise.
bool replay_open_dropped_file(App& app, const std::string& path);
// No replay list is being read and no import is detecting, scanning or importing: what
// a scripted window run waits for before it takes a picture of these windows.
bool replay_windows_settled(const App& app);
// The start's check whether "Before you start" was accepted has answered: what a
// scripted window run waits for before it takes a picture of a first start.
bool start_notices_settled(const App& app);
// Opens the alert editor on a new alert for a chart (its instrument) at a price.
// Lays out the printable ASCII characters at the sizes the panels draw text of `size_pt`
// points, in both faces, so the first frames at that size do not rasterise them; nothing
// while the window has no renderer. At window start and after the text size changes.
void prewarm_ascii_glyphs(App& app, float size_pt);

void open_alert_editor_for_chart(App& app, std::optional<uint64_t> panel, std::optional<double> price);
// Opens the alert editor on a new alert whose level follows a line drawn on a chart: the
// chart's instrument, the line's prices and extensions, the chart's bar length. Another
// kind of drawing gives a toast and leaves an open editor as it is; no instrument, no
// chart or no such drawing does nothing.
void alert_from_drawing(App& app, uint64_t panel, uint64_t drawing);
// The alert rules whose level follows drawing `drawing` of the chart `panel`.
uint32_t alerts_following_drawing(App& app, uint64_t panel, uint64_t drawing);
// The program's logo in a square of `size` points at the cursor (the About window at 56,
// the menu bar at 20), from the picture that matches the display's pixels per point.
void draw_logo(App& app, float size);

// What the mail forms ("Request a connection", the suggestion form) do with Send and Copy
// text: the address handed to the system (its failure said by the form), the text put
// on the clipboard.
SuggestActions mail_form_actions(App& app);

}  // namespace qx::app
