#pragma once
// The pieces the tester's frame-side files share: the App's tester state, floating windows,
// the editor's apply and test, paper automation over the App, the host's run dialog steps.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/tester/tester_window_state.hpp"

namespace qx::app {

class App;
struct TradeMarker;
struct TestResultsView;
struct TestResultsAsk;
struct ScriptsPanelView;
struct ScriptsPanelAsk;

// The App's tester and strategy windows, made on first use (test builds read their
// queued commands then).
TesterWindows& tester_windows_of(App& app);
// Opens the tester: its cards folder and keys from the settings, the Strategies folder
// beside the data.
void open_tester(App& app, TesterWindows& w);
// The Strategies folder beside the data and its watcher, started once: an import needs the
// folder whether or not the tester has been opened.
void tester_strategies_folder_start(App& app, TesterWindows& w);
// The watcher's newest list, when it moved (never waiting for its lock).
bool take_strategy_list(TesterWindows& w);
// The list's entry of a path, compared component by component.
const StrategyEntry* find_strategy(const StrategyListCopy& list, std::string_view path);
// Compiled, with its module loaded: a run or paper trading can take it.
bool strategy_usable(const StrategyEntry* e);
// Selects a strategy file for the next run: a fresh card form named after the file.
void tester_select_strategy(TesterState& s, const std::string& path);
// A floating window with a title, default size and place and a close button.
bool begin_window(const char* title, bool* open, float w, float h, float x, float y);
// The same at exactly that place and size, even where part of it lies past the screen's
// edge (the title bar drags it back).
bool begin_window_as_placed(const char* title, bool* open, float w, float h, float x, float y);

// A compiled strategy as paper trading runs it, with `inputs` laid over its own defaults
// (none given: the defaults); else why not.
std::expected<StrategyRecord, std::string> paper_record(const std::string& name, const std::vector<uint8_t>& bytes,
                                                        const std::vector<double>& inputs = {});
// The "automation.paper_enabled" setting.
bool paper_enabled_setting(const App& app);
// Entries and exits as a chart's markers, prices times `scale`.
std::vector<TradeMarker> trade_markers_of(const std::vector<TestMarker>& marks, double scale);

// The edited script put to work on its chart; `restart` swaps a trading strategy's edit in.
void scripts_apply_to_chart(App& app, TesterWindows& w, bool restart);
// What the Test results window offers for the editor's chart.
TestResultsView test_results_view(const App& app, const TesterWindows& w);
// The test of the edited strategy on its chart's history or the sample days.
void start_strategy_test(App& app, TesterWindows& w, bool sample);
// The settings snapshot's answer (or its time running out) starts the waiting test.
void pending_test_poll(TesterWindows& w, int64_t mono);
// "Test on history" of the editor's strategy.
void scripts_test_on_history(App& app, TesterWindows& w);
// One step of the strategy demo over the App.
void strategy_demo_frame(App& app, TesterWindows& w);
// The debounced send of the editor's text and the compile replies.
void script_upkeep(App& app, TesterWindows& w);
// What the scripts panel reads of the slot table this frame.
ScriptsPanelView scripts_panel_view(const App& app, TesterWindows& w);
// Carries out what the scripts panel and "Test results" asked this frame.
void scripts_panel_carry_out(App& app, TesterWindows& w, ScriptsPanelAsk& ask);
void test_results_carry_out(App& app, TesterWindows& w, const TestResultsAsk& ask);

// Starts a paper slot over the App's automation; false with a toast when it cannot.
bool automation_start_paper_slot(App& app, AutomationState& s, uint32_t slot);
// "Stop all automated trading" over the App (slots, worker, live sessions' kill switches).
void app_automation_stop_all(App& app, AutomationState& s, bool close);
// The automation worker's upkeep and new fills as chart markers; the Automation window.
void automation_frame(App& app, TesterWindows& w);
void automation_window(App& app, TesterWindows& w);

// The next run's inputs follow the selected strategy's compiles.
void next_run_follow(TesterWindows& w);
// Opens the run dialog on a copy of the next run.
void open_run_dialog(TesterWindows& w, const std::string& path);
// The run dialog of the tester's strategy, when open.
void properties_window(App& app, TesterWindows& w);
// A Strategies folder file, by file name, started on the paper account (or waiting with
// `remember`); true when it was dealt with now.
bool tester_paper_start(App& app, TesterWindows& w, std::string_view name, bool remember);

}  // namespace qx::app
