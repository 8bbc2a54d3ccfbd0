// The tester and strategy windows' frame side: opening, the per-frame steps,
// the commands, and carrying out what the window bodies return.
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

namespace qx::app {
namespace fs = std::filesystem;

void TesterWindowsDeleter::operator()(TesterWindows* p) const {
  delete p;
}

void AppTesterHost::toast(const std::string& text) {
  push_toast(app_.toasts, text, clock_now_ns());
}
void AppTesterHost::print_line(const std::string& text, bool to_error) {
  std::fprintf(to_error ? stderr : stdout, "%s\n", text.c_str());
  if (!to_error) std::fflush(stdout);
}

namespace {

TesterWindows& tester_windows_of(App& app) {
  if (!app.tester_windows) {
    app.tester_windows.reset(new TesterWindows(app));
#ifdef QX_TEST_HOOKS
    // "N id;N id": commands run N frames after the data connection is live.
    if (const char* c = std::getenv("QX_TEST_COMMANDS")) {
      std::string_view s(c);
      while (!s.empty()) {
        const size_t semi = s.find(';');
        std::string_view item = s.substr(0, semi);
        const size_t sp = item.find(' ');
        if (sp != std::string_view::npos)
          app.tester_windows->test_commands.emplace_back(
              std::strtoull(std::string(item.substr(0, sp)).c_str(), nullptr, 10), std::string(item.substr(sp + 1)));
        s = semi == std::string_view::npos ? std::string_view{} : s.substr(semi + 1);
      }
    }
    app.tester_windows->small_sample = std::getenv("QX_TEST_SMALL_SAMPLE") != nullptr;
#endif
  }
  return *app.tester_windows;
}

// Reads the recorded instruments again on "qx-tester-data"; the tester's step takes the answer.
void tester_data_thread_start(App& app, TesterWindows& w) {
  auto reply = std::make_shared<Channel<std::vector<TesterRecording>>>();
  const std::string root = recordings_root(shell::settings_get_string(app.settings, "data.folder"), app.data_folder);
  try {
    spawn_named("qx-tester-data", [reply, root] {
      (void)reply->send(recorded_instruments_walk(root));
      reply->close_senders();
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread: the list stays as it was
  }
  w.tester.recordings_reply = std::move(reply);
}

// Opens the tester: its cards folder and keys from the settings, the
// Strategies folder beside the data.
void open_tester(App& app, TesterWindows& w) {
  w.tester.tester_open = true;
  w.tester_first_open = !w.tester.visual_run.has_value();
  w.cards_folder = tester_cards_folder(app.settings, app.data_folder, w.cards_from_setting);
  w.tester.cards_folder = w.cards_folder;
  if (auto keys = tester_key_bindings(app.settings)) w.tester_keys = std::move(*keys);
  w.strategies_folder = (fs::path(app.data_folder) / "strategies").string();
  strategies_watcher_start(w.watcher, w.scripts_copy_tried, w.watcher_status, app.data_folder);
  if (!w.tester.recordings_reply) tester_data_thread_start(app, w);
}

// The watcher's newest list, when it moved (never waiting for its lock).
bool take_strategy_list(TesterWindows& w) {
  if (!w.watcher) return false;
  if (w.strategies_generation == 0) w.strategies.generation = 0;  // read again
  if (!strategy_list_copy(*w.watcher->shared(), w.strategies.generation, w.strategies, false)) return false;
  w.strategies_generation = w.strategies.generation;
  w.link_files.clear();
  for (const StrategyEntry& e : w.strategies.entries) w.link_files.push_back({e.path, e.display_name, e.source});
  return true;
}

// The list's entry of a path, compared component by component.
const StrategyEntry* find_strategy(const StrategyListCopy& list, std::string_view path) {
  for (const StrategyEntry& e : list.entries)
    if (tester_paths_equal(e.path, path)) return &e;
  return nullptr;
}

// Compiled, with its module loaded: a run or paper trading can take it.
bool strategy_usable(const StrategyEntry* e) {
  return e && e->status.state == StrategyFileState::Ready && e->module && e->module_bytes;
}

// Selects a strategy file for the next run: a fresh card form named after
// the file, and its saved card read on "qx-tester-card".
void tester_select_strategy(TesterState& s, const std::string& path) {
  s.selected_strategy = path;
  s.card_form = backtest::TestCardForm{};
  s.card_form.title = strategy_file_stem(path);
  // Fields typed while the file was waiting to be selected go onto its card once it is read.
  tester_load_card(s, path);
}

// Link commands reach the App through this.
class AppLinks final : public TesterLinkTarget {
 public:
  AppLinks(App& app, TesterWindows& w) : app_(app), w_(w) {}
  const std::vector<TesterLinkFile>& strategy_files() const override { return w_.link_files; }
  void open_in_editor(const TesterLinkFile& f, const std::string& path, uint32_t line,
                      const std::string& status) override {
    script_editor_set_text(w_.editor, f.display_name, *f.text, true, clock_mono_ns());
    w_.editor.path = path;
    w_.script_open = true;
    w_.editor.goto_line = line;
    w_.editor.compile.status = status;
  }
  void scroll_chart(int64_t time) override { (void)chart_panel_scroll_to_time(app_, TESTER_CHART_PANEL_ID, time); }
  bool seek_run(int64_t time) override {
    if (!w_.tester.visual_run || !w_.tester.visual_run->started) return false;
    w_.tester.visual_run->started->run.control->seek(time);
    return true;
  }
  // The recorded data and the Strategies folder's list, both read again.
  void rescan_data() override {
    if (w_.tester.recordings_reply) w_.tester.recordings_reply->close_receiver();
    w_.tester.recordings_reply.reset();
    tester_data_thread_start(app_, w_);
    w_.strategies_generation = 0;
  }
  std::optional<std::string> strategies_folder() const override { return w_.strategies_folder; }
  bool open_folder(const std::string& folder) override {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return open_in_browser(folder);
  }
  void toast(std::string text) override { push_toast(app_.toasts, std::move(text), clock_now_ns()); }
  void run_tester_command(std::string_view id) override {
    if (id == "start") return;  // the new-run dialog's callers start runs themselves
    if (tester_command_or_queue(w_.tester, id, clock_now_ns())) return;
    run_command(app_, id);
  }

 private:
  App& app_;
  TesterWindows& w_;
};

class AppBenchHost final : public TesterBenchHost {
 public:
  AppBenchHost(App& app, TesterWindows& w) : app_(app), w_(w) {}
  BenchRunStatus run_status() override {
    if (!w_.tester.visual_run || !w_.tester.visual_run->started) return BenchRunStatus::NotRunning;
    return w_.tester.visual_run->started->run.control->status().finished ? BenchRunStatus::Ended
                                                                         : BenchRunStatus::Running;
  }
  uint64_t blocking_calls() override { return w_.tester.blocking_calls; }
  int64_t worst_tester_call_ns() override { return w_.tester.worst_call_ns; }
  uint64_t journal_lines() override { return w_.tester.journal_lines.size(); }
  int load_pct() override { return system_cpu_load_pct(250); }
  void run_at_max_speed() override {
    if (w_.tester.visual_run && w_.tester.visual_run->started)
      w_.tester.visual_run->started->run.control->set_speed(false, 0);
  }
  void print(const std::string& line, bool to_error) override { w_.host.print_line(line, to_error); }
  void close_window() override { app_.toolkit.request_close(); }

 private:
  App& app_;
  TesterWindows& w_;
};

// Entries and exits as a chart's markers, prices times `scale`.
std::vector<TradeMarker> trade_markers_of(const std::vector<TestMarker>& marks, double scale) {
  std::vector<TradeMarker> out;
  out.reserve(marks.size());
  for (const TestMarker& m : marks) out.push_back(TradeMarker{m.time, m.price * scale, m.exit});
  return out;
}

// The focused chart, else the first chart of the layout.
std::optional<uint64_t> focused_chart(const App& app) {
  return resolve_target_panel(app, std::nullopt, "chart");
}

// A compiled strategy as paper trading runs it: its parameters and inputs as
// its manifest declares them; else why not.
std::expected<StrategyRecord, std::string> paper_record(const std::string& name, const std::vector<uint8_t>& bytes) {
  auto module = wasm::load_script_module(bytes);
  if (!module) return std::unexpected(wasm::script_load_error_text(module.error()));
  auto params = strat::strat_params_from_manifest((*module)->manifest_json, (*module)->manifest.input_defaults);
  if (!params) return std::unexpected(params.error());
  StrategyRecord r;
  r.name = name;
  r.module_bytes = bytes;
  r.input_values = (*module)->manifest.input_defaults;
  r.params = *params;
  r.fingerprint = strat::strategy_fingerprint(**module, r.input_values, *params);
  return r;
}

bool paper_enabled_setting(const App& app) {
  const auto v = shell::settings_get_value(app.settings, "automation.paper_enabled");
  return v && v->is_bool() && v->b;
}

// The chart the editor's script goes to: the one it was last put on while that
// panel is still a chart, else the first chart panel that is built.
std::optional<uint64_t> editor_chart(const App& app, const ScriptEditorState& e) {
  return editor_target_chart(app.layout, e.chart, [&app](uint64_t id) { return app_has_panel_object(app, id); });
}

// The edited script put to work on its chart. A strategy is registered as a paper
// slot; one that is trading keeps its version (the edit stays a draft) unless
// `restart` swaps it in under the same slot.
void scripts_apply_to_chart(App& app, TesterWindows& w, bool restart) {
  ScriptEditorState& e = w.editor;
  if (!e.compile.module) return;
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

bool practice_data(const App& app) {
  return !app.connection || !app.connection->live || app.connection->live->source == SourceKind::Practice;
}

// The instrument a chart panel shows in the layout.
const shell::InstrumentRef* chart_layout_instrument(const App& app, uint64_t chart) {
  const auto idx = shell::layout_panel_instrument(app.layout, chart);
  if (!idx || *idx < 1 || *idx > app.layout.instruments.size()) return nullptr;
  return &app.layout.instruments[*idx - 1];
}

// What the Test results window offers: the last (at most 7) recorded days of the
// script's chart, nothing recorded, or no chart. Practice data records nothing.
TestResultsView test_results_view(const App& app, const TesterWindows& w) {
  TestResultsView v;
  v.sample_running = w.test_sample;
  if (w.test_started_mono) v.elapsed_ns = clock_mono_ns() - *w.test_started_mono;
  const auto chart = editor_chart(app, w.editor);
  if (!chart) return v;
  v.data = TestResultsView::Data::Nothing;
  const shell::InstrumentRef* ins = chart_layout_instrument(app, *chart);
  if (!ins || practice_data(app)) return v;
  const std::string root = recordings_root(shell::settings_get_string(app.settings, "data.folder"), app.data_folder);
  auto days = store::store_list_days(root, uint8_t(ins->venue), ins->symbol.view());
  if (!days || days->empty()) return v;
  const size_t n = days->size(), k = std::min<size_t>(n, 7);
  v.data = TestResultsView::Data::Recorded;
  v.days = k;
  v.first_day = (*days)[n - k].day;
  v.last_day = (*days)[n - 1].day;
  return v;
}

void pending_test_poll(TesterWindows& w, int64_t mono);

// The test of the edited strategy on the history of its chart, or on the sample
// days (always with practice data). A new test cancels the one still running.
void start_strategy_test(App& app, TesterWindows& w, bool sample) {
  ScriptEditorState& e = w.editor;
  if (!e.compile.module) return;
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
  r.sample_data = sample || practice;
  r.symbol = std::string(kSampleSymbol);
  r.venue = core::VenueCode(kSampleVenue);
  if (!r.sample_data)
    if (const shell::InstrumentRef* ins = chart_layout_instrument(app, *chart)) {
      r.symbol = std::string(ins->symbol.view());
      r.venue = ins->venue;
    }
  std::function<void()> prepare;
  if (w.small_sample && practice) {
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
  // The test runs with the risk limits in force: asked of the connection's control
  // worker, polled each frame; without a connection it starts at once on the defaults.
  TesterWindows::PendingTest p{std::move(r), chart, std::move(prepare), {}, clock_mono_ns()};
  if (const std::shared_ptr<sdk::AsyncCtl> ctl = app.panel_control()) p.snapshot = sdk::request_positions(*ctl);
  w.test.window_open = true;
  w.test.last_error.reset();
  w.test_started_mono = p.asked_mono;
  w.pending_test = std::move(p);  // a request still waiting is given up
  pending_test_poll(w, clock_mono_ns());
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

// The worker of one engine; dropping the link ends the worker on a thread of
// its own, since ending it joins its thread and the frame never waits. `events`
// (none without fundamentals) is the worker's own view of the hub's events.
class WorkerLink final : public AutomationLink {
 public:
  WorkerLink(std::shared_ptr<engine::EngineApi> engine, std::shared_ptr<strat::EventSource> events)
      : worker_(std::make_unique<AutomationWorker>(std::move(engine), std::move(events))) {}
  ~WorkerLink() override {
    try {
      std::thread([w = std::move(worker_)]() mutable { w.reset(); }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the worker is ended here after all.
    }
  }
  bool send(AutomationCommand c) override { return worker_->send(std::move(c)); }
  std::optional<std::vector<SlotReport>> reports() override { return worker_->reports(); }

 private:
  std::unique_ptr<AutomationWorker> worker_;
};

// "Stop all automated trading" over the App: the strategy slots, the automation
// worker and every live account session's kill switch.
class AppStopAll final : public StopAllTarget {
 public:
  AppStopAll(App& app, AutomationState& s) : app_(app), s_(s) {}
  std::vector<SlotReportState> slot_states() override {
    std::vector<SlotReportState> out;
    for (const StrategySlot& x : s_.slots) {
      auto r = std::find_if(s_.status.begin(), s_.status.end(), [&](const SlotReport& q) { return q.slot == x.id; });
      out.push_back(r != s_.status.end() ? r->state : x.active ? SlotReportState::Armed : SlotReportState::Stopped);
    }
    return out;
  }
  void clear_run_wanted() override {
    for (StrategySlot& x : s_.slots) x.active = false;
  }
  void send_stop_all(bool close) override {
    if (!s_.worker) return;
    AutomationCommand c;
    c.kind = AutomationCommandKind::StopAll;
    c.close = close;
    (void)s_.worker->send(std::move(c));
  }
  size_t session_count() override { return app_.trade ? app_.trade->sessions.size() : 0; }
  bool session_is_real(size_t i) override { return app_.trade->sessions[i]->real_account(); }
  void press_kill_switch(size_t i, uint8_t mode) override { app_.trade->sessions[i]->press_kill_switch(mode); }
  void toast(std::string text) override { push_toast(app_.toasts, std::move(text), clock_now_ns()); }

 private:
  App& app_;
  AutomationState& s_;
};

class AppAutomationHost final : public AutomationActionHost {
 public:
  AppAutomationHost(App& app, AutomationState& s) : app_(app), s_(s) {}
  bool start_paper(uint32_t slot) override {
    return automation_start_paper(SlotTable{s_.slots, s_.status, s_.worker.get()}, paper_enabled_setting(app_), slot,
                                  [this](std::string t) { toast(std::move(t)); });
  }
  void stop_all(bool close) override {
    AppStopAll target(app_, s_);
    automation_stop_all(target, close);
  }
  // A flatten of the instrument on the connection's order lane; its answer is not waited for.
  bool close_position(uint32_t instrument) override {
    const std::shared_ptr<sdk::AsyncCtl> ctl = app_.panel_control();
    if (!ctl) return false;
    (void)sdk::ctl_post_order(*ctl, oms::MsgFlatten{instrument});
    return true;
  }
  // A ready file of the Strategies folder becomes a slot on the focused chart's instrument.
  void add_strategy_file(const std::string& name) override {
    TesterWindows& w = tester_windows_of(app_);
    for (const StrategyEntry& e : w.strategies.entries)
      if (e.file_name == name) {
        w.host.apply_strategy_path(w.tester, e.path, false);
        return;
      }
  }
  void toast(std::string text) override { push_toast(app_.toasts, std::move(text), clock_now_ns()); }

 private:
  App& app_;
  AutomationState& s_;
};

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
    AppAutomationHost host(app_, w_.automation);
    (void)host.start_paper(slot);
  }
  void open_test_results() override { w_.test.window_open = true; }
  void start_test() override {
    start_strategy_test(app_, w_, test_results_view(app_, w_).data != TestResultsView::Data::Recorded);
  }
  bool test_running() const override { return w_.test.receiver.has_value() || w_.pending_test.has_value(); }
  void show_latest_trade() override {
    if (!w_.test.last_result || !w_.test.chart) return;
    if (auto i = test_trade_at_or_before(*w_.test.last_result, clock_now_ns())) w_.test.selected_trade = i;
  }

 private:
  App& app_;
  TesterWindows& w_;
};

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
  AutomationState& a = w.automation;
  if (w.editor.slot) {
    if (const SlotReport* r = slot_report(a.status, *w.editor.slot)) v.report = *r;
    if (StrategySlot* s = slot_by_id(a.slots, *w.editor.slot)) v.slot_running = slot_is_running(*s, a.status);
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
      auto saved = save_script(app.data_folder, e.path, e.name, e.text);
      if (!saved) {
        push_toast(app.toasts, script_save_failed_text(saved.error()), clock_now_ns());
      } else if (*saved) {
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
      AppAutomationHost host(app, a);
      if (e.slot && host.start_paper(*e.slot)) a.error.reset();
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
        (void)apply_fix_edits(e.text, ask.fix->edits);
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

// A floating window with a title, default size and place and a close button.
bool begin_window(const char* title, bool* open, float w, float h, float x, float y) {
  // The first placement keeps the whole window on a screen smaller than the one it was laid out for.
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  if (screen.x > 0 && screen.y > 0) {
    w = std::min(w, screen.x);
    h = std::min(h, screen.y);
    x = std::clamp(x, 0.0f, screen.x - w);
    y = std::clamp(y, 0.0f, screen.y - h);
  }
  ImGui::SetNextWindowSize(ImVec2(w, h), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_FirstUseEver);
  return ImGui::Begin(title, open, ImGuiWindowFlags_NoSavedSettings);
}

void automation_frame(App& app, TesterWindows& w) {
  AutomationState& a = w.automation;
  const bool connected = app.connection && app.connection->live;
  const uint64_t generation = app.connection ? app.connection->generation : 0;
  std::vector<std::string> toasts;
  automation_upkeep(
      a, generation, connected,
      [&app]() -> std::expected<std::unique_ptr<AutomationLink>, std::string> {
        try {
          return std::make_unique<WorkerLink>(app.connection->live->api, app_fund_event_source(app));
        } catch (const std::system_error& e) {
          return std::unexpected(std::string(e.what()));
        }
      },
      toasts);
  for (std::string& t : toasts) push_toast(app.toasts, std::move(t), clock_now_ns());
  if (!a.slots.empty())
    for (auto& [chart, marks] : automation_new_markers(a)) {
      // Fills come in ticks; the chart's prices are in price units.
      const auto ins = chart_instrument(app, chart);
      const double tick = ins ? double(ins->tick_units) : 1.0;
      show_chart_markers(app, chart, trade_markers_of(marks, tick));
      w.chart_markers[chart] = std::move(marks);
    }
}

void automation_window(App& app, TesterWindows& w) {
  AutomationState& a = w.automation;
  if (!a.window_open) return;
  const auto enabled = shell::settings_get_value(app.settings, "automation.paper_enabled");
  std::vector<AutomationAction> actions;
  if (begin_window("Automation", &a.window_open, 620, 420, 760, 420))
    automation_window_body(a, enabled && enabled->is_bool() && enabled->b, w.strategies.entries, actions,
                           a.window_option);
  ImGui::End();
  AppAutomationHost host(app, a);
  automation_carry_out(a, actions, host);
}

// The next run's inputs follow the selected strategy's compiles; a re-run's
// inputs text is applied once that strategy's form is built.
void next_run_follow(TesterWindows& w) {
  const std::optional<std::string>& sel = w.tester.selected_strategy;
  if (!sel) return;
  const bool other_file = !w.next_run_loaded || !tester_paths_equal(w.next_run_loaded->first, *sel);
  // A newly chosen strategy starts from the inputs its run dialog last accepted (a
  // missing or unreadable file leaves the defaults); a recompile keeps the values.
  if (strategy_inputs_follow(w.next_run.inputs, w.next_run_loaded, find_strategy(w.strategies, *sel)) && other_file &&
      w.strategies_folder)
    (void)load_inputs_file(w.next_run.inputs,
                           last_inputs_path(*w.strategies_folder, fs::path(*sel).filename().string()));
  if (w.pending_inputs && !w.tester.pending_select_file_name && w.next_run_loaded &&
      tester_paths_equal(w.next_run_loaded->first, *sel)) {
    (void)inputs_apply_saved_text(w.next_run.inputs, *w.pending_inputs);
    w.pending_inputs.reset();
  }
  // Values typed by name wait, like saved inputs, for the selected strategy's form.
  if (!w.pending_input_values.empty() && !w.tester.pending_select_file_name && w.next_run_loaded &&
      tester_paths_equal(w.next_run_loaded->first, *sel)) {
    tester_apply_input_values(w.next_run.inputs, w.pending_input_values);
    w.pending_input_values.clear();
  }
}

// Opens the run dialog on a copy of the next run (its inputs, when they are another
// strategy's, start from the defaults of this one once it is compiled).
void open_run_dialog(TesterWindows& w, const std::string& path) {
  next_run_follow(w);
  run_dialog_open(w.run_dialog, w.next_run, path);
  w.run_dialog_loaded = w.next_run_loaded;
  if (!w.next_run_loaded || !tester_paths_equal(w.next_run_loaded->first, path)) {
    w.run_dialog.edited_inputs = InputsForm{};
    w.run_dialog_loaded.reset();
    (void)strategy_inputs_follow(w.run_dialog.edited_inputs, w.run_dialog_loaded, find_strategy(w.strategies, path));
  }
}

// The run dialog of the tester's strategy: the tester's side of its frame
// (which strategy, whether a run is going, the instrument), then the window.
void properties_window(App& app, TesterWindows& w) {
  RunDialogState& p = w.run_dialog;
  if (!p.open) return;
  run_dialog_poll_load(p);
  // The strategy it edits: a file the tester lists, or the one in the editor.
  RunDialogFrame f;
  std::optional<std::string> name;
  if (p.strategy_path) {
    for (const TesterLinkFile& lf : w.link_files)
      if (tester_paths_equal(lf.path, *p.strategy_path)) {
        name = lf.display_name;
        break;
      }
    if (!name && w.editor.path && tester_paths_equal(*w.editor.path, *p.strategy_path)) name = w.editor.name;
  }
  if (!name) {
    p.open = false;
    return;
  }
  f.name = *name;
  f.entry = find_strategy(w.strategies, *p.strategy_path);
  const TesterState& t = w.tester;
  std::optional<std::pair<uint8_t, std::string>> chosen;
  if (t.setup.instrument && *t.setup.instrument < t.recordings.size())
    chosen.emplace(t.recordings[*t.setup.instrument].venue, t.recordings[*t.setup.instrument].symbol);
  f.instrument = run_dialog_instrument_text(chosen);
  f.strategies_folder = w.strategies_folder;
  f.run_going = t.visual_run && t.visual_run->started && !t.visual_run->collected &&
                !t.visual_run->started->run.control->status().finished;
  run_dialog_window(app, w, f);
}

}  // namespace

void AppTesterHost::sync_strategies(TesterState& s) {
  TesterWindows& w = tester_windows_of(app_);
  const bool taken = take_strategy_list(w);
  next_run_follow(w);
  // The run dialog's copy follows each new compile of its strategy.
  if (RunDialogState& p = w.run_dialog; p.open && p.strategy_path)
    (void)strategy_inputs_follow(p.edited_inputs, w.run_dialog_loaded, find_strategy(w.strategies, *p.strategy_path));
  if (!taken || !s.pending_select_file_name) return;
  // A file asked for by name is selected once the folder lists it.
  for (const StrategyEntry& e : w.strategies.entries)
    if (e.file_name == *s.pending_select_file_name) {
      s.pending_select_file_name.reset();
      tester_select_strategy(s, e.path);
      return;
    }
}

bool AppTesterHost::strategy_ready(const std::string& path) {
  return strategy_usable(find_strategy(tester_windows_of(app_).strategies, path));
}

void AppTesterHost::apply_strategy_path(TesterState& s, const std::string& path, bool restart_paper) {
  TesterWindows& w = tester_windows_of(app_);
  strategies_watcher_start(w.watcher, w.scripts_copy_tried, w.watcher_status, app_.data_folder);
  sync_strategies(s);
  const StrategyEntry* e = find_strategy(w.strategies, path);
  if (!strategy_usable(e)) {
    s.pending_strategy_path = path;  // tried again in the next step
    return;
  }
  AutomationState& a = w.automation;
  // One slot per strategy and instrument: a slot that is not running takes the new
  // version, a running one keeps trading its own.
  auto record = paper_record(e->display_name, *e->module_bytes);
  if (!record) {
    toast(record.error());
    return;
  }
  record->source_path = e->path;
  const uint64_t chart = focused_chart(app_).value_or(0);
  uint32_t instrument = 0;
  if (auto ins = chart_instrument(app_, chart)) {
    record->instrument = *ins;
    instrument = ins->id;
  }
  auto id = strategy_register_slot(SlotTable{a.slots, a.status, a.worker.get()}, std::move(*record), chart, instrument,
                                   0, w.editor.next_slot);
  if (!id) {
    toast(id.error());
    return;
  }
  if (restart_paper) s.paper_restart = *id;
}

bool AppTesterHost::has_paper_automation() {
  return tester_windows_of(app_).automation.worker != nullptr;
}

void AppTesterHost::start_paper(uint32_t slot) {
  AppAutomationHost host(app_, tester_windows_of(app_).automation);
  (void)host.start_paper(slot);
}

void AppTesterHost::load_strategy_file(TesterState& s, const std::string& path) {
  TesterWindows& w = tester_windows_of(app_);
  const std::string name = strategy_file_name(path);
  if (name.empty() || name == "?") {
    s.status_text = "that file has no usable name";
    toast(s.status_text);
    return;
  }
  StrategyFileRead read = read_strategy_file_limited(path);
  if (!read.bytes) {
    s.status_text = read.error;
    toast(s.status_text);
    return;
  }
  // The file is the tester's strategy and the editor's text, as a problem link opens it.
  script_editor_set_text(w.editor, strategy_file_stem(path), *read.bytes, true, clock_mono_ns());
  w.editor.path = path;
  tester_select_strategy(s, path);
}

void AppTesterHost::start_run(TesterState& s, bool visual) {
  TesterWindows& w = tester_windows_of(app_);
  if (!s.selected_strategy || !s.setup.instrument || *s.setup.instrument >= s.recordings.size()) return;
  const TesterRecording& rec = s.recordings[*s.setup.instrument];
  TesterRecordingChoice recording{rec.symbol, core::VenueCode(rec.venue), rec.instrument, {}};
  for (const RecordedDay& d : rec.days)
    recording.days.push_back({d.day, d.book == 2   ? backtest::BookDepth::Level3
                                     : d.book == 1 ? backtest::BookDepth::Level2
                                                   : backtest::BookDepth::TradesOnly});
  next_run_follow(w);
  const bool own_inputs = w.next_run_loaded && tester_paths_equal(w.next_run_loaded->first, *s.selected_strategy);
  const NextRunInputs& next = w.next_run;
  InputsForm inputs = own_inputs ? next.inputs : InputsForm{};
  TesterChoices c;
  c.strategy = find_strategy(w.strategies, *s.selected_strategy);
  c.recording = &recording;
  c.start_text = s.setup.from_text;
  c.end_text = s.setup.to_text;
  c.data_folder = app_.data_folder;
  c.data_folder_setting = shell::settings_get_string(app_.settings, "data.folder");
  c.candle_seconds = std::max<uint32_t>(1, next.candle_seconds);
  c.size = next.common.size;
  c.direction = next.common.direction;
  c.allow_trading = next.common.allow_trading;
  c.skip_quiet = next.skip_quiet;
  c.start_paused = visual && w.start_paused;
  if (visual) c.speed = s.setup.speed;  // a run without the chart always goes at Max
  c.capital = s.setup.deposit;
  if (s.setup.latency_ms >= 0) c.latency_ms = s.setup.latency_ms;
  c.inputs = inputs.values;
  auto request = build_tester_run_request(c);
  if (!request) {
    s.status_text = request.error();
    return;
  }
  RunSaveContext save = tester_run_save_context(app_.data_folder, inputs, s.cards_folder, s.selected_strategy,
                                                visual ? "visual" : "plain");
  w.run_strategy.emplace(request->strategy.path, request->strategy.source_hash);
  tester_start(s, *this, std::move(*request), visual, std::move(save), c.start_text, c.end_text);
}

void AppTesterHost::open_properties(TesterState& s) {
  TesterWindows& w = tester_windows_of(app_);
  if (!s.selected_strategy || !strategy_ready(*s.selected_strategy)) {
    toast("Pick a strategy first: select a file in the Strategies list.");
    return;
  }
  open_run_dialog(w, *s.selected_strategy);
}

void carry_out_saved_runs(App& app, TesterWindows& w, std::vector<RunsBrowserEvent>& events) {
  for (RunsBrowserEvent& e : events) {
    if (auto* again = std::get_if<RunsBrowserRunAgain>(&e)) {
      // The run's strategy becomes the selection; its inputs wait for that
      // strategy's form, its common values and candle go into the next run.
      if (!w.tester.tester_open) open_tester(app, w);
      w.pending_inputs = again->inputs_text;
      w.tester.pending_select_file_name = fs::path(again->strategy_file).filename().string();
      w.strategies_generation = 0;
      saved_settings_apply(w.next_run, again->settings_text);
      w.new_run_open = true;
      w.tester.status_text =
          "Loaded the saved inputs of " + again->strategy_file + ": press Start when the card is ready.";
    } else if (std::holds_alternative<RunsBrowserClosed>(e)) {
      w.saved_runs_open = false;
    } else if (auto* ex = std::get_if<RunsBrowserExported>(&e)) {
      w.tester.status_text = "Exported " + ex->path;
    } else if (auto* m = std::get_if<RunsBrowserMessage>(&e)) {
      w.tester.status_text = m->text;
    }
  }
}

void tester_import_file(App& app, const std::string& path) {
  TesterWindows& w = tester_windows_of(app);
  if (!w.tester.tester_open) open_tester(app, w);
  if (!w.strategies_folder) return;
  auto placed = tester_import_strategy_file(*w.strategies_folder, path, clock_now_ns());
  if (!placed) {
    w.tester.status_text = placed.error();
    w.host.toast(placed.error());
    return;
  }
  const std::string name = fs::path(*placed).filename().string();
  w.host.toast(name + " is in the Strategies folder now.");
  w.tester.pending_select_file_name = name;
  w.strategies_generation = 0;  // read the folder's list again
}

void tester_open_dropped_file(App& app, const std::string& path) {
  // Strategy files go to the tester; other files are for the import of recorded data.
  if (tester_takes_file(path))
    tester_import_file(app, path);
  else
    (void)replay_open_dropped_file(app, path);
}

void tester_go_to_time(TesterWindows& w, std::string_view text) {
  if (!w.tester.visual_run || !w.tester.visual_run->started) return;
  TesterStarted& run = *w.tester.visual_run->started;
  const int64_t first = run.request.run.start_ns;
  // The range's end is exclusive.
  const int64_t last = std::max(first, run.request.run.end_ns - 1);
  // Read in the run's zone, a time of day on the day of the run's position.
  const core::SessionSpec& zone = run.instrument.session;
  const auto at = tester_parse_time(text, zone.tz, zone.offset, run.run.control->status().time);
  if (!at) {
    w.tester.status_text = tester_goto_error(text);
    return;
  }
  w.tester.status_text.clear();
  run.run.control->seek(std::clamp(*at, first, last));
}

void tester_run_link(App& app, std::string_view text) {
  TesterWindows& w = tester_windows_of(app);
  AppLinks links(app, w);
  tester_link_command(links, text);
}

void tester_news_phase(App& app) {
  TesterWindows& w = tester_windows_of(app);
  // Test builds: queued commands once the data connection is live.
  // A command waits while a demo or a test is under way, so a script can follow one.
  if (!w.test_commands.empty() && app.connection && app.connection->live) {
    if (!w.ready_frame) w.ready_frame = app.frame_counter;
    while (!w.test_commands.empty() && app.frame_counter >= *w.ready_frame + w.test_commands.front().first &&
           w.demo.mode == StrategyDemoMode::Idle && !w.test.receiver && !w.pending_test) {
      const std::string id = std::move(w.test_commands.front().second);
      w.test_commands.pop_front();
      run_command(app, id);
    }
    app.toolkit.request_repaint_after(50'000'000);
  }
  // Files dropped on the window while the tester shows are its strategies, in drop order;
  // each one that cannot be used says why and the next is tried.
  for (const std::string& path : app.toolkit.dropped_files()) tester_open_dropped_file(app, path);
  strategy_test_runner(w.tester, w.host, clock_now_ns());
  if (w.tester.tester_open && w.bench && w.tester.visual_run) {
    if (const auto& run = w.tester.visual_run->started; run && w.bench->symbol.empty()) {
      w.bench->strategy = run->load.name;
      w.bench->venue = std::string(core::venue_name(run->instrument.venue));
      w.bench->symbol = std::string(run->instrument.symbol.view());
    }
    AppBenchHost bh(app, w);
    tester_bench_step(*w.bench, bh, clock_now_ns());
  }
  if (w.tester.tester_open && (w.tester.visual_run || w.tester.start_reply || w.tester.plain_reply))
    app.toolkit.request_repaint_after(100'000'000);
}

void tester_bench_samples(App& app, int64_t now_ns) {
  TesterWindows* w = app.tester_windows.get();
  if (!w || !w->bench || !tester_bench_measuring(*w->bench)) return;
  TesterBench& b = *w->bench;
  const uint64_t pass =
      app.build_times.values.empty() ? 0 : uint64_t(std::max<int64_t>(0, app.build_times.values.back()));
  b.work.push_back(uint64_t(std::max<int64_t>(0, now_ns - app.frame_time_ns)));
  b.panel_build.push_back(pass);
  // The render pass builds and uploads in one; a frame that uploaded counts it as upload time too.
  b.panel_upload.push_back(app.last_render_pass.bytes_uploaded ? pass : 0);
  b.chrome.push_back(uint64_t(std::max<int64_t>(0, app.panels_phase_start_ns - app.frame_time_ns)));
}

namespace {

// The replay's own bottom panel while a replay runs and the tester is closed: the
// strip (what is replayed, leave it, start it again, the data's notes) and its transport.
std::array<float, 4> replay_bottom_panel(App& app, TesterWindows& w, std::array<float, 4> area) {
  const std::shared_ptr<feed::ReplayControl> control = replay_control_handle(app);
  if (!control) return area;
  const ReplaySession& session = *app.feature_windows->replay_session;
  const feed::ReplayStatus st = feed::replay_status(*control);
  ReplayPanelView view;
  if (const SavedLiveState* d = session.description(); d && !d->label.empty()) {
    view.name = d->label;
    view.chips = d->notes;
  }
  view.speed = st.speed;
  view.now = st.position_ns;
  view.start = st.from_ns;
  view.end = st.to_ns;
  view.paused = st.paused;
  const float h = view.name ? 86.0f + 20.0f * float(view.chips.size()) : 56.0f;
  const float y = area[1] + area[3] - h;
  ImGui::SetNextWindowPos(ImVec2(area[0], y));
  ImGui::SetNextWindowSize(ImVec2(area[2], h));
  std::vector<std::string> actions;
  std::optional<std::string> goto_text;
  if (ImGui::Begin("##qx-replay-panel", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoBringToFrontOnFocus))
    replay_panel_body(view, w.replay_goto_field, w.replay_goto_focus, actions, goto_text);
  ImGui::End();
  feed::ReplayControl& c = *control;
  if (goto_text)
    if (auto t = tester_parse_time(*goto_text, core::ZoneKind::Utc, 0, st.position_ns)) feed::replay_seek(c, *t);
  for (const std::string& a : actions) {
    if (a == "replay.exit") {
      (void)app.feature_windows->replay_session->exit();
      break;  // the replay's control is gone
    }
    if (a == "replay.restart")
      feed::replay_seek(c, feed::replay_status(c).from_ns);
    else if (a.starts_with("replay.seek:")) {
      if (auto t = tester_link_time(std::string_view(a).substr(12))) feed::replay_seek(c, *t);
    } else if (a == "replay.max")
      feed::replay_set_speed(c, false, 0);
    else if (a == "replay.1024")
      feed::replay_set_speed(c, true, 1024);
    else
      (void)replay_transport(app, a);
  }
  return {area[0], area[1], area[2], std::max(1.0f, area[3] - h)};
}

}  // namespace

std::array<float, 4> tester_bottom_panel(App& app, std::array<float, 4> area) {
  TesterWindows& w = tester_windows_of(app);
  if (!w.tester.tester_open) return replay_bottom_panel(app, w, area);
  const float h = std::clamp(w.panel_height, 80.0f, std::max(80.0f, area[3] - 120.0f));
  const float y = area[1] + area[3] - h;
  ImGui::SetNextWindowPos(ImVec2(area[0], y));
  ImGui::SetNextWindowSize(ImVec2(area[2], h));
  std::vector<std::string> actions;
  std::optional<std::string> goto_text;
  if (ImGui::Begin("##qx-tester-panel", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoBringToFrontOnFocus)) {
    // The top edge resizes the panel.
    ImGui::SetCursorScreenPos(ImVec2(area[0], y));
    ImGui::InvisibleButton("##qx-tester-resize", ImVec2(area[2], 4));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    if (ImGui::IsItemActive()) w.panel_height -= ImGui::GetIO().MouseDelta.y;
    ImGui::SetCursorScreenPos(ImVec2(area[0] + 8, y + 6));
    ImGui::BeginGroup();
    tester_panel_body(w, actions, goto_text);
    ImGui::EndGroup();
  }
  ImGui::End();
  if (goto_text) tester_go_to_time(w, *goto_text);
  AppLinks links(app, w);
  for (const std::string& a : actions) {
    if (a.starts_with("select:"))
      tester_select_strategy(w.tester, a.substr(7));
    else
      tester_link_command(links, a);
  }
  return {area[0], area[1], area[2], std::max(1.0f, area[3] - h)};
}

static bool tester_paper_start(App& app, TesterWindows& w, std::string_view name, bool remember);

void tester_windows_phase(App& app) {
  TesterWindows& w = tester_windows_of(app);
  if (w.open_dialog_reply) {
    std::optional<std::string> chosen;
    const auto status = w.open_dialog_reply->try_recv(chosen);
    if (status == import::RecvStatus::Ready && chosen) tester_import_file(app, *chosen);
    if (status != import::RecvStatus::Empty)
      w.open_dialog_reply.reset();
    else
      app.toolkit.request_repaint_after(100'000'000);  // the answer comes without input
  }
  const int64_t mono = clock_mono_ns();
  automation_frame(app, w);
  if (w.demo.mode != StrategyDemoMode::Idle) {
    AppDemoHost dh(app, w);
    strategy_demo_step(w.demo, dh);
    // The walkthrough goes on without input; its end is drawn at once.
    app.toolkit.request_repaint_after(50'000'000);
  }
  pending_test_poll(w, mono);
  if (w.pending_paper) {
    const std::string name = *w.pending_paper;
    if (tester_paper_start(app, w, name, false)) w.pending_paper.reset();
  }
  if (w.pending_test) app.toolkit.request_repaint_after(10'000'000);
  if (auto done = strategy_test_poll(w.test)) {
    if (done->markers) {
      show_chart_markers(app, done->markers->first, trade_markers_of(done->markers->second, 1.0));
      w.chart_markers[done->markers->first] = std::move(done->markers->second);
    }
    app.toolkit.request_repaint();
  }
  script_upkeep(app, w);

  if (w.test.window_open) {
    TestResultsAsk ask;
    if (begin_window("Test results", &w.test.window_open, 680, 620, 520, 70))
      test_results_body(test_results_view(app, w), w.test, ask);
    ImGui::End();
    test_results_carry_out(app, w, ask);
    if (w.test.receiver) app.toolkit.request_repaint_after(100'000'000);
  }
  if (w.script_open) {
    ScriptsPanelAsk ask;
    if (begin_window("Write your own", &w.script_open, 720, 500, 12, 200))
      if (scripts_panel_body(scripts_panel_view(app, w), w.editor, ask)) editor_text_edited(w.editor.compile, mono);
    ImGui::End();
    scripts_panel_carry_out(app, w, ask);
  }
  automation_window(app, w);
  if (w.tester.tester_open && w.new_run_open) {
    bool open = true;
    std::vector<std::string> commands;
    if (begin_window("Strategy Tester - new run", &open, 640, 560, 220, 90)) tester_new_run_body(w, commands);
    ImGui::End();
    if (!open) w.new_run_open = false;
    AppLinks links(app, w);
    for (const std::string& c : commands) {
      if (c == "start")
        tester_new_run_start(w.tester);
      else if (c.starts_with("select:"))
        tester_select_strategy(w.tester, c.substr(7));
      else
        tester_link_command(links, c);
    }
  }
  properties_window(app, w);
  if (w.saved_runs_open) {
    const std::string folder = runs_folder(app.data_folder);
    runs_browser_refresh(w.saved_runs, w.runs_changed.exchange(false), folder, app.frame_counter);
    bool open = true;
    std::vector<RunsBrowserEvent> events;
    if (begin_window("Saved runs", &open, 1060, 600, 110, 90)) runs_browser(w.saved_runs, folder, events);
    ImGui::End();
    if (!open) events.emplace_back(RunsBrowserClosed{});
    carry_out_saved_runs(app, w, events);
    if (w.saved_runs.reload_requested) app.toolkit.request_repaint_after(0);
  }
  // Notices live 3 s whether or not the tester shows them.
  tester_notices_expire(w.notices, mono);
  if (!w.notices.empty() && w.tester.tester_open) {
    tester_notices_draw(w.notices, mono, float(app.toolkit.window_size()[1]));
    app.toolkit.request_repaint_after(50'000'000);
  }
}

// A strategy file of the Strategies folder, by file name, started on the paper
// account: registered as a slot and started once the automation worker is up. Not
// usable yet (or no data connection): with `remember` it waits as the pending paper
// strategy. True when it was dealt with now (started, or refused with a toast).
static bool tester_paper_start(App& app, TesterWindows& w, std::string_view name, bool remember) {
  strategies_watcher_start(w.watcher, w.scripts_copy_tried, w.watcher_status, app.data_folder);
  w.host.sync_strategies(w.tester);
  const StrategyEntry* found = nullptr;
  for (const StrategyEntry& e : w.strategies.entries)
    if (e.file_name == name && e.status.state == StrategyFileState::Ready && e.module) {
      found = &e;
      break;
    }
  if (found && app.connection && app.connection->live) {
    if (!found->module_bytes || found->module_bytes->empty()) {
      push_toast(app.toasts, found->display_name + " has no compiled module", clock_now_ns());
      return true;
    }
    w.host.apply_strategy_path(w.tester, found->path, true);
    return true;
  }
  if (remember) w.pending_paper = std::string(name);
  return false;
}

// The tester commands that change the tester's own state ("tester.tab:journal",
// "tester.card:title=x", "tester.layer:fills=off", ...); false for any other text,
// and for a name given an argument it does not take (or none where it needs one).
static bool tester_state_command(App& app, TesterWindows& w, std::string_view text) {
  const auto c = tester_split_command(text);
  if (!c) return false;
  TesterState& t = w.tester;
  const std::string_view n = c->name;
  const auto open = [&] {
    if (!t.tester_open) open_tester(app, w);
  };
  if (!c->arg) {
    if (n == "tester.show") {
      open();
    } else if (n == "tester.runs") {
      open();
      w.saved_runs_open = !w.saved_runs_open;
    } else if (n == "tester.sign") {
      if (t.card_load_reply || t.pending_select_file_name)
        t.card_edits.emplace_back("signed", "1");  // onto the card once it is read
      else
        t.card_form.owner_signed = true;
    } else if (n == "tester.dialog") {
      open();
      w.new_run_open = true;
      w.new_run_tab = tester_dialog_tab_of(std::nullopt);
    } else if (n == "tester.close") {
      tester_stop_visual_run(t, w.host);
      t.tester_open = false;
      w.new_run_open = false;
      w.bench.reset();
    } else {
      return false;
    }
    return true;
  }
  const std::string_view arg = *c->arg;
  if (n == "tester.tab") {
    t.tester_tab = tester_tab_of(arg);
  } else if (n == "tester.dialog") {
    open();
    w.new_run_open = true;
    w.new_run_tab = tester_dialog_tab_of(arg);
  } else if (n == "tester.card") {
    if (auto kv = tester_key_value(arg)) {
      if (t.card_load_reply || t.pending_select_file_name)
        t.card_edits.emplace_back(std::string(kv->first), std::string(kv->second));  // after the card is read
      else
        (void)card_form_set_field(t.card_form, kv->first, kv->second);
    }
  } else if (n == "tester.range") {
    if (auto r = tester_range_texts(arg)) {
      t.setup.from_text = r->first;
      t.setup.to_text = r->second;
    }
  } else if (n == "tester.layer") {
    if (auto kv = tester_key_value(arg); kv && tester_set_layer(w.layers, kv->first, kv->second))
      t.popups_on = w.layers.popups;
  } else if (n == "tester.select") {
    open();
    t.pending_select_file_name = std::string(arg);
    w.strategies_generation = 0;
  } else if (n == "tester.bench") {
    // The frame benchmark of a strategy file: a visual run at 4x on a card of its own.
    open();
    t.pending_select_file_name = std::string(arg);
    w.strategies_generation = 0;
    t.setup.visual = true;
    t.setup.speed = 4.0;
    for (const auto& [key, value] : tester_bench_card_fields()) t.card_edits.emplace_back(key, value);
    w.bench.emplace();
    w.bench->strategy = std::string(arg);
    t.start_when_ready = true;
    t.start_visual = true;
  } else if (n == "tester.visual") {
    t.setup.visual = tester_layer_value_on(arg);
  } else if (n == "tester.paused") {
    w.start_paused = tester_layer_value_on(arg);
  } else if (n == "tester.input") {
    const auto kv = tester_key_value(arg);
    const auto value = kv ? tester_input_number(kv->second) : std::nullopt;
    if (value) {
      w.pending_input_values.emplace_back(std::string(kv->first), *value);
      // Applied at once when the selected strategy's form is loaded, else once it is.
      next_run_follow(w);
    }
  } else if (n == "tester.paper") {
    w.pending_paper.reset();  // the newest name is the one waiting
    (void)tester_paper_start(app, w, arg, true);
  } else if (n == "tester.problems") {
    open();
    t.tester_tab = 0;
    w.problems_target.reset();
    for (const StrategyEntry& e : w.strategies.entries)
      if (e.file_name == arg) {
        w.problems_target = e.path;
        break;
      }
  } else {
    return false;
  }
  return true;
}

void register_tester_commands(CommandTable& t) {
  using Target = std::optional<uint64_t>;
  const auto add = [&t](std::string id, std::function<void(App&, TesterWindows&, std::string_view)> run) {
    command_table_add(t, std::move(id), [run = std::move(run)](App& app, std::string_view id, Target) {
      run(app, tester_windows_of(app), id);
      app.toolkit.request_repaint();
    });
  };
  add("tester.open", [](App& app, TesterWindows& w, std::string_view) {
    if (w.tester.tester_open)
      w.tester.tester_open = false;
    else
      open_tester(app, w);
  });
  add("tester.new_run", [](App& app, TesterWindows& w, std::string_view) {
    if (!w.tester.tester_open) open_tester(app, w);
    w.new_run_open = true;
  });
  add("tester.properties", [](App&, TesterWindows& w, std::string_view) {
    TesterState& t = w.tester;
    if (t.pending_select_file_name || (t.selected_strategy && !w.host.strategy_ready(*t.selected_strategy))) {
      t.properties_when_ready = true;  // opened by the tester's step once the file is compiled
    } else if (auto path = t.selected_strategy ? t.selected_strategy : w.editor.path) {
      open_run_dialog(w, *path);
    }
  });
  add("tester.props", [](App&, TesterWindows& w, std::string_view) {
    TesterState& t = w.tester;
    if (t.pending_select_file_name || (t.selected_strategy && !w.host.strategy_ready(*t.selected_strategy))) {
      t.properties_when_ready = true;  // opened by the tester's step once the file is compiled
    } else if (auto path = t.selected_strategy ? t.selected_strategy : w.editor.path) {
      open_run_dialog(w, *path);
    }
  });
  add("tester.start", [](App& app, TesterWindows& w, std::string_view) {
    // A visual run of the selected strategy, as soon as it is compiled, an
    // instrument is chosen and its card has been read.
    if (!w.tester.tester_open) open_tester(app, w);
    w.tester.start_when_ready = true;
    w.tester.start_visual = true;
  });
  add("tester.saved_runs", [](App&, TesterWindows& w, std::string_view) { w.saved_runs_open = true; });
  // The open-file dialog on "qx-open-dialog"; its answer is imported by the frame.
  add("tester.open_file", [](App& app, TesterWindows& w, std::string_view) {
    if (!w.tester.tester_open) open_tester(app, w);
    auto [tx, rx] = import::one_shot_channel<std::string>();
    auto sender = std::make_shared<import::OneShotSender<std::string>>(std::move(tx));
    try {
      spawn_named("qx-open-dialog", [sender, choose = feature_file_chooser(app)] {
        windows::open_strategy_dialog_worker(std::move(*sender), choose);
      }).detach();
      w.open_dialog_reply = std::move(rx);  // a dialog still open elsewhere is forgotten
    } catch (const std::system_error&) {
      // No thread: nothing opens, nothing to say.
    }
  });
  add("tester.goto", [](App& app, TesterWindows& w, std::string_view) {
    if (!w.tester.tester_open) open_tester(app, w);
    w.goto_focus = true;
  });
  add("tester.bench", [](App& app, TesterWindows& w, std::string_view) {
    if (!w.tester.tester_open) open_tester(app, w);
    w.bench.emplace();
    w.bench->strategy = w.editor.name;
  });
  add("automation.kill", [](App& app, TesterWindows& w, std::string_view) {
    AppStopAll target(app, w.automation);
    automation_stop_all(target, false);
  });
  add("automation.panel",
      [](App&, TesterWindows& w, std::string_view) { w.automation.window_open = !w.automation.window_open; });
  add("scripts.panel", [](App&, TesterWindows& w, std::string_view) { w.script_open = !w.script_open; });
  add("scripts.open", [](App&, TesterWindows& w, std::string_view) { w.script_open = true; });
  for (const char* id : {"scripts.new_indicator", "scripts.new_oscillator", "scripts.new_strategy"})
    add(id, [](App&, TesterWindows& w, std::string_view id) {
      const std::optional<ScriptTemplate> t = script_template_for_command(id);
      script_editor_set_text(w.editor, t->name, t->text, t->is_strategy, clock_mono_ns());
      w.script_open = true;
    });
  for (const char* id : {"scripts.demo_test", "scripts.demo_paper"})
    add(id, [](App&, TesterWindows& w, std::string_view id) {
      w.script_open = true;
      strategy_demo_begin(w.demo, id == "scripts.demo_test" ? StrategyDemoMode::Test : StrategyDemoMode::Paper);
    });
  add("scripts.test", [](App& app, TesterWindows& w, std::string_view) { scripts_test_on_history(app, w); });
  add("scripts.apply", [](App& app, TesterWindows& w, std::string_view) { scripts_apply_to_chart(app, w, false); });
  // The tester's own settings commands; an id of the family that names none is not a command.
  command_table_add_prefix(t, "tester.", [](App& app, std::string_view id, Target) {
    if (tester_state_command(app, tester_windows_of(app), id)) {
      app.toolkit.request_repaint();
    } else if (id.starts_with("tester.goto:")) {
      tester_go_to_time(tester_windows_of(app), id.substr(12));
      app.toolkit.request_repaint();
    } else if (id.starts_with("tester.import:")) {
      tester_import_file(app, std::string(id.substr(14)));
      app.toolkit.request_repaint();
    } else if (tester_command_or_queue(tester_windows_of(app).tester, id, clock_now_ns()))
      app.toolkit.request_repaint();
    else
      command_not_available(app, id);
  });
}

void tester_windows_exit(App& app) {
  TesterWindows* w = app.tester_windows.get();
  if (!w || !w->automation.worker) return;
  AutomationCommand c;
  c.kind = AutomationCommandKind::StopAll;
  c.close = false;
  (void)w->automation.worker->send(std::move(c));
  w->automation.worker.reset();
}

void tester_runner_step(App& app) {
  TesterWindows& w = tester_windows_of(app);
  strategy_test_runner(w.tester, w.host, clock_now_ns());
}

bool tester_windows_settled(const App& app) {
  const TesterWindows* w = app.tester_windows.get();
  if (!w) return true;
  return w->test_commands.empty() && w->demo.mode == StrategyDemoMode::Idle && !w->test.receiver && !w->pending_test &&
         !w->editor.compile.compiling && tester_run_settled(w->tester);
}

}  // namespace qx::app
