#pragma once
// The chart area: what a trader uses on a chart besides its candles: the drawing toolbar, chips and
// tick-trace strips, the plus and price-scale menus, the click popover, the drawing menu, the
// Interval window, saved looks and icons, and drawings shared by every chart of an instrument; for
// a developer, the controls reach a chart only through the panel interface. Owns the library
// qx_app_chart, the state ChartControls (one in the App), DrawingsStore, ChartLooks, IntervalWindow
// and DrawingMenuState, and the "Interval" window. Uses: chrome, panel_menus, panels; its ui/ also
// commands, frame, settings, start, trading, windows.
//
// The chart's own controls in the main window: the drawing toolbar over each
// chart, the chips and tick-trace strips, the click popover and its probes,
// the price-scale and plus menus, the Interval window, and the drawings shared
// by every chart of an instrument. The App holds one `ChartControls`; each
// frame phase calls its one entry below. UI thread only.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chart/chart_popups.hpp"
#include "app/chart/drawings_sync.hpp"
#include "app/chrome/chrome.hpp"
#include "app/panel_menus/popover.hpp"
#include "app/panels/load_indicators.hpp"
#include "core/json.hpp"

namespace qx::app {

class App;
struct CommandTable;
struct PanelSlot;
struct UiAction;

// A popover waiting to open: its kind, panel, click in window points and the
// flag handed to its rows.
struct PopoverRequest {
  uint8_t kind = 1;
  uint64_t panel = 0;
  float x = 0, y = 0;
  uint8_t flag = 0;
  std::string column;  // a DOM popover's column key, empty for none
  uint64_t index = 0;  // the profile column, pane or 1-based instrument
};
struct OpenPopover {
  std::optional<double> price;  // the price under the click, when the chart has one there
  uint8_t kind = 1;
  uint64_t panel = 0;
  float x = 0, y = 0;
  uint64_t opened_frame = 0;
  uint8_t flag = 0;
  std::string column;                          // a DOM popover's column key, empty for none
  uint64_t index = 0;                          // the profile column, pane or 1-based instrument
  std::optional<std::array<float, 2>> offset;  // from the anchor, once it was shown
  std::array<float, 2> size{468, 200};
};

// A price-scale or plus menu, anchored at the click that opened it.
struct AnchoredMenu {
  uint64_t panel = 0;
  std::array<float, 2> anchor{};
  uint64_t opened_frame = 0;
};

struct IntervalWindow {
  IntervalEditor editor;
  uint64_t panel = 0;
};

// Where the placing step would drop a widget (set by "check.placing:").
struct PlacingProbe {
  std::string_view kind;
  bool point_known = false;
  float x = 0, y = 0;
};

// A column header's help shown at a fixed point (set by "check.help:"); it stays
// until another replaces it.
struct HeaderHelpRequest {
  float x = 0, y = 0;  // window points
  HeaderHelp help;
};

// A click on a chart that may have hit a drawing: the point in the chart's
// pixels and where the menu would stand, in window points.
struct DrawingMenuRequest {
  uint64_t panel = 0;
  float px = 0, py = 0;
  float x = 0, y = 0;
};
// The open drawing menu with the texts being edited.
struct DrawingMenuState {
  std::string note, levels, style_name;
  uint64_t panel = 0, drawing = 0;
  float x = 0, y = 0;
  uint64_t opened_frame = 0;
  std::array<float, 2> seen_size{};  // the menu's size in the last frame it was drawn
};

struct ChartControls {
  DrawingsStore drawings;
  float toolbar_width = 0;  // the width the last drawn toolbar took, margins included
  struct ToolbarMemory {
    bool open = false;
    std::optional<std::array<float, 4>> seen;
    bool focus_first = false;  // the handle was pressed from the keyboard: the first tool takes the focus
  };
  std::map<uint64_t, ToolbarMemory> toolbars;
  std::optional<PopoverRequest> popover_request;
  std::optional<OpenPopover> popover;
  std::optional<std::pair<std::string, uint64_t>> popover_probe;  // target, first frame
  core::JsonValue app_snapshot;                                   // "@app" of every popover's settings
  float content_top = 0;  // the bottom edge of the top bar as the top area last drew it: popovers stay below
  std::optional<DrawingMenuRequest> drawing_menu_at;
  std::optional<std::pair<uint64_t, uint64_t>> drawing_menu_for;  // panel, drawing
  std::optional<DrawingMenuState> drawing_menu;
  std::optional<AnchoredMenu> price_scale_menu, plus_menu;
  // What the window's strips, rails and bottom panels leave this frame (x, y, w, h): the drawing
  // menu stays inside it, below the top strip.
  std::array<float, 4> free_area{};
  std::optional<IntervalWindow> interval;
  std::optional<PlacingProbe> placing_probe;
  std::optional<HeaderHelpRequest> header_help_request;
  // Charts being prepared, by panel id (none: no load card), and the last press of a card's button.
  std::map<uint64_t, ChartLoadCard> load_states;
  ChartLoadRequest load_request;
  uint64_t settings_revision = 0;
  // What a popover's cards read, per panel: built once and kept until the panel's settings
  // change, since a chart with many drawings takes long to write out its settings.
  struct CardSettings {
    const void* source = nullptr;  // the live panel object, else the layout's leaf
    uint64_t host_epoch = 0;       // the host's count of settings patches
    uint64_t ui_generation = 0;    // the App's count of user actions
    core::JsonValue value;         // the panel's settings with "@app"
  };
  std::map<uint64_t, CardSettings> card_settings;
  // Each chart's line about the size cut of its resting-orders heat, as its tab last showed
  // it; the "Show orders" card reads it. A chart without heat has no entry.
  std::map<uint64_t, std::string> heat_legends;
};

// The App's controls, made on first use (drawings under "<data folder>/drawings").
ChartControls& chart_controls(App& app);

// "quotes, alerts": drawings saved, shared and loaded (messages become toasts).
void chart_drawings_phase(App& app);

// The tab body of a chart: its drawing toolbar over the chart's left edge
// (rect: x, y, width, height in points). Presses become panel commands.
void chart_drawing_toolbar(App& app, uint64_t panel, PanelSlot& slot, std::array<float, 4> rect);

// The tab body of a chart, once a frame: keeps its heat legend line (a changed line is
// stored, a chart that stops showing heat loses its line).
void note_chart_heat_legend(App& app, uint64_t panel, PanelSlot& slot);

// The dialogs pass's first steps: chips, tick-trace frames, popover.
void chart_chips_pass(App& app);
void chart_tick_trace_pass(App& app);
void chart_popover_host(App& app);
// The popups commands asked for: the pending header help and the last
// market-profile hover inspection, each at its own point.
void command_popups_pass(App& app);
// The windows: the drawing menu, the price-scale and plus menus and the Interval window.
void chart_windows_pass(App& app);
// One frame of the drawing menu (within the windows pass).
void drawing_menu_pass(App& app, ChartControls& cc);

// Opens the Interval window for a chart with the typed text (the keys phase).
void open_interval_window(App& app, uint64_t panel, std::string text);
// Opens the price-scale or plus menu of a chart at a point in window points.
void open_price_scale_menu(App& app, uint64_t panel, std::array<float, 2> at);
void open_plus_menu(App& app, uint64_t panel, std::array<float, 2> at);
// Asks the popover to open (the input routing, the chips).
void request_chart_popover(App& app, PopoverRequest request);
// What a secondary click at a point of a panel (its own pixels) opens: the instrument
// label, a drawing, an iceberg mark or the liquidation map of a chart, else the panel's
// hit target there; none when nothing opens.
std::optional<PopoverTarget> popover_target_at(App& app, uint64_t panel, float px, float py);
// The panel a `check.popover:` probe for `target` looks at: the smallest id of the target's
// panel kind that holds a panel, and whether it may be scanned (its last call did not fault).
struct PopoverProbePanel {
  uint64_t id = 0;
  bool scan = false;
};
std::optional<PopoverProbePanel> popover_probe_panel(const App& app, std::string_view target);
// A click at a window point on a panel's body: the settings popover of what lies there
// (`secondary` marks a secondary click or a long touch: the popover places itself
// for it). In a panel's own window (`settings_window`) the panel's settings window
// opens instead. False when nothing lies there.
bool panel_body_click(App& app, uint64_t panel, std::array<float, 2> at, bool secondary, bool settings_window);

// Registers the chart controls' commands ("chart.plus_menu", "check.popover:",
// "check.placing:", "check.help:").
void register_chart_commands(CommandTable& t);

}  // namespace qx::app
