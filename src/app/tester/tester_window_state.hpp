#pragma once
// The tester area: the strategy tester where a trader runs a strategy over recorded or sample days,
// in a batch or visually with its own chart and DOM, with its demo, journal, notices and speeds;
// for a developer, the runner and workers and the tester's step in the frame. Owns the library
// qx_app_tester, the state TesterWindows (in the App), TesterState, StrategyTestState,
// AutomationState and StrategyDemo, and the windows "Strategy Tester - new run", "Write your own",
// "Test results", "Saved runs" and "Automation". Uses: automation, runs, scripts, start,
// strategies; its ui/ also chrome, commands, connection, dock, fundamentals, macro, panels,
// trading, windows.
//
// What the App keeps for the tester and strategy windows between frames
// (private to the window side of the App).
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runs/run_dialog.hpp"
#include "app/runs/runs_browser.hpp"
#include "app/scripts/script_editor.hpp"
#include "app/strategies/compile_worker.hpp"
#include "app/strategies/watcher.hpp"
#include "app/tester/automation_upkeep.hpp"
#include "app/tester/demo_walkthrough.hpp"
#include "app/tester/saved_runs.hpp"
#include "app/tester/strategy_test_poll.hpp"
#include "app/tester/tester_bench.hpp"
#include "app/tester/tester_commands.hpp"
#include "app/tester/tester_inputs.hpp"
#include "app/tester/tester_links.hpp"
#include "app/tester/tester_notices.hpp"
#include "app/tester/tester_runner.hpp"
#include "app/tester/tester_speed.hpp"
#include "app/tester/tester_window.hpp"
#include "import/channel.hpp"
#include "sdk/host/ctl.hpp"
#include "shell/keymap.hpp"

namespace qx::engine {
class EngineApi;
}
namespace qx::sdk {
class AsyncCtl;
}

namespace qx::app {

// What the tester's step asks of the App: toasts and printed lines, the
// hand-over of strategy files to paper trading, the Strategies folder's list,
// the open-file dialog's file, and the start and properties it put off.
class AppTesterHost final : public TesterHost {
 public:
  explicit AppTesterHost(App& app) : app_(app) {}
  void toast(const std::string& text) override;
  void print_line(const std::string& text, bool to_error) override;
  void apply_strategy_path(TesterState& s, const std::string& path, bool restart_paper) override;
  // A file of the Strategies folder added to paper trading: a slot on the first symbol.
  void add_folder_strategy(TesterState& s, const std::string& path);
  bool has_paper_automation() override;
  void start_paper(uint32_t slot) override;
  void sync_strategies(TesterState& s) override;
  void load_strategy_file(TesterState& s, const std::string& path) override;
  bool strategy_ready(const std::string& path) override;
  bool strategy_compiling(const std::string& path) override;
  bool start_waits_for(const std::string& path) override;
  void start_run(TesterState& s, bool visual) override;
  void open_properties(TesterState& s) override;
  void show_card_tab() override;
  void hide_new_run() override;
  // The run's chart and DOM in the panel map, over the run's own engine.
  void show_run_panels(const std::shared_ptr<TesterStarted>& run) override;
  void keep_run_panels(const std::shared_ptr<TesterStarted>& run) override;
  void drop_run_panels() override;

 private:
  void register_paper(TesterState& s, const std::string& path, bool restart_paper, bool first_symbol);
  App& app_;
};

struct TesterWindows {
  explicit TesterWindows(App& app) : host(app) { tester.tester_open = false; }

  // The tester view; whether it is open is `tester.tester_open`, which the
  // tester's step reads too.
  bool tester_first_open = true;  // no run was ever shown
  float panel_height = 250;
  TesterState tester;
  AppTesterHost host;
  // While a visual run is shown: the engine its panels talk to and their control workers.
  std::shared_ptr<engine::EngineApi> run_engine;
  std::shared_ptr<sdk::AsyncCtl> run_ctl;
  std::vector<TesterLinkFile> link_files;  // the Strategies folder's files, as the watcher last listed them
  std::unique_ptr<StrategiesWatcher> watcher;
  WatcherOptions watcher_options;  // how the watcher started for this window waits between passes
  bool scripts_copy_tried = false;
  std::string watcher_status;
  StrategyListCopy strategies;
  std::optional<std::string> strategies_folder;
  std::string cards_folder;
  bool cards_from_setting = false;
  std::vector<TesterNotice> notices;
  std::optional<TesterBench> bench;
  bool new_run_open = false;
  // The next Start's record: the selected strategy's inputs (rebuilt with each
  // compile of it), common values and candle length; a re-run's inputs text
  // waits in `pending_inputs` until its strategy is compiled.
  NextRunInputs next_run;
  InputsLoad next_run_loaded;
  // The selection the next run's inputs last followed, and whether its inputs start
  // from its last accepted inputs file: only a strategy that was compiled when it was
  // selected does; one that compiles later starts from its defaults.
  std::optional<std::string> next_run_selection;
  bool next_run_from_last_file = false;
  std::optional<std::string> pending_inputs;
  // "tester.input" values waiting for the selected strategy's inputs form.
  std::vector<std::pair<std::string, double>> pending_input_values;
  bool start_paused = false;  // "tester.paused": the next visual run starts paused
  uint64_t strategies_generation = 0;
  RunsBrowserState saved_runs;  // the "Saved runs" window
  bool saved_runs_open = false;
  RunDialogState run_dialog;  // the run dialog's working copy of `next_run`
  InputsLoad run_dialog_loaded;
  // Shared with every run's saver, which raises it when it has changed the runs folder;
  // the frame takes it down and rereads Saved runs.
  std::shared_ptr<std::atomic<bool>> runs_changed = std::make_shared<std::atomic<bool>>(false);

  // The script editor and the strategy test.
  bool script_open = false;
  bool script_to_front = false;              // the editor comes in front of the other windows next frame
  bool paper_enabled = true;                 // the setting "automation.paper_enabled" as this frame read it
  std::optional<int64_t> test_started_mono;  // the running test's start
  bool test_sample = false;                  // the running (or last) test is on the sample days
  ScriptEditorState editor;
  StrategyTestState test;
  // A test waiting for the settings snapshot it runs with: it starts at the answer,
  // or on the default limits once kSettingsSnapshotWaitNs has passed.
  struct PendingTest {
    TestRequest request;
    std::optional<uint64_t> chart;
    std::function<void()> prepare;
    sdk::CtlHandle<sdk::PositionsAnswer> snapshot;
    int64_t asked_mono = 0;
  };
  std::optional<PendingTest> pending_test;
  // A strategy file named for paper trading before it could start (not listed or
  // compiled yet, or no data connection): started once it can be.
  std::optional<std::string> pending_paper;
  StrategyDemo demo;
  std::map<uint64_t, std::vector<TestMarker>> chart_markers;  // what each chart shows as entries and exits
  AutomationState automation;

  // Test builds: commands queued by frame after the data connection is live.
  std::deque<std::pair<uint64_t, std::string>> test_commands;
  std::optional<uint64_t> ready_frame;
  bool small_sample = false;          // a thin sample market for the strategy test
  std::array<char, 40> goto_field{};  // the bottom panel's "Go to" text as typed
  // The header's run line, made once for the run it names.
  std::string run_line;
  std::weak_ptr<TesterStarted> run_line_for;
  std::array<char, 40> replay_goto_field{};  // the replay panel's "Go to" text
  bool replay_goto_focus = false;
  float replay_navigator_h = 56.0f;            // the replay navigator's height, from what it held last frame
  TesterLayers layers;                         // what a visual run's chart shows
  uint8_t new_run_tab = 1;                     // the new-run window's tab: 0 card, 1 settings, 2 inputs
  std::optional<std::string> problems_target;  // the Strategies list entry whose problems show
  // How tall the Strategies list's rows were last frame: its area is no taller than they are.
  float strategies_rows_h = 1e9f;
  std::optional<import::OneShotReceiver<std::string>> open_dialog_reply;  // "tester.open_file"
};

// A file dropped on the window: a .vantle or .py file is imported into the tester.
void tester_open_dropped_file(App& app, const std::string& path);
// Copies a strategy file into the Strategies folder, then selects it; a refusal is the
// tester's status and a toast. With `open_window` the tester is opened first.
void tester_import_file(App& app, const std::string& path, bool open_window = true);
// Seeks the running visual test to a typed time ("HH:MM" or "YYYY-MM-DD HH:MM"),
// held inside its range; a text that is neither is the tester's status.
void tester_go_to_time(TesterWindows& w, std::string_view text);
// Carries out one tester link text for the App (the panel's and dialogs' answers).
void tester_run_link(App& app, std::string_view text);
// Carries out the Saved runs window's answers in order.
void carry_out_saved_runs(App& app, TesterWindows& w, std::vector<RunsBrowserEvent>& events);

// Drawn by the window bodies (tester_window_bodies.cpp).
// What the replay's bottom panel shows: the strip (only with a name) and the transport.
struct ReplayPanelView {
  std::optional<std::string> name;  // what is replayed; none: no strip
  std::vector<std::string> chips;   // the data's quality, in order
  std::optional<double> speed;      // none: Max
  int64_t now = 0, start = 0, end = 0;
  bool paused = false;
  // The user's key map as (chord text, command id), for the chords the hovers name.
  std::vector<std::pair<std::string, std::string>> keys;
};
// The replay's navigator while a replay runs and the tester is closed; it queues
// "replay.back", "replay.forward", "replay.toggle", "replay.seek:<ns>", "replay.max",
// "replay.1024" and "replay.prints:<r>p" (the slider).
void replay_panel_body(const ReplayPanelView& view, std::array<char, 40>& goto_field, bool& goto_focus,
                       std::vector<std::string>& actions, std::optional<std::string>& goto_text);
// The replay's information (nothing without a name): "replay.exit" and "replay.restart";
// its panel stands over the navigator, or over the tester's panel while the tester is shown.
void replay_strip_body(const ReplayPanelView& view, std::vector<std::string>& actions);

// `goto_text` is filled when the user asks to go to a typed time; `keys` are the tester's
// (chord text, command id), for the chords the tooltips name.
void tester_panel_body(TesterWindows& w, std::span<const std::pair<std::string, std::string>> keys,
                       std::vector<std::string>& actions, std::optional<std::string>& goto_text);
void tester_new_run_body(TesterWindows& w, std::span<const std::pair<std::string, std::string>> keys,
                         std::vector<std::string>& commands);
// The new-run window's Card tab: the test card's rows in a grid of labels and fields.
void card_tab(backtest::TestCardForm& f);
// The "Saved runs" window's body (runs/ui): draws, then applies what was pressed.
void runs_browser(RunsBrowserState& s, const std::string& runs_folder, std::vector<RunsBrowserEvent>& events);
// The Automation window (automation/ui): pressed controls become actions, in drawing order.
void automation_window_body(const AutomationState& s, bool paper_enabled, const std::vector<StrategyEntry>& folder,
                            std::vector<AutomationAction>& actions, bool& close_positions);
// The run dialog of one strategy (runs/ui), with what the tester knows of it this frame.
struct RunDialogFrame {
  std::string name;
  const StrategyEntry* entry = nullptr;  // none for the editor's strategy the folder does not list
  std::string instrument;                // "venue:symbol" or "nothing recorded yet"
  std::optional<std::string> strategies_folder;
  bool run_going = false;
};
void run_dialog_window(App& app, TesterWindows& w, const RunDialogFrame& f);
void tester_notices_draw(const std::vector<TesterNotice>& notices, int64_t now_mono, float screen_bottom);

}  // namespace qx::app
