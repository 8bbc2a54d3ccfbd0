#pragma once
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

#include "app/strategies/compile_worker.hpp"
#include "app/strategies/watcher.hpp"
#include "app/tester/tester_runner.hpp"
#include "app/tester/tester_window.hpp"
#include "app/tester/automation_upkeep.hpp"
#include "app/tester/demo_walkthrough.hpp"
#include "app/tester/properties_dialog.hpp"
#include "app/tester/saved_runs.hpp"
#include "app/tester/strategy_test_poll.hpp"
#include "app/tester/tester_bench.hpp"
#include "app/tester/tester_links.hpp"
#include "app/tester/tester_notices.hpp"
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
  bool has_paper_automation() override;
  void start_paper(uint32_t slot) override;
  void sync_strategies(TesterState& s) override;
  void load_strategy_file(TesterState& s, const std::string& path) override;
  bool strategy_ready(const std::string& path) override;
  void start_run(TesterState& s, bool visual) override;
  void open_properties(TesterState& s) override;
  // The run's chart and DOM in the panel map, over the run's own engine.
  void show_run_panels(const std::shared_ptr<TesterStarted>& run) override;
  void drop_run_panels() override;

 private:
  App& app_;
};

// A script the editor starts from: its name and its text.
struct StarterScript {
  const char* name;
  const char* text;
};
// The first script a user sees in the editor.
inline constexpr StarterScript kFirstAverage = {
    "My first average", "indicator \"My first average\"\nplot(sma(close, 20), \"20-bar average\", blue)\n"};
// The starter of "scripts.new_indicator", "scripts.new_oscillator" or "scripts.new_strategy".
std::optional<StarterScript> starter_script(std::string_view command);

struct ScriptEditor {
  std::string name = kFirstAverage.name;
  std::string text = kFirstAverage.text;
  std::optional<std::string> path;
  bool is_strategy = false;
  std::optional<uint32_t> goto_line;
  EditorCompileState compile;
  std::unique_ptr<ScriptCompileWorker> compiler;  // "qx-script-compile", started with the first text
  std::optional<uint64_t> latest_good_hash;
  uint64_t applied_hash = 0;
  bool strategy_live = false;  // the edited strategy is attached to a chart
  bool update_needed = false;
  std::optional<uint32_t> strategy_slot;
  std::optional<uint64_t> chart;  // the chart it was applied to
  uint32_t next_slot = 1;
  // Puts a compiled indicator (its module and identity hash) on a chart and gives the
  // editor's status; none: charts draw no script indicator yet.
  std::function<std::optional<std::string>(App&, uint64_t chart, const std::vector<uint8_t>& module, uint64_t hash)>
      apply_indicator;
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
  bool scripts_copy_tried = false;
  std::string watcher_status;
  StrategyListCopy strategies;
  std::optional<std::string> strategies_folder;
  std::string cards_folder;
  bool cards_from_setting = false;
  std::vector<shell::KeyBinding> tester_keys;
  std::vector<TesterNotice> notices;
  std::optional<TesterBench> bench;
  bool new_run_open = false;
  TesterRunSettings run_settings;
  std::optional<std::string> pending_inputs;
  uint64_t strategies_generation = 0;
  SavedRunsState saved_runs;
  PropertiesState properties;
  std::atomic<bool> runs_changed{false};

  // The script editor and the strategy test.
  bool script_open = false;
  ScriptEditor editor;
  StrategyTestState test;
  StrategyDemo demo;
  std::map<uint64_t, std::vector<TestMarker>> chart_markers;  // what each chart shows as entries and exits
  AutomationState automation;

  // Test builds: commands queued by frame after the data connection is live.
  std::deque<std::pair<uint64_t, std::string>> test_commands;
  std::optional<uint64_t> ready_frame;
  bool small_sample = false;          // a thin sample market for the strategy test
  std::array<char, 40> goto_field{};  // the bottom panel's "Go to" text as typed
};

// A file dropped on the window, loaded as the tester's strategy (its name and size
// checked; a refusal is the tester's status and a toast).
void tester_open_dropped_file(TesterWindows& w, const std::string& path);
// Seeks the running visual test to a typed time ("HH:MM" or "YYYY-MM-DD HH:MM"),
// held inside its range; a text that is neither is the tester's status.
void tester_go_to_time(TesterWindows& w, std::string_view text);
// Carries out one tester link text for the App (the panel's and dialogs' answers).
void tester_run_link(App& app, std::string_view text);
// Carries out the Saved runs window's answers in order.
void carry_out_saved_runs(App& app, TesterWindows& w, std::vector<SavedRunsAction>& actions);

// Drawn by the window bodies (tester_window_bodies.cpp).
// `goto_text` is filled when the user asks to go to a typed time.
void tester_panel_body(TesterWindows& w, std::vector<std::string>& actions, std::optional<std::string>& goto_text);
void test_results_body(TesterWindows& w);
// Where line `line` (from 1) of an editor text starts: the text's end past its last line.
size_t editor_line_offset(std::string_view text, uint32_t line);
// True when the user changed the text; commands the buttons ask for go to `commands`.
bool scripts_window_body(TesterWindows& w, std::vector<std::string>& commands);
void tester_new_run_body(TesterWindows& w, std::vector<std::string>& commands);
void saved_runs_body(SavedRunsState& s, const std::string& folder, std::vector<SavedRunsAction>& actions);
void automation_window_body(const AutomationState& s, bool paper_enabled, std::vector<AutomationAction>& actions,
                            bool& option);
// The Properties form; the flags say which button was pressed.
struct PropertiesPress {
  bool load = false, cancel = false, ok = false;
};
void strategy_properties_body(PropertiesState& s, const std::string& data_line, const std::string& instrument,
                              bool run_active, PropertiesPress& press);
void tester_notices_draw(const std::vector<TesterNotice>& notices, int64_t now_mono, float screen_bottom);

}  // namespace qx::app
