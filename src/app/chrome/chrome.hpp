#pragma once
// The chrome area: the frame a trader sees around the panels: the top strip and its menus (or the
// classic menu bar), the armed-trading and connection banners, the status bar, each panel's header,
// themes and text size, and the layout and template dialogs; for a developer, drawn from plain
// inputs into a ChromeOutput. Owns the library qx_app_chrome, the state AppChrome (one in the App),
// LayoutDialogs and Appearance, and the windows "Save layout as", "Open layout", "Save panel
// template", "Apply a template" and "Import template". Uses: commands; its ui/ also accounts,
// cloud, connection, dock, fundamentals, panel_menus, panels, settings, start, tester, trading,
// windows.
//
// The chrome of the main window: the armed-trading banner, the top strip (or the
// classic menu bar), the connection banners, the status bar, and each panel's
// header, link dot and ••• menu. Everything draws with ImGui into the current
// frame from plain inputs and leaves what the user chose in a ChromeOutput;
// nothing here changes panels, layouts or settings.
//
// Per frame, on the UI thread, the App does:
//
//   ChromeOutput out;                                  // empty each frame
//   float y = armed_banner_panel(colors, accounts, 0); // topmost line, when armed
//   y = top_panel(top_inputs, out, y);                 // strip or classic bar; bottom edge
//   // the App now opens out.workspace, applies out.actions in order, then runs out.command
//   y = connection_banners(banner_inputs, out, y);
//   float floor = status_bar_panel(status_inputs, out); // top edge of the status bar
//   // panels are laid out between y and floor; inside each tab body:
//   link_row(link_inputs, out);                        // chart, DOM and tape only
//   panel_header(header_inputs, out);                  // while headers are shown
//
// The App then acts on the rest of `out` (repaint request, flags, popover
// request). apply_appearance runs after any appearance setting changed.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/chrome/contrast.hpp"
#include "app/commands/ui_action.hpp"
#include "core/json.hpp"

namespace qx::scene {
struct Theme;
struct ChartStyle;
}  // namespace qx::scene
namespace qx::shell {
struct KeyBinding;
struct CommandSpec;
struct SettingsStore;
}  // namespace qx::shell

namespace qx::app {

// RGBA8, red in the lowest byte (the same order as ImGui's packed colours).
using Rgba = uint32_t;

// ---- requests and actions the chrome leaves behind

// A request to open one menu without a click once the pass counter reaches due_pass.
// The control that takes it empties the key and sets due_pass to UINT64_MAX (none left).
// While one waits, top_panel asks for a repaint every frame until it is due.
struct MenuOpenRequest {
  std::string key;
  uint64_t due_pass = 0;
};
// What "check.menu:<key>" stores: due 20 passes after the current one.
MenuOpenRequest menu_open_request_for(std::string_view key, uint64_t current_pass);

// Clicks queue the App's own UiAction (app/ui_action.hpp): the App applies them
// in order after the frame's drawing.

// The one request to open a panel settings popover on a page.
struct PanelPopoverRequest {
  uint8_t page = 0;
  uint8_t second = 0;
  uint64_t index = 0;
  uint64_t panel = 0;
  float x = 0, y = 0;
  uint8_t last = 0;
  friend bool operator==(const PanelPopoverRequest&, const PanelPopoverRequest&) = default;
};

// Everything the user chose in one frame, in the order the App applies it.
struct ChromeOutput {
  std::optional<std::string> command;    // pending command; a later click replaces an earlier one
  std::optional<std::string> workspace;  // a saved layout name; empty text = the starter layout
  std::vector<UiAction> actions;         // in queue order
  std::optional<PanelPopoverRequest> popover;
  float top_area_bottom = 0;
  bool beta_notice = false;      // "BETA" clicked
  bool signin_hide = false;      // broker banner "Hide" (applied before sign-in)
  bool signin_click = false;     // broker banner "Sign in": run schwab.signin
  bool open_automation = false;  // the automation label
  bool stop_automation = false;  // "Stop all" (positions kept)
  bool open_live = false;        // an account label
  bool open_sync = false;        // the cloud sync label
  bool kill_switch = false;      // "Kill switch": the App runs live.kill
  // Earliest timed repaint asked for (ns from now); 0 = repaint continuously.
  std::optional<int64_t> repaint_after_ns;
  void ask_repaint(int64_t ns) {
    if (!repaint_after_ns || ns < *repaint_after_ns) repaint_after_ns = ns;
  }
};

// ---- colours

// The colours the chrome draws with, made once per appearance change.
struct ChromeColors {
  Rgba bg = 0, panel = 0, border = 0, text = 0, muted_text = 0;
  Rgba accent = 0, on_accent = 0;  // on_accent already readable on the accent
  Rgba positive = 0, caution = 0, negative = 0;
  Rgba status_good = 0, status_caution = 0, status_alert = 0;  // darkened on light themes
  Rgba danger_fill = 0, on_danger = 0, info_fill = 0, on_info = 0;
  Rgba real_money_fill = 0, sim_money_fill = 0;
  std::optional<Rgba> highlight_fill, highlight_text;  // named themes only (the symbol chip)
  float corner_radius = 0;                             // whole points 0..255
  bool light = false;
};
// From a named theme, or (theme null) the Custom look's base chosen by appearance.colors.
// With colour-blind colours on, the good status colour is the blue of buying, not green.
ChromeColors chrome_colors(const scene::Theme* theme, std::string_view custom_colors, bool color_blind = false);

// The requested colour when it reads at 4.5 on the background, else white or black.
Rgba readable_text_color(Rgba background, std::optional<Rgba> requested);

// ---- texts and rules shared by the drawing code (pure)

// The lines of a hover text: each ends at a line feed, a carriage return just before
// one is dropped, and a line feed at the very end starts no further line (an empty
// line between two line feeds stays).
std::vector<std::string> hover_text_lines(std::string_view text);
// "A", "A and B", "A, B and C"; empty for none.
std::string join_with_and(std::span<const std::string> names);

// Saved layouts: <data>/layouts/<name>.json, none when the name rule refuses it.
std::optional<std::string> saved_layout_path(std::string_view data_folder, std::string_view name);
// Stems of layouts/*.json in byte order; a missing folder lists as empty.
std::vector<std::string> list_saved_layouts(std::string_view data_folder);
// The toast of a refused layout name.
inline constexpr std::string_view kLayoutNameRefused = "Use letters, numbers, spaces, - and _ only.";

// The new appearance.text_size of view.zoom_in (+1) or view.zoom_out (-1).
double zoom_step(std::optional<double> current, int direction);

// ---- the armed-trading banner

struct StatusAccountFacts {
  std::string name;
  uint8_t state = 2;  // 0 reconnecting, 1 connecting, 2 not ready, 3 checking, 4 live, 255 reconnecting
  bool armed = false;
  bool killed = false;
  bool real = false;    // a real exchange account
  bool synced = false;  // first synchronisation done
};
struct ArmedBanner {
  std::string text;
  Rgba fill = 0, text_color = 0;
};
// None when no account is armed; real-money accounts win.
std::optional<ArmedBanner> armed_banner_of(std::span<const StatusAccountFacts> accounts, const ChromeColors& colors);
// Draws the banner panel at y when one is due; returns the new top.
float armed_banner_panel(const ChromeColors& colors, std::span<const StatusAccountFacts> accounts, float y);

// The one-time toast about symbol names the exchanges refuse; none for no names.
std::optional<std::string> skipped_symbols_text(std::span<const std::string> refused);

// ---- the data source

enum class StatusSourceKind : uint8_t { Connecting, Live, Degraded, Practice, SpeedTest, Replay };
struct SourceStatus {
  StatusSourceKind kind = StatusSourceKind::Connecting;
  std::string names;  // joined feed names, or the practice or replay source name
  uint8_t feed_state = 0;
};
// The data connection as the chrome reads it.
struct ConnectionFacts {
  bool connected = false;
  uint8_t source_kind = 0;              // 0 live venues, 1 practice, 2 speed test, 3 replay
  std::vector<std::string> feed_names;  // live venues
  std::string source_name;              // practice or replay
  uint8_t feed_state = 0;
  std::vector<std::string> setup_sources;  // distinct source names of the instruments being set up
  int64_t setup_started_ns = 0;
  bool active = false;
  std::optional<std::string> error;
  bool broker_signin_missing = false;
  bool has_broker_instrument = false;  // an instrument on the broker's venue
  // Feeds that are down (joined names) and whether no price has come yet.
  std::optional<std::string> down_names;
  bool no_price_yet = false;
  bool trying = false;                 // a connect is under way
  std::optional<int64_t> retry_at_ns;  // after a refusal: when the next connect starts
  int64_t feed_state_since_ns = 0;     // connected: since when the feeds are not all live
  int64_t running_since_ns = 0;        // connected: since when its engine runs
  // Connected to exchanges: when market data last came; none before any did.
  std::optional<int64_t> last_data_ns;
  // The connect under way, as its thread published it: its stage (0 none, 3 built: no note;
  // 1 and 2 ask the exchanges about each symbol), the stage's words, whether a long list of
  // symbols makes it wait long, and when it started.
  uint8_t attempt_stage = 0;
  std::string attempt_reason;
  bool attempt_long_wait = false;
  std::optional<int64_t> attempt_started_ns;
};

// The note of a connection that waits too long or was refused (flag set), or of a live
// feed that stalled (flag clear): which sources, and what is wrong with them.
struct FeedStatusNote {
  std::string sources;
  std::string detail;
  bool flag = false;
};
// The detail of a connection that waits without an error text.
std::string exchange_slow_text();
// Whether the error is, byte for byte, the request-limit sentence.
bool is_request_limit_error(const std::optional<std::string>& error);
// A stalled feed's note: the feed names and the name of their state ("Stale", ...).
FeedStatusNote stalled_feed_note(const ConnectionFacts& c);
// The feed state's name: "Idle", "Connecting", "Syncing", "Live", "Stale",
// "Reconnecting", "Stopped", "Error".
std::string_view feed_state_name(uint8_t state);
// What the window says about a connection with no prices, none while the connecting banner
// (or nothing) is due: before it runs, a refusal at once (a request limit only waits) or a
// connect whose stage lasts more than 3 s (more than 9 s while it asks the exchanges about
// the symbols, 120 s with a long list of them); once it has run for 10 s, its error text, or
// "the exchange is slow to answer" when its last market data is more than 10 s old.
std::optional<FeedStatusNote> connection_problem_note(const ConnectionFacts& c, int64_t now_ns);
// "Trying again in 12 s." while a refused connection waits for its next try, "Trying
// again now..." while it runs; empty otherwise.
std::string connection_retry_text(const ConnectionFacts& c, int64_t now_ns);
// The text of a panel that waits for its data: "Connecting to {}...", the note and its
// retry on two lines, a stale or reconnecting feed's note after 10 s, or "Connecting..."
// when no source is known.
std::string waiting_panel_text(const ConnectionFacts& c, int64_t now_ns);

SourceStatus source_status_of_connection(const ConnectionFacts& c, int64_t now_ns = 0);
// The strip's short text: "… live", "… connecting", "practice prices".
std::string strip_status_text(const SourceStatus& s);
// The status bar's data-source label: "Connecting to {}...", "Live prices from {}", ...
std::string status_source_label(const SourceStatus& s);
Rgba source_status_color(const SourceStatus& s, const ChromeColors& colors);
// The feed state's words ("getting the prices", ...); empty outside the table.
std::string_view status_feed_state_text(uint8_t state);

// ---- the top area

struct TopInputs {
  const ChromeColors* colors = nullptr;
  std::span<const shell::KeyBinding> bindings;
  std::string theme_name;            // the effective theme name
  bool classic_menu = false;         // appearance.classic_menu is JSON true
  bool show_strip = true;            // false: the classic menu bar instead
  std::vector<std::string> layouts;  // list_saved_layouts, read this frame
  SourceStatus source;
  MenuOpenRequest* menu_request = nullptr;  // the App's; a matching, due request is consumed
  uint64_t pass = 0;                        // the toolkit's pass counter
  float width = 0;                          // window width in points
  // The dock's add-widget menu body, drawn inside the "+  Widget" popup.
  std::function<void(std::vector<UiAction>&)> widget_menu;
  // The program logo, 20 by 20 points; a plain square when not given.
  std::function<void(float size)> logo;
};
// Draws the strip or the classic bar as a panel at y; returns its bottom edge.
float top_panel(const TopInputs& in, ChromeOutput& out, float y);

// The strip's items, in the order they are dropped from a row too narrow for all of
// them: the first goes first. The program menu and the status dot always stay.
enum class StripItem : uint8_t { Logo, Beta, Status, Keys, Search, Workspace, Widget, Gear, Program, Dot };
inline constexpr size_t kStripItems = 10;
// Each item's width in points (indexed by StripItem); the status text's is its whole
// text's, `status_least` that of its shortest form (its first word and "..").
struct StripWidths {
  std::array<float, kStripItems> full{};
  float status_least = 0;
};
struct StripSpan {
  float x = 0, w = 0;
  bool shown = false;
};
struct StripLayout {
  std::array<StripSpan, kStripItems> items;
  const StripSpan& operator[](StripItem i) const { return items[static_cast<size_t>(i)]; }
};
// The row between `left` and `right`: logo, program menu, BETA and workspace from the left
// with 10-point gaps; gear, "+  Widget", "API keys", status text and dot from the right
// with 8-point gaps; the search button (120 to 440 points) centred in what is left. When
// the row is short the search button narrows to 120 first, then the status text down to
// its shortest form, then items are dropped in StripItem order until the rest fits.
StripLayout strip_layout(const StripWidths& widths, float left, float right);

// Strip or classic bar: --ui-preview "classic" never shows the strip, "minimal" always
// does; otherwise the strip unless appearance.classic_menu holds the JSON boolean true.
bool strip_shown(std::string_view ui_preview, bool classic_menu_is_true);
// The toast after strip.classic_menu flipped the setting from `was_on`.
std::string_view classic_menu_toast(bool was_on);

// The program menu's table rows (id, label) of one group 0..5.
struct MenuRow {
  std::string_view id, label;
};
std::span<const MenuRow> program_menu_group(int group);
std::span<const MenuRow> view_menu_rows();

// The classic bar's menus: names in first-appearance order of the command table.
std::vector<std::string_view> classic_menu_names(std::span<const shell::CommandSpec> table);
struct ClassicEntry {
  std::string_view text;  // row text, or the submenu's name
  std::string_view id;    // empty for a submenu
  bool submenu = false;
  bool separator_before = false;
};
// What the bar shows in one menu (direct rows, then submenus, then Quit / "Add a symbol...").
std::vector<ClassicEntry> classic_menu_entries(std::span<const shell::CommandSpec> table, std::string_view menu);
// The rows of one submenu of one menu, with the table's default shortcut.
std::vector<const shell::CommandSpec*> classic_submenu_rows(std::span<const shell::CommandSpec> table,
                                                            std::string_view menu, std::string_view sub);

// ---- banners and status bar

struct BannerInputs {
  const ChromeColors* colors = nullptr;
  const ConnectionFacts* connection = nullptr;
  bool signin_hidden = false;
  int64_t now_ns = 0;
  float width = 0;
};
// Draws the sign-in banner and then the feed-down or connecting banner at y; returns the new top.
float connection_banners(const BannerInputs& in, ChromeOutput& out, float y);
// "{} feed(s) down, reconnecting..."
std::string feed_down_text(std::string_view names);
// The sources a connection is still being made to, as the waiting panels and the status
// bar name them; none once a problem note speaks for it.
std::optional<std::string> connecting_names(const ConnectionFacts& c, int64_t now_ns);
// The connecting banner's names, or none when it is not shown: no feed down, active and
// without an error; while set up, only in the first 10 s after the set-up began; when
// connected, only to live venues whose feeds are still getting the prices.
std::optional<std::string> connecting_banner_names(const ConnectionFacts& c, int64_t now_ns);

enum class SyncState : uint8_t { Off, Waiting, Running, Done, Problem };
struct StatusInputs {
  const ChromeColors* colors = nullptr;
  SourceStatus source;
  std::optional<double> refresh_hz;
  std::optional<std::string> practice_text;
  std::optional<int64_t> screen_delay_p99_ns;
  std::optional<int64_t> clock_offset_ns;
  // The next big event: time, title and its clock text in the user's zone.
  std::optional<int64_t> event_ns;
  std::string event_title, event_time_text;
  int64_t now_ns = 0;
  uint32_t automation_trading = 0;  // strategies in state 1 or 2
  std::vector<StatusAccountFacts> accounts;
  SyncState sync = SyncState::Off;
  std::string sync_text;  // done: the run's message; problem: the problem text
  int64_t sync_age_s = 0;
  float width = 0, height = 0;  // the window
  // The user's key map, for the chords the tooltips name.
  std::span<const shell::KeyBinding> bindings;
};
// Draws the bottom panel; returns its top edge.
float status_bar_panel(const StatusInputs& in, ChromeOutput& out);

// The median of the last clock offsets, none with fewer than 5.
std::optional<int64_t> clock_offset_median(std::span<const int64_t> offsets);
// The 99th percentile by nearest rank; none for no samples.
std::optional<int64_t> nearest_rank_p99(std::span<const int64_t> samples);
// The status items' texts.
std::string screen_delay_text(std::optional<int64_t> p99_ns);
std::optional<std::string> clock_warning_text(std::optional<int64_t> offset_ns);
// The clock warning's hover text: where the computer's automatic time is switched on.
inline constexpr std::string_view kClockWarningHover =
    "Times on the screen use the exchange's clock, so the charts are right. Turn on automatic time in Linux "
    "settings (Date & Time) to fix the computer clock.";
enum class Urgency : uint8_t { Good, Caution, Alert };
Urgency event_urgency(int64_t remaining_ns);
std::string refresh_text(double hz);
std::string practice_today_text(int64_t realised, int64_t open, bool any_real_account);
// The age of the last sync, for the status bar and the cloud sync window: "just now"
// under 10 s (and for a clock that went back), then "N s ago", "N min ago", "N h ago".
std::string sync_age_text(int64_t seconds);

// ---- panel headers, link dots and the ••• menu

// The controls other parts own; each draws nothing when not given.
struct HeaderHooks {
  std::function<void(std::vector<UiAction>&)> source_button;                    // every kind
  std::function<void(std::vector<UiAction>&)> tape_filter;                      // tape with an instrument
  std::function<void(std::vector<UiAction>&)> bar_length_menu;                  // chart candle-length list
  std::function<void(std::vector<UiAction>&)> chart_type_menu;                  // chart type list
  std::function<void(std::vector<UiAction>&)> look_button;                      // chart look button
  std::function<void(std::vector<UiAction>&)> route_chooser;                    // "Orders go to"
  std::function<void(std::string_view title, std::vector<UiAction>&)> submenu;  // Events, Compare, ...
};

struct HeaderInputs {
  const ChromeColors* colors = nullptr;
  // The ••• menu's section captions: the muted text of the windows' palette, which in the
  // Custom look is not its base colours' (0: the colours' own muted text).
  Rgba caption_color = 0;
  uint64_t panel = 0;
  std::string kind;    // "chart", "dom", "tape", "watchlist", ...
  std::string symbol;  // "Symbol" when the panel has none
  bool has_instrument = false;
  std::string badge;  // "KILLED", "LIVE", "REAL", "SIM" or "PAPER"
  Rgba badge_color = 0;
  std::string chart_type = "candle";
  std::string chart_style;  // "chart_style" of a candle chart ("candles", "hollow", ...)
  std::string bar_label;    // the candle length as its menu names it ("1 minute", "500 trades")
  const core::JsonValue* config = nullptr;
  bool liq_on = false;       // the chart's liquidation layer ("on" of its "liq" settings)
  bool strip_shown = false;  // a chart's or DOM's control strip is drawn under the header
  MenuOpenRequest* menu_request = nullptr;
  uint64_t pass = 0;
  HeaderHooks hooks;
  float right = 0;  // screen x the row must end before; 0: the content region's edge
  // The user's key map, for the chords the texts name.
  std::span<const shell::KeyBinding> bindings;
};
// Draws one header row into the current window, never past `right`: controls that
// do not fit are dropped, the least needed first, and ••• always stays.
void panel_header(const HeaderInputs& in, ChromeOutput& out);
// How many of a row's controls fit in `room` points, given their widths from the
// most needed on (each after the first costs `spacing` more): the first that
// does not fit ends the row. The first control counts as fitting in any room.
size_t row_fit(std::span<const float> widths, float room, float spacing);
// The ••• menu's body (also for a header drawn inside a menu).
void panel_overflow_menu(const HeaderInputs& in, ChromeOutput& out);
// The chart type button's label: a candle chart's style ("Candles", "Renko",
// ...), "Footprint", "TPO (market profile)", "Resting orders (heatmap)";
// "Candles" for anything else.
std::string_view chart_type_label(std::string_view chart_type, std::string_view chart_style);
// The 23 candle styles in menu order: the "chart_style" key and the label.
struct CandleStyleName {
  std::string_view key, label;
};
std::span<const CandleStyleName> candle_style_names();
// Page of "Settings of this panel...": chart 1 (footprint 2, tpo 3, resting_orders 4), dom 7, tape 8.
std::optional<uint8_t> settings_page_of(std::string_view kind, std::string_view chart_type);
// The panes list after a click on `key` (at most 4 kept).
std::vector<std::string> toggle_pane(std::span<const std::string> panes, std::string_view key);

struct LinkColor {
  std::string_view name;
  Rgba color;
};
// The colour of a group id, any id mapped by ((id - 1) mod 8) + 1.
LinkColor link_color(uint8_t group);
struct LinkInputs {
  const ChromeColors* colors = nullptr;
  uint64_t panel = 0;
  bool linked = false;
  uint8_t group = 1;
  std::optional<int64_t> since_change_ns;  // time since the panel's last link change
};
// The dot, its pulse, its label and its menu: one row of its own, above the panel's header.
void link_row(const LinkInputs& in, ChromeOutput& out);

// ---- layout and template dialogs: the window bodies (the App draws the frames
// titled "Save layout as", "Open layout", "Save panel template", "Apply a template"
// and "Import template", and acts on what a body reports)

struct DialogReport {
  std::optional<std::string> result;  // the chosen or typed name (trimmed); empty = the starter layout
  bool cancel = false;
  bool import = false;
};
// "Name", a field bound to `text`, then "Save" and "Cancel".
void name_entry_body(std::string& text, DialogReport& r);
// One button per saved layout, or the empty-list line; then "Starter layout".
void layout_list_body(std::span<const std::string> names, DialogReport& r);
void template_list_body(std::span<const std::string> names, DialogReport& r);
// The link or path field, then "Import" and "Cancel".
void template_import_body(std::string& text, DialogReport& r);

// "Save layout as" never replaces a saved layout unseen: a name that exists asks first.
struct SaveAsState {
  std::string text;  // the field, kept as typed across frames
};
enum class SaveAsStep : uint8_t { None, Refused, Write, Cancel };
struct SaveAsOutcome {
  SaveAsStep step = SaveAsStep::None;
  std::string name, path;  // Write: the layout goes to path
};
SaveAsOutcome save_layout_as_body(std::string_view data_folder, SaveAsState& state);
// "Could not open \"name\": reason" for a saved layout that could not be read.
std::string open_layout_failed_text(std::string_view name, std::string_view error);

// ---- appearance: the settings turned into the look the window and panels draw with

// What the appearance settings say, read once per change.
struct Appearance {
  std::string theme_name;     // one of the nine, or "custom"
  std::string custom_colors;  // "dark", "light" or "color_blind" (Custom only)
  bool color_blind = false;
  float zoom = 1.0f;  // text size clamped to 0.5..3.0
  float font_px = 12, row_px = 18;
  uint32_t flash_ms = 1000;
  uint8_t number_detail = 0;      // 0 short, 1 normal, 2 full
  float hot_multiple = 2.0f;      // 0 = off
  std::optional<Rgba> hot_color;  // the user's colour when it reads on the panel background
  std::string time_zone = "local";
  int64_t custom_offset_min = 0;
};
Appearance appearance_from_settings(const shell::SettingsStore& s);

// The clock panels draw their times in: the zone kind (UTC, or a fixed offset) and
// the offset in minutes.
struct PanelTimeZone {
  uint16_t kind = 0;  // a core::ZoneKind
  int16_t offset_min = 0;
  bool operator==(const PanelTimeZone&) const = default;
};
// "utc" is UTC; "local" the system's offset at `now_unix_s` (daylight saving
// included); "custom" the given minutes, clamped to 16 bits; none for other text.
std::optional<PanelTimeZone> time_zone_offset_minutes(std::string_view zone, int64_t custom_offset_min,
                                                      int64_t now_unix_s);

// What apply_appearance remembers between calls (kept by the App).
struct AppearanceMemory {
  std::optional<std::string> applied_theme_name;
  std::string installed_fonts;  // the theme's font choice installed last
};
// What the App still has to do after apply_appearance.
struct AppearanceEffects {
  ChromeColors colors;
  std::optional<bool> heat_patch;  // send {"show_heat": value} to every chart when set
  bool zoom_changed = false;       // repaint every viewport
  bool fonts_changed = false;      // the font atlas was rebuilt: upload it again
  bool fonts_pending = false;      // called inside a frame: call again between frames for the fonts
};
// The panel look of the appearance: the theme's chart style with the user's values over it.
scene::ChartStyle panel_look(const Appearance& a);
// Sets the current ImGui context's colours, rounding, zoom and (when the theme's
// font choice changed) its fonts, with the glyphs the chrome uses; then hands the
// panel look and the appearance (time zone included) to `to_panels` when given,
// which the App points at every live panel.
AppearanceEffects apply_appearance(
    const Appearance& a, AppearanceMemory& memory,
    const std::function<void(const scene::ChartStyle& look, const Appearance& a)>& to_panels = {});

// ---- floating help boxes

struct HeaderHelp {
  std::string title, explanation, how_to_read, tip;
};
// The column header's card at the pointer (anchor none) or at a fixed point.
void panel_header_help(int64_t salt, const HeaderHelp& help, const ChromeColors& colors,
                       std::optional<std::pair<float, float>> anchor);
void panel_hover_text(int64_t salt, std::string_view text, const ChromeColors& colors,
                      std::optional<std::pair<float, float>> anchor);
// Where the hover text box of `salt` stands this frame (x, y, w, h), none when it is not shown.
std::optional<std::array<float, 4>> panel_hover_text_box(int64_t salt);

// What the pointer rests on that can have a help card: a column of a DOM (0..19),
// a tape (0..4) or a watchlist (0..8), a chart profile column (its value-kind
// bits), the volume/delta-by-price column, a chart pane or a pane divider.
enum class HelpTargetKind : uint8_t {
  DomColumn,
  TapeColumn,
  WatchlistColumn,
  ProfileColumn,
  ByPriceColumn,
  ChartPane,
  PaneDivider
};
struct HelpTarget {
  HelpTargetKind kind = HelpTargetKind::DomColumn;
  uint32_t column = 0;  // column number, or a profile column's value-kind bits
};
// A help card: its id (DOM columns 0..19, tape 100.., watchlist 200.., profile 300..,
// panes 400..) and its text (title, then three lines; the third may be empty).
struct HelpCard {
  uint32_t id = 0;
  HeaderHelp text;
};
// The card of a target; none for a column number outside its table or a profile
// column with several value kinds (or the kind bit 1).
std::optional<HelpCard> hover_help_card(HelpTarget target);

// ---- test and script support: where each labelled control was drawn this frame

struct ItemRect {
  std::string label;
  float x0, y0, x1, y1;
  std::string detail;  // a menu row's shortcut text
};
// When set, every labelled chrome control appends its rectangle; null to stop.
void set_item_log(std::vector<ItemRect>* log);

}  // namespace qx::app
