#pragma once
// The App: the one application object of a window run, built inside the
// toolkit's creator from the start options and the boot result, driven once
// per frame through the toolkit hooks, and shut down by its exit hook.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/inspection.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/connection/connection.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/frame_paint.hpp"
#include "app/frame/gpu_timing.hpp"
#include "app/frame/probes.hpp"
#include "app/frame/render_pass.hpp"
#include "app/frame/workers.hpp"
#include "app/macro/macro_tab.hpp"
#include "app/panels/engine_polls.hpp"
#include "app/panels/event_card.hpp"
#include "app/panels/panels.hpp"
#include "app/start/boot.hpp"
#include "app/start/options.hpp"
#include "app/start/perf_log.hpp"
#include "app/start/update_check.hpp"
#include "app/tester/tester_window.hpp"
#include "app/windows/feature_windows.hpp"
#include "gui/toolkit.hpp"

namespace qx::spsc {
class WakeSignal;
}
namespace qx::render {
class Renderer;
}
namespace qx::scene {
struct ChartStyle;
}
namespace qx::fund {
class FundClock;
}
namespace qx::sdk {
class IndicatorRegistry;
class IndicatorMaker;
}  // namespace qx::sdk

namespace qx::analytics {
struct UsageStore;
}

namespace qx::macro_ui {
struct MacroTabState;
}

namespace qx::app {

struct AppDock;
class ChartOverlaySources;
struct DiagState;
struct AppChrome;
struct CommandState;
struct TicketUi;
struct TradeDesk;
struct PanelOutboxState;
struct ChartControls;
struct AppFund;
struct FeedsState;

// Faults a test build injects into a window run (frame numbers; 0 for none).
struct AppFaults {
  uint64_t staging_frame = 0;                       // the renderer's failed upload: only the lost flag is set
  uint64_t panic_ui_frame = 0;                      // an exception escapes the frame update
  uint64_t panic_worker_frame = 0;                  // an exception escapes a worker thread
  uint32_t setting_changes = 0;                     // this many setting changes, one a frame, each saved as it happens
  std::string swatch_kind;                          // this panel kind is drawn by the plain swatch panel
  FootprintFault footprint = FootprintFault::None;  // what the charts' footprint views hand their acceptance panes
  std::shared_ptr<fund::FundClock> fund_clock;      // the fundamentals hub's clock (none: the program's)
  int64_t phase_clock_step_ns = 0;  // the clock jumps this far in the quotes and alerts upkeep, and as the top area,
                                    // the banners, the news pane and the floating windows draw and the dock syncs
  bool replay_threads_refused = false;  // a built replay's engine cannot start its threads
};

class App final : public gui::AppHooks {
 public:
  App(gui::Toolkit& tk, StartOptions options, BootState boot, AppFaults faults = {});
  ~App() override;

  void before_frame(gui::Toolkit& tk) override;
  void update(gui::Toolkit& tk) override;
  // Leaves the input as it is; notes when the user last did something.
  void raw_input_hook(gui::Toolkit& tk, gui::RawInput& input) override;
  // Stamp the probe of the frame being presented.
  void frame_submitted() override;
  void frame_presented() override;
  void on_exit() override;
  std::array<float, 4> clear_color() const override;
  // The connection is up and nothing the script started is still on its way.
  bool script_ready() const override;
  bool script_events_ready() const override;
  bool script_history_ready() const override;
  void script_command(const std::string& id) override;
  // A practice run held for the views (tests on the virtual clock): opened once every
  // shown panel has its subscriptions; settled once the run has ended and the engine
  // has applied it (true without a held run).
  // Once open, the run goes on a stretch of its clock at a time: the next stretch once
  // the engine has applied the last and every shown panel has taken it in.
  void open_practice_gate();
  bool practice_run_settled() const;
  mutable uint64_t practice_events_seen = UINT64_MAX;
  uint64_t practice_hold_events = UINT64_MAX;  // the engine's event count at the last held frame

  // Queues layout.json (when no replay keeps the user's layout aside); the
  // layout check's message when it fails.
  std::optional<std::string> save_layout_json();
  // Queues settings.json: {"version": 1, "look": 2, "values": {...}}.
  void save_settings_json();
  // Marks the layout changed: it is saved a little more than 1 s after the last change.
  void note_layout_changed();
  // Installs a layout into the running window: repairs (each told as a toast),
  // default links, panels built anew, and the data connection restarted when
  // the layout needs other instruments.
  void apply_workspace_layout(shell::DockLayout next);

  // The text the panels show for the data connection.
  std::string data_status() const;
  // The control handle of the current data connection, shared by every panel; none without one.
  std::shared_ptr<sdk::AsyncCtl> panel_control();
  // Makes the panels follow the layout (with `force`, every panel is built again).
  void rebuild_all_panels(bool force);
  // Rebuilds one panel from its layout leaf.
  void rebuild_panel(uint64_t id);
  // Hands a built panel its effective configuration again (a new symbol or bar
  // type through its link group); a panel that refuses it, or none built yet, is built anew.
  void refresh_panel(uint64_t id);
  // Builds again, once a second, the panels whose engine timed out or was busy.
  void retry_transient_panels(int64_t now_ns);
  // Draws the panels into their textures (after the panels were shown this frame).
  void render_panels();

  // ---- run inputs
  gui::Toolkit& toolkit;
  StartOptions options;
  std::string data_folder;
  shell::DockLayout layout;
  shell::SettingsStore settings;
  std::vector<shell::KeyBinding> key_bindings;
  std::string templates_dir;
  bool legal_notice = false;  // the first-start notice was seen (first_run.txt)
  // The starter layout's text when the run started on it with Binance first: the quotes
  // phase may then fall back to Hyperliquid when Binance public data does not deliver.
  std::optional<std::string> binance_check;

  // ---- data connection: the boot thread's answer is polled each frame
  BootThread boot_thread;
  std::optional<DataConnection> connection;
  std::optional<uint64_t> panels_built_generation;

  // ---- panels
  // Every indicator and overlay name a chart knows, built before the panel kinds;
  // each chart reads its list through the maker, which keeps the registry alive.
  std::shared_ptr<sdk::IndicatorRegistry> indicator_registry;
  // What charts' script and trade-marker entries draw (the scripts panel and tester fill it).
  std::shared_ptr<ChartOverlaySources> chart_overlay_sources;
  std::shared_ptr<const sdk::IndicatorMaker> indicator_maker;
  PanelFactoryRegistry panel_factories;
  std::shared_ptr<AppDock> dock;      // the docking area, made at its first frame
  std::shared_ptr<AppChrome> chrome;  // the top area and status bar, made at their first frame
  PanelMap panels;
  PanelCtlCache panel_ctl;
  uint64_t frame_counter = 0;             // frames of this run; the tab bodies stamp it
  int64_t panel_retry_ns = 0;             // the last time transient panel failures were retried
  std::optional<uint64_t> focused_panel;  // the panel last clicked
  std::vector<gui::InputEvent> frame_events;
  bool alt_once = false;                          // the next primary press inside a panel carries Alt
  bool tint_market_panels = false;                // DOM, tape, chart and watchlist bodies under a tint
  FramePaint paint;                               // the renderer, the panels' composites and the render pass's figures
  std::map<uint64_t, std::string> chart_notices;  // a chart's notice, shown at its top left
  std::map<uint64_t, int64_t> link_changed_ns;    // each panel's last link change, for its dot's pulse
  std::unique_ptr<ChartControls> chart_controls;  // toolbar, strips, popover, chart windows, drawings

  // ---- commands and UI actions
  CommandTable commands;  // every command's handler, filled once when the App is built
  std::vector<UiAction> ui_actions;
  uint64_t ui_generation = 0;
  std::optional<uint64_t> settings_panel_target;
  std::optional<uint64_t> range_start_target;
  InspectionDriver inspection;                    // input queued by "check." commands
  std::optional<HoverProbe> hover_probe;          // the last market-profile hover inspection
  uint8_t link_offer_state = 2;                   // 2 undecided, 1 the offer is due, 0 none now
  std::optional<OpenEventCard> event_card;        // an economic event's card, opened from a calendar row
  std::optional<OpenEventCard> hover_event_card;  // the card of the calendar row under the pointer, this frame
  EnginePolls engine_polls;
  uint64_t safety_limits_generation = UINT64_MAX;      // the connection generation last seen new
  bool quick_tour_open = false;                        // background answers the frame collects
  std::shared_ptr<analytics::UsageStore> usage_store;  // opt-in usage counts, shared with their worker threads
  // Hands a web or mail address to the system (checked first; tests put a recorder here).
  std::function<void(const std::string&)> open_url;
  // The same for a window that says the outcome itself: none when the system took the
  // address, else the refusal or the failure in the system's words (tests put a fake here).
  std::function<std::optional<std::string>(const std::string&)> open_address;
  std::shared_ptr<CommandState> cmd;  // keys, palette, settings window, symbol entry (made on first use)
  FeatureWindowsPtr feature_windows = feature_windows_new();  // alerts, replay and import, ...
  std::unique_ptr<TicketUi> ticket_ui;                        // order tickets and body marks, made on first use
  std::unique_ptr<TradeDesk> trade;                // order questions, one-click trading, live commands, trade popups
  std::unique_ptr<PanelOutboxState> panel_outbox;  // panels' outboxes, quotes and queued commands (made on first use)
  std::shared_ptr<FeedsState> feeds;               // symbol switches and "Data feeds" (made on first use)

  // ---- user interface
  std::vector<Toast> toasts;
  bool top_strip_mode = true;
  std::vector<gui::MonitorInfo> monitors;
  double refresh_hz = 0;
  int64_t frame_time_ns = 0;
  uint32_t background = 0xFF000000u;  // the theme's background, red in the lowest byte

  // ---- frame timing
  FrameTiming timing;
  AutosaveTimer autosave;
  bool first_complete_frame = false;
  int64_t first_complete_ns = 0;
  int64_t created_ns = 0;
  int64_t panels_phase_start_ns = 0;
  int64_t last_interaction_ns = 0;               // the last input seen on the panels
  ProbeState probes;                             // filled by the render path of the panels
  std::shared_ptr<FrameProbe> probe_in_flight;   // made with a frame that draws panels, completed by its render pass
  std::shared_ptr<FrameProbe> probe_presenting;  // completed this frame: stamped at submit and present

  // ---- workers
  std::shared_ptr<spsc::WakeSignal> data_wake;
  std::shared_ptr<PresentPacing> present_pacing;
  std::unique_ptr<RepaintBell> bell;
  std::unique_ptr<GpuPoller> gpu_poller;  // stopped and joined when the App is released
  std::unique_ptr<PerfLog> perf_log;
  std::shared_ptr<ProcSample> proc_sample;
  std::unique_ptr<ProcSampler> proc_sampler;
  std::shared_ptr<UpdateSlot> update_rx;  // present while the update check may still answer
  std::shared_ptr<DiagState> diag;        // the performance diagnostics' figures (made on first use)
  std::shared_ptr<AppFund> fund;          // the fundamentals hub and its per-frame step

  // ---- the strategy tester, the script editor and the strategy windows
  std::unique_ptr<TesterWindows, TesterWindowsDeleter> tester_windows;
  // ---- the Macro tab (made on first use; its open flag is the tab-shown flag)
  std::shared_ptr<macro_ui::MacroTabState> macro_tab;

  AppFaults faults;
  uint32_t setting_changes_done = 0;

  // Restarts the data connection when the layout needs other instruments.
  void follow_layout_instruments();

 private:
  void take_boot_answer();
};

}  // namespace qx::app
