// The script editor's side of the frame: putting the edited script on its chart (and the
// paper draft), the strategy test of "Test results", the demo's host and the panels' asks.
#include "app/tester/tester_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app.hpp"
#include "app/automation/automation_worker.hpp"
#include "app/automation/slot_table.hpp"
#include "app/automation/stop_all.hpp"
#include "app/commands/command_table.hpp"
#include "app/connection/replay_session.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/scripts/chart_overlays.hpp"
#include "app/scripts/saved_scripts.hpp"
#include "app/scripts/script_problems.hpp"
#include "app/scripts/scripts_window.hpp"
#include "app/scripts/test_results_text.hpp"
#include "app/start/clock.hpp"
#include "app/start/crash_log.hpp"
#include "app/strategies/recordings.hpp"
#include "app/tester/sample_days.hpp"
#include "app/tester/tester_commands.hpp"
#include "app/tester/tester_import.hpp"
#include "app/tester/tester_inputs.hpp"
#include "app/tester/tester_open.hpp"
#include "app/tester/tester_speed.hpp"
#include "app/tester/tester_time.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "backtest/visual_run.hpp"
#include "feed/replay/replay.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "oms/types.hpp"
#include "sdk/host/ctl.hpp"
#include "shell/settings.hpp"
#include "store/hist.hpp"
#include "strat/book.hpp"
#include "strat/params.hpp"
#include "wasm/module.hpp"

#include "app/tester/ui/tester_frame_parts.hpp"

namespace qx::app {
namespace fs = std::filesystem;

// A compiled strategy as paper trading runs it: its parameters and inputs as
// its manifest declares them; else why not.
std::expected<StrategyRecord, std::string> paper_record(const std::string& name, const std::vector<uint8_t>& bytes,
                                                        const std::vector<double>& inputs) {
  auto module = wasm::load_script_module(bytes);
  if (!module) return std::unexpected(wasm::script_load_error_text(module.error()));
  std::vector<double> values = (*module)->manifest.input_defaults;
  for (size_t i = 0; i < std::min(inputs.size(), values.size()); i++) values[i] = inputs[i];
  auto params = strat::strat_params_from_manifest((*module)->manifest_json, values);
  if (!params) return std::unexpected(params.error());
  StrategyRecord r;
  r.name = name;
  r.module_bytes = bytes;
  r.input_values = std::move(values);
  r.params = *params;
  r.fingerprint = strat::strategy_fingerprint(**module, r.input_values, *params);
  return r;
}

namespace {

// The chart the editor's script goes to: the one it was last put on while that
// panel is still a chart, else the first chart panel that is built.
std::optional<uint64_t> editor_chart(const App& app, const ScriptEditorState& e) {
  return editor_target_chart(app.layout, e.chart, [&app](uint64_t id) { return app_has_panel_object(app, id); });
}

bool practice_data(const App& app) {
  return !app.connection || !app.connection->live || app.connection->live->source == SourceKind::Practice;
}

// Whether the charts show practice data, which no engine records: the running engine's,
// or, before one runs, the one asked for.
bool practice_prices(const App& app) {
  if (!app.connection) return false;
  if (app.connection->live) return app.connection->live->source == SourceKind::Practice;
  return !app.connection->live_mode;
}

// The instrument a chart panel shows in the layout.
const shell::InstrumentRef* chart_layout_instrument(const App& app, uint64_t chart) {
  const auto idx = shell::layout_panel_instrument(app.layout, chart);
  if (!idx || *idx < 1 || *idx > app.layout.instruments.size()) return nullptr;
  return &app.layout.instruments[*idx - 1];
}

}  // namespace

// The edited script put to work on its chart. A strategy is registered as a paper
// slot; one that is trading keeps its version (the edit stays a draft) unless
// `restart` swaps it in under the same slot.
void scripts_apply_to_chart(App& app, TesterWindows& w, bool restart) {
  ScriptEditorState& e = w.editor;
  if (!e.compile.module) {
    // Nothing compiled yet (the editor's first text, untouched): it is compiled now, and its
    // good answer puts it on the chart as every good compile of a script not yet there does.
    editor_compile_now(e.compile, e.text, clock_mono_ns());
    return;
  }
  const auto chart = editor_chart(app, e);
  if (!chart) {
    e.compile.status = "no chart panel open to show this script on";
    return;
  }
  const std::optional<uint64_t> previous_chart = e.chart;
  e.chart = chart;
  const uint64_t hash = e.compile.compiled_hash;
  if (e.is_strategy) {
    const auto ins = chart_instrument(app, *chart);
    if (!ins) return;
    auto record = paper_record(e.name, *e.compile.module);
    if (!record) {
      e.compile.status = record.error();
      return;
    }
    record->instrument = *ins;
    AutomationState& a = w.automation;
    const SlotTable table{a.slots, a.status, a.worker.get()};
    if (StrategySlot* s = slot_find(a.slots, e.name, ins->id); s && slot_is_running(*s, a.status)) {
      if (s->version_hash == hash) {
        e.draft = false;
        return;
      }
      if (!restart) {
        e.draft = true;
        e.compile.status = paper_draft_notice(e.name);
        return;
      }
      strategy_slot_replace(table, s->id, *record, hash, *chart, paper_enabled_setting(app));
      e.slot = s->id;
    } else {
      auto id = strategy_register_slot(table, std::move(*record), *chart, ins->id, hash, e.next_slot);
      if (!id) {
        e.compile.status = id.error();
        return;
      }
      e.slot = *id;
    }
  }
  // The script runs on its chart too (a strategy's orders go nowhere there), writing a
  // new log. When it cannot run there the applied version, its log and the overlay
  // already shown stay as they were.
  auto log = std::make_shared<ScriptOutputLog>();
  if (!e.is_strategy && e.apply_indicator) {
    if (auto status = e.apply_indicator(app, *chart, *e.compile.module, hash)) e.compile.status = std::move(*status);
  } else if (!e.apply_indicator) {
    if (auto why = show_script_on_chart(app, *chart, e, log)) {
      e.compile.status = std::move(*why);
      return;
    }
    // It leaves the chart it was on.
    if (previous_chart && *previous_chart != *chart) remove_script_from_chart(app, *previous_chart);
  }
  if (e.is_strategy || !e.apply_indicator) e.compile.status = "on chart";
  e.applied_hash = hash;
  e.applied_text = e.text;
  e.draft = false;
  e.log = std::move(log);
}

// What the Test results window offers: the last (at most 7) recorded days of the
// script's chart, nothing recorded, or no chart. Practice data records only into its
// own scratch folder, so it offers what the recordings folder holds for the instrument,
// and with nothing there says that practice data is not recorded.
TestResultsView test_results_view(const App& app, const TesterWindows& w) {
  TestResultsView v;
  v.sample_running = w.test_sample;
  if (w.test_started_mono) v.elapsed_ns = clock_mono_ns() - *w.test_started_mono;
  const auto chart = editor_chart(app, w.editor);
  if (!chart) return v;
  v.data = TestResultsView::Data::Nothing;
  const shell::InstrumentRef* ins = chart_layout_instrument(app, *chart);
  if (!ins) return v;
  const std::string root = recordings_root(shell::settings_get_string(app.settings, "data.folder"), app.data_folder);
  auto days = store::store_list_days(root, uint8_t(ins->venue), ins->symbol.view());
  if (!days || days->empty()) {
    v.practice = practice_prices(app);
    return v;
  }
  const size_t n = days->size(), k = std::min<size_t>(n, 7);
  v.data = TestResultsView::Data::Recorded;
  v.days = k;
  v.first_day = (*days)[n - k].day;
  v.last_day = (*days)[n - 1].day;
  return v;
}

// The test of the edited strategy on the history of its chart, or on the sample
// days. A new test cancels the one still running.
void start_strategy_test(App& app, TesterWindows& w, bool sample) {
  ScriptEditorState& e = w.editor;
  if (!e.compile.module) {
    // Nothing compiled yet (the editor's first text, untouched): it is compiled now, and its
    // good answer puts it on the chart as every good compile of a script not yet there does.
    editor_compile_now(e.compile, e.text, clock_mono_ns());
    return;
  }
  const auto chart = editor_chart(app, e);
  if (!chart) {
    w.test.last_error = "There is no chart to test on. Open a chart first.";
    w.test.window_open = true;
    return;
  }
  const auto has_object = [&app](uint64_t id) { return app_has_panel_object(app, id); };
  const auto context = chart_panel_context(app.layout, *chart, has_object);
  if (!context) return;  // a panel that tells nothing of its chart starts nothing
  TestRequest r;
  r.script_name = e.name;
  r.module_bytes = *e.compile.module;
  r.data_folder = app.data_folder;
  r.recordings_folder = recordings_root(shell::settings_get_string(app.settings, "data.folder"), app.data_folder);
  r.bar_context = context->bars;  // the strategy sees the bars its chart shows
  const bool practice = practice_data(app);
  r.sample_data = sample;
  r.symbol = std::string(kSampleSymbol);
  r.venue = core::VenueCode(kSampleVenue);
  if (!r.sample_data)
    if (const shell::InstrumentRef* ins = chart_layout_instrument(app, *chart)) {
      r.symbol = std::string(ins->symbol.view());
      r.venue = ins->venue;
    }
  std::function<void()> prepare;
  if (w.small_sample && practice && r.sample_data) {
    // Test builds: a thin sample market (one step a second, two levels a
    // side), written on the test's thread before it reads it, and four hours of it tested without a warm-up day.
    feed::SyntheticConfig small = feed::synthetic_sample_day_config();
    small.steps_per_second = 1.0;
    small.max_steps = 3 * 86'400 + 60;
    small.depth = 2;
    prepare = [folder = sample_folder(app.data_folder), small] { (void)sample_days_ensure(folder, small); };
    r.hour_limit = 4;
    r.warmup_sessions = 0;
  }
  // The strategy's fundamentals queries answer from the hub's events during the test.
  r.fundamentals = app_fund_event_source(app);
  // The test runs with the risk limits in force, asked of the connection's control
  // worker. The frame never waits for the answer: each frame looks for it, and the test
  // starts at the answer or, with none after kSettingsSnapshotWaitNs, on the defaults.
  TesterWindows::PendingTest p{std::move(r), chart, std::move(prepare), {}, clock_mono_ns()};
  if (const std::shared_ptr<sdk::AsyncCtl> ctl = app.panel_control()) p.snapshot = sdk::request_positions(*ctl);
  const bool asked = bool(p.snapshot);
  w.test.window_open = true;
  w.test.last_error.reset();
  w.test_started_mono = p.asked_mono;
  w.pending_test = std::move(p);  // a request still waiting is given up
  // Without a connection there is nothing to wait for: it starts on the defaults now.
  if (!asked) pending_test_poll(w, clock_mono_ns());
}

// The settings snapshot's answer (or its time running out) starts the waiting test.
void pending_test_poll(TesterWindows& w, int64_t mono) {
  if (!w.pending_test) return;
  TesterWindows::PendingTest& p = *w.pending_test;
  std::optional<backtest::BacktestRisk> risk;
  if (p.snapshot && p.snapshot.ready()) {
    if (std::optional<sdk::PositionsAnswer> a = p.snapshot.try_take(); a && *a) {
      const engine::AccountSnapshot& s = **a;
      risk = backtest::BacktestRisk{s.max_position, s.max_order_size, s.max_daily_loss, s.lockout_minutes,
                                    oms::kLimitQtyExp};
    }
  } else if (p.snapshot && mono - p.asked_mono < kSettingsSnapshotWaitNs) {
    return;  // asked, not answered yet
  }
  TestLimits limits = test_limits_of(risk, clock_now_ns());
  p.request.limits_note = std::move(limits.note);
  p.request.risk = limits.risk;
  TesterWindows::PendingTest go = std::move(p);
  w.pending_test.reset();
  if (w.test.cells) w.test.cells->cancel.store(1);  // the older test stops instead of running on unseen
  w.test_sample = go.request.sample_data;
  strategy_test_start(w.test, std::move(go.request), go.chart, std::move(go.prepare));
}

// "Test on history": strategies with a compiled module only; the window opens and a
// test on recorded days starts when the chart has some, else the window offers the rest.
void scripts_test_on_history(App& app, TesterWindows& w) {
  ScriptEditorState& e = w.editor;
  if (!e.is_strategy) {
    push_toast(app.toasts, "Test on history works on strategies. Start one with New > Strategy.", clock_now_ns());
    return;
  }
  if (!e.compile.module) {
    push_toast(app.toasts, "Fix the problems in the script first; then it can be tested.", clock_now_ns());
    return;
  }
  w.test.window_open = true;
  w.test.last_error.reset();
  if (test_results_view(app, w).data == TestResultsView::Data::Recorded && !w.test.receiver && !w.pending_test)
    start_strategy_test(app, w, false);
}

namespace {

class AppDemoHost final : public StrategyDemoHost {
 public:
  AppDemoHost(App& app, TesterWindows& w) : app_(app), w_(w) {}
  void set_editor_text(std::string_view name, std::string_view text) override {
    script_editor_set_text(w_.editor, name, text, true, clock_mono_ns());
  }
  bool busy() const override {
    const EditorCompileState& c = w_.editor.compile;
    return !c.module || c.compiling || !c.last_sent || c.last_sent->size() != w_.editor.text.size();
  }
  bool last_sent_is_editor_text() const override {
    return w_.editor.compile.last_sent && *w_.editor.compile.last_sent == w_.editor.text;
  }
  void apply_to_chart() override { scripts_apply_to_chart(app_, w_, false); }
  std::optional<uint32_t> strategy_slot() const override { return w_.editor.slot; }
  void open_automation_window() override { w_.automation.window_open = true; }
  void start_paper(uint32_t slot) override {
    // The worker may start only next frame: the slot then starts with it.
    (void)automation_start_paper_slot(app_, w_.automation, slot);
  }
  void open_test_results() override { w_.test.window_open = true; }
  void start_test() override {
    start_strategy_test(app_, w_, test_results_view(app_, w_).data != TestResultsView::Data::Recorded);
  }
  bool test_running() const override { return w_.test.receiver.has_value() || w_.pending_test.has_value(); }
  // The latest trade that has begun is selected and the chart is centred on its entry.
  void show_latest_trade() override {
    if (!w_.test.last_result || !w_.test.chart) return;
    const auto i = test_trade_at_or_before(*w_.test.last_result, clock_now_ns());
    if (!i) return;
    w_.test.selected_trade = i;
    (void)chart_panel_scroll_to_time(app_, *w_.test.chart, w_.test.last_result->trades[*i].entry_t);
  }

 private:
  App& app_;
  TesterWindows& w_;
};

}  // namespace

void strategy_demo_frame(App& app, TesterWindows& w) {
  AppDemoHost dh(app, w);
  strategy_demo_step(w.demo, dh);
}

// The debounced send of the editor's text and the compile replies.
void script_upkeep(App& app, TesterWindows& w) {
  ScriptEditorState& e = w.editor;
  if (auto text = editor_compile_request(e.compile, e.text, clock_mono_ns())) {
    if (!e.compiler) e.compiler = std::make_unique<ScriptCompileWorker>();
    (void)e.compiler->send(std::move(*text));
  }
  if (!e.compiler) return;
  while (auto reply = e.compiler->try_take()) {
    const bool ok = reply->module.has_value();
    const uint64_t hash = reply->semantic_hash;
    if (!editor_take_reply(e.compile, e.text, std::move(*reply)) || !ok) continue;
    // An indicator, or a strategy not yet applied, goes onto the chart; an applied
    // strategy's edit only marks the draft.
    if (script_after_good_compile(e, hash) == CompileFollowUp::Apply) scripts_apply_to_chart(app, w, false);
  }
  // The quiet time and the compile answer arrive without input.
  if (e.compile.edited && (e.compile.compiling || !e.compile.last_sent || *e.compile.last_sent != e.text))
    app.toolkit.request_repaint_after(50'000'000);
}

// What the scripts panel reads of the slot table this frame.
ScriptsPanelView scripts_panel_view(const App& app, TesterWindows& w) {
  ScriptsPanelView v;
  v.data_folder = app.data_folder;
  v.bindings = app.key_bindings;
  AutomationState& a = w.automation;
  if (w.editor.slot) {
    if (const SlotReport* r = slot_report(a.status, *w.editor.slot)) v.report = *r;
    v.paper_trading = strategy_is_paper_trading(SlotTable{a.slots, a.status, a.worker.get()}, *w.editor.slot);
  }
  return v;
}

// Carries out what the scripts panel asked this frame.
void scripts_panel_carry_out(App& app, TesterWindows& w, ScriptsPanelAsk& ask) {
  ScriptEditorState& e = w.editor;
  AutomationState& a = w.automation;
  const int64_t now = clock_mono_ns();
  switch (ask.kind) {
    case ScriptsAsk::None:
      break;
    case ScriptsAsk::Template: {
      const ScriptTemplate& t = script_templates()[ask.index];
      script_editor_set_text(e, t.name, t.text, t.is_strategy, now);
      break;
    }
    case ScriptsAsk::Open: {
      if (auto text = load_saved_script(app.data_folder, ask.name)) {
        const bool strategy = script_text_is_strategy(*text);
        script_editor_set_text(e, ask.name, *text, strategy, now);
        e.path = script_file_path(app.data_folder, ask.name);
      }
      break;
    }
    case ScriptsAsk::Save: {
      // Only a save that wrote the file says so; an invalid name or a failed write
      // leaves the editor as it was and shows nothing.
      auto saved = save_script(app.data_folder, e.path, e.name, e.text);
      if (saved && *saved) {
        e.path = **saved;
        push_toast(app.toasts, "Script saved.", clock_now_ns());
      }
      break;
    }
    case ScriptsAsk::Apply:
      scripts_apply_to_chart(app, w, false);
      break;
    case ScriptsAsk::ApplyRestart:
      scripts_apply_to_chart(app, w, true);
      break;
    case ScriptsAsk::TestOnHistory:
      scripts_test_on_history(app, w);
      break;
    case ScriptsAsk::StartPaper: {
      if (!e.slot || !e.applied_text) scripts_apply_to_chart(app, w, false);
      // The Automation window's notice stays: only a Start from that window clears it.
      if (e.slot) (void)automation_start_paper_slot(app, a, *e.slot);
      break;
    }
    case ScriptsAsk::Stop:
    case ScriptsAsk::StopClose:
      if (e.slot)
        automation_stop_slot(SlotTable{a.slots, a.status, a.worker.get()}, *e.slot, ask.kind == ScriptsAsk::StopClose);
      break;
    case ScriptsAsk::Discard:
      (void)script_discard_draft(e, now);
      break;
    case ScriptsAsk::Fix:
      if (ask.fix) {
        if (apply_fix_edits(e.text, ask.fix->edits) > 0) ++e.text_version;
        editor_text_edited(e.compile, now);
      }
      break;
  }
}

// Carries out what "Test results" asked this frame.
void test_results_carry_out(App& app, TesterWindows& w, const TestResultsAsk& ask) {
  switch (ask.kind) {
    case TestResultsAsk::Kind::None:
      break;
    case TestResultsAsk::Kind::Start:
      start_strategy_test(app, w, ask.sample);
      break;
    case TestResultsAsk::Kind::Cancel:
      w.pending_test.reset();  // one still waiting for the settings never starts
      if (w.test.receiver && w.test.cells) w.test.cells->cancel.store(1);
      break;
    case TestResultsAsk::Kind::Select:
      w.test.selected_trade = ask.index;
      if (w.test.chart && chart_panel_scroll_to_time(app, *w.test.chart, ask.time)) break;
      push_toast(app.toasts,
                 test_time_text(ask.time) +
                     " is not among the bars this chart holds now, so the chart stays where it is. The markers show "
                     "wherever the chart covers the test's dates.",
                 clock_now_ns());
      break;
  }
}
}  // namespace qx::app
