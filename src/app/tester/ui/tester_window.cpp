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
#include "app/automation/stop_all.hpp"
#include "app/commands/command_table.hpp"
#include "app/start/clock.hpp"
#include "app/start/crash_log.hpp"
#include "app/strategies/recordings.hpp"
#include "app/tester/sample_days.hpp"
#include "app/tester/tester_inputs.hpp"
#include "app/tester/tester_open.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "backtest/visual_run.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "shell/settings.hpp"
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

TesterWindows& windows(App& app) {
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
  s.card_edits.clear();
  tester_load_card(s, path);
}

// Link commands reach the App through this.
class AppLinks final : public TesterLinkTarget {
 public:
  AppLinks(App& app, TesterWindows& w) : app_(app), w_(w) {}
  const std::vector<TesterLinkFile>& strategy_files() const override { return w_.link_files; }
  void open_in_editor(const TesterLinkFile& f, const std::string& path, uint32_t line,
                      const std::string& status) override {
    w_.editor.name = f.display_name;
    w_.editor.text = *f.text;
    w_.editor.is_strategy = true;
    editor_text_edited(w_.editor.compile, clock_mono_ns());
    w_.editor.path = path;
    w_.script_open = true;
    w_.editor.goto_line = line;
    w_.editor.compile.status = status;
  }
  void scroll_chart(int64_t time) override { (void)time; }  // the tester's own chart comes with its run panels
  bool seek_run(int64_t time) override {
    if (!w_.tester.visual_run || !w_.tester.visual_run->started) return false;
    w_.tester.visual_run->started->run.control->seek(time);
    return true;
  }
  void rescan_data() override {
    if (w_.tester.recordings_reply) w_.tester.recordings_reply->close_receiver();
    w_.tester.recordings_reply.reset();
    tester_data_thread_start(app_, w_);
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
    if (tester_apply_command(w_.tester, id)) return;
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

// The focused chart, else the first chart of the layout.
std::optional<uint64_t> focused_chart(const App& app) {
  return resolve_target_panel(app, std::nullopt, "chart");
}

// The instrument of a chart panel on the data connection: the one of that
// venue, else (practice data stands in for every venue) the one of that symbol.
std::optional<core::Instrument> chart_instrument(const App& app, uint64_t chart) {
  if (!app.connection || !app.connection->live || !app.connection->live->api) return std::nullopt;
  const auto idx = shell::layout_panel_instrument(app.layout, chart);
  if (!idx || *idx < 1 || *idx > app.layout.instruments.size()) return std::nullopt;
  const shell::InstrumentRef& ref = app.layout.instruments[*idx - 1];
  const std::vector<core::Instrument> list = app.connection->live->api->list_instruments();
  auto found = std::find_if(list.begin(), list.end(), [&](const core::Instrument& i) {
    return i.venue == ref.venue && core::symbol_eq(i.symbol, ref.symbol);
  });
  if (found == list.end())
    found = std::find_if(list.begin(), list.end(),
                         [&](const core::Instrument& i) { return core::symbol_eq(i.symbol, ref.symbol); });
  if (found == list.end()) return std::nullopt;
  return *found;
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
  return r;
}

// Puts a slot into the paper automation: a new id gets a new slot, an id it
// has gets the new version (the worker drops the old one and adds the new).
void put_paper_slot(AutomationState& a, StrategySlot slot) {
  auto it = std::find_if(a.slots.begin(), a.slots.end(), [&](const StrategySlot& x) { return x.id == slot.id; });
  if (a.worker) {
    if (it != a.slots.end()) {
      AutomationCommand remove;
      remove.kind = AutomationCommandKind::Remove;
      remove.slot = slot.id;
      (void)a.worker->send(std::move(remove));
    }
    AutomationCommand add;
    add.kind = AutomationCommandKind::Add;
    add.slot = slot.id;
    add.record = slot.record;
    (void)a.worker->send(std::move(add));
  }
  if (it != a.slots.end())
    *it = std::move(slot);
  else
    a.slots.push_back(std::move(slot));
}

// The strategy slot of the edited strategy on its chart's instrument, for
// paper trading; replaced when the strategy is applied again.
void put_slot_on_chart(App& app, TesterWindows& w) {
  ScriptEditor& e = w.editor;
  if (!e.strategy_slot || !e.chart) return;
  const auto ins = chart_instrument(app, *e.chart);
  if (!ins) return;
  auto record = paper_record(e.name, *e.compile.module);
  if (!record) {
    e.compile.status = record.error();
    return;
  }
  StrategySlot slot;
  slot.id = *e.strategy_slot;
  slot.record = std::move(*record);
  slot.record.instrument = *ins;
  slot.chart = *e.chart;
  slot.instrument = ins->id;
  put_paper_slot(w.automation, std::move(slot));
}

// The edited script put to work on the chart: a strategy gets its slot there.
void apply_to_chart(App& app, TesterWindows& w) {
  ScriptEditor& e = w.editor;
  if (!e.compile.module) return;
  e.chart = focused_chart(app);
  e.update_needed = false;
  e.applied_hash = e.compile.compiled_hash;
  if (e.is_strategy) {
    if (!e.strategy_slot) e.strategy_slot = e.next_slot++;
    e.strategy_live = true;
    e.compile.status = "ready to test";
    put_slot_on_chart(app, w);
  } else if (e.apply_indicator && e.chart) {
    if (auto status = e.apply_indicator(app, *e.chart, *e.compile.module, e.applied_hash))
      e.compile.status = std::move(*status);
  }
}

// The test of the edited strategy on the history of the focused chart; with
// practice data, on the practice market's sample days.
void start_strategy_test(App& app, TesterWindows& w) {
  ScriptEditor& e = w.editor;
  if (!e.compile.module) {
    w.test.last_error = "Nothing to test yet: the script has not compiled.";
    w.test.window_open = true;
    return;
  }
  TestRequest r;
  r.script_name = e.name;
  r.module_bytes = *e.compile.module;
  r.data_folder = app.data_folder;
  r.recordings_folder = (fs::path(app.data_folder) / "recordings").string();
  r.limits_note = "the paper account's";
  const bool practice =
      !app.connection || !app.connection->live || app.connection->live->source == SourceKind::Practice;
  r.sample_data = practice;
  r.symbol = std::string(kSampleSymbol);
  r.venue = core::VenueCode(kSampleVenue);
  if (!practice)
    if (auto chart = focused_chart(app))
      if (auto idx = shell::layout_panel_instrument(app.layout, *chart);
          idx && *idx >= 1 && *idx <= app.layout.instruments.size()) {
        const auto& ins = app.layout.instruments[*idx - 1];
        r.symbol = std::string(ins.symbol.view());
        r.venue = ins.venue;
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
  strategy_test_start(w.test, std::move(r), e.chart ? e.chart : focused_chart(app), std::move(prepare));
}

// The worker of one engine; dropping the link ends the worker on a thread of
// its own, since ending it joins its thread and the frame never waits.
class WorkerLink final : public AutomationLink {
 public:
  explicit WorkerLink(std::shared_ptr<engine::EngineApi> engine)
      : worker_(std::make_unique<AutomationWorker>(std::move(engine))) {}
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
    auto it = std::find_if(s_.slots.begin(), s_.slots.end(), [&](const StrategySlot& x) { return x.id == slot; });
    if (it == s_.slots.end() || !s_.worker) return false;
    AutomationCommand c;
    c.kind = AutomationCommandKind::Start;
    c.slot = slot;
    if (!s_.worker->send(std::move(c))) return false;
    it->active = true;
    return true;
  }
  void stop_all(bool close) override {
    AppStopAll target(app_, s_);
    automation_stop_all(target, close);
  }
  bool close_position(uint32_t instrument) override {
    (void)instrument;
    return false;  // closing a position from here comes with the trading panels' requests
  }
  void add_strategy_file(const std::string& name) override { (void)name; }
  void toast(std::string text) override { push_toast(app_.toasts, std::move(text), clock_now_ns()); }

 private:
  App& app_;
  AutomationState& s_;
};

// A script that is not a file replaces the editor's text and is compiled like typed text.
void set_editor_script(ScriptEditor& e, std::string_view name, std::string_view text, bool is_strategy) {
  e.name = std::string(name);
  e.text = std::string(text);
  e.path.reset();
  e.is_strategy = is_strategy;
  e.goto_line.reset();
  e.compile = EditorCompileState{};
  e.latest_good_hash.reset();
  editor_text_edited(e.compile, clock_mono_ns());
}

class AppDemoHost final : public StrategyDemoHost {
 public:
  AppDemoHost(App& app, TesterWindows& w) : app_(app), w_(w) {}
  void set_editor_text(std::string_view name, std::string_view text) override {
    set_editor_script(w_.editor, name, text, true);
  }
  bool busy() const override {
    const EditorCompileState& c = w_.editor.compile;
    return !c.module || c.compiling || !c.last_sent || c.last_sent->size() != w_.editor.text.size();
  }
  bool last_sent_is_editor_text() const override {
    return w_.editor.compile.last_sent && *w_.editor.compile.last_sent == w_.editor.text;
  }
  void apply_to_chart() override { app::apply_to_chart(app_, w_); }
  std::optional<uint32_t> strategy_slot() const override { return w_.editor.strategy_slot; }
  void open_automation_window() override { w_.automation.window_open = true; }
  void start_paper(uint32_t slot) override {
    // The worker may start only next frame: the slot then starts with it.
    AppAutomationHost host(app_, w_.automation);
    if (!host.start_paper(slot))
      for (StrategySlot& s : w_.automation.slots)
        if (s.id == slot) s.active = true;
  }
  void open_test_results() override { w_.test.window_open = true; }
  void start_test() override { start_strategy_test(app_, w_); }
  bool test_running() const override { return w_.test.receiver.has_value(); }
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
  ScriptEditor& e = w.editor;
  if (auto text = editor_compile_request(e.compile, e.text, clock_mono_ns())) {
    if (!e.compiler) e.compiler = std::make_unique<ScriptCompileWorker>();
    (void)e.compiler->send(std::move(*text));
  }
  if (!e.compiler) return;
  while (auto reply = e.compiler->try_take()) {
    const bool ok = reply->module.has_value();
    const uint64_t hash = reply->semantic_hash;
    if (!editor_take_reply(e.compile, e.text, std::move(*reply)) || !ok) continue;
    e.latest_good_hash = hash;
    if (e.is_strategy && e.strategy_live) {
      e.update_needed = hash != e.applied_hash;
    } else {
      apply_to_chart(app, w);
    }
  }
  // The quiet time and the compile answer arrive without input.
  if (e.compile.edited && (e.compile.compiling || !e.compile.last_sent || *e.compile.last_sent != e.text))
    app.toolkit.request_repaint_after(50'000'000);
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
          return std::make_unique<WorkerLink>(app.connection->live->api);
        } catch (const std::system_error& e) {
          return std::unexpected(std::string(e.what()));
        }
      },
      toasts);
  for (std::string& t : toasts) push_toast(app.toasts, std::move(t), clock_now_ns());
  if (!a.slots.empty())
    for (auto& [chart, marks] : automation_new_markers(a)) w.chart_markers[chart] = std::move(marks);
}

void automation_window(App& app, TesterWindows& w) {
  AutomationState& a = w.automation;
  if (!a.window_open) return;
  const auto enabled = shell::settings_get_value(app.settings, "automation.paper_enabled");
  std::vector<AutomationAction> actions;
  if (begin_window("Automation", &a.window_open, 620, 420, 760, 420))
    automation_window_body(a, enabled && enabled->is_bool() && enabled->b, actions, a.window_option);
  ImGui::End();
  AppAutomationHost host(app, a);
  automation_carry_out(a, actions, host);
}

// The Properties dialog of the tester's strategy: its file dialog's answer,
// the form, and what its buttons ask.
void properties_window(App& app, TesterWindows& w) {
  PropertiesState& p = w.properties;
  if (!p.open) return;
  properties_poll_load(p);
  // The strategy it edits: a file the tester lists, or the one in the editor.
  std::optional<std::string> name;
  if (p.strategy_path) {
    for (const TesterLinkFile& f : w.link_files)
      if (tester_paths_equal(f.path, *p.strategy_path)) {
        name = f.display_name;
        break;
      }
    if (!name && w.editor.path && tester_paths_equal(*w.editor.path, *p.strategy_path)) name = w.editor.name;
  }
  if (!name) {
    p.open = false;
    return;
  }
  const TesterState& t = w.tester;
  std::optional<std::pair<uint8_t, std::string>> recording;
  std::string instrument;
  if (t.setup.instrument && *t.setup.instrument < t.recordings.size()) {
    const TesterRecording& r = t.recordings[*t.setup.instrument];
    recording.emplace(r.venue, r.symbol);
    instrument = r.symbol;
  }
  const bool run_active = t.visual_run && t.visual_run->started && !t.visual_run->collected &&
                          !t.visual_run->started->run.control->status().finished;
  bool open = true;
  PropertiesPress press;
  ImGui::SetNextWindowSize(ImVec2(640, 600), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(260, 70), ImGuiCond_FirstUseEver);
  const std::string title = "Properties - " + *name + "###qx-strategy-properties";
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) {
    strategy_properties_body(p, properties_data_line(recording), instrument, run_active, press);
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
      press.cancel = true;
  }
  ImGui::End();
  if (press.load) (void)properties_start_load(p, load_inputs_chooser(app));
  if (press.ok) {
    if (run_active) {
      p.message = "A run is going: its inputs cannot change until it ends.";
    } else {
      w.pending_inputs = inputs_to_set_text(p.form);
      p.open = false;
      w.tester.status_text = "Inputs set for the next Start.";
    }
  }
  if (press.cancel || !open) p.open = false;
  if (p.load) app.toolkit.request_repaint_after(100'000'000);  // the file dialog answers without input
}

}  // namespace

void AppTesterHost::sync_strategies(TesterState& s) {
  TesterWindows& w = windows(app_);
  const bool taken = take_strategy_list(w);
  // The inputs the Properties dialog edits follow each new compile of their strategy.
  if (PropertiesState& p = w.properties; p.strategy_path)
    (void)strategy_inputs_follow(p.form, p.loaded, find_strategy(w.strategies, *p.strategy_path));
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
  return strategy_usable(find_strategy(windows(app_).strategies, path));
}

void AppTesterHost::apply_strategy_path(TesterState& s, const std::string& path, bool restart_paper) {
  TesterWindows& w = windows(app_);
  strategies_watcher_start(w.watcher, w.scripts_copy_tried, w.watcher_status, app_.data_folder);
  sync_strategies(s);
  const StrategyEntry* e = find_strategy(w.strategies, path);
  if (!strategy_usable(e)) {
    s.pending_strategy_path = path;  // tried again in the next step
    return;
  }
  AutomationState& a = w.automation;
  // A strategy of that name has its slot, which takes the new version unless it is trading.
  auto it = std::find_if(a.slots.begin(), a.slots.end(),
                         [&](const StrategySlot& x) { return x.record.name == e->display_name; });
  StrategySlot slot;
  if (it != a.slots.end()) {
    auto report = std::find_if(a.status.begin(), a.status.end(), [&](const SlotReport& r) { return r.slot == it->id; });
    if (report != a.status.end() &&
        (report->state == SlotReportState::Armed || report->state == SlotReportState::Paused)) {
      toast(e->display_name +
            " is trading; the new version stays a draft until you press Apply and restart paper trading");
      return;
    }
    slot = *it;
  } else {
    slot.id = w.editor.next_slot++;
    slot.chart = focused_chart(app_).value_or(0);
  }
  auto record = paper_record(e->display_name, *e->module_bytes);
  if (!record) {
    toast(record.error());
    return;
  }
  const core::Instrument instrument = slot.record.instrument;
  slot.record = std::move(*record);
  slot.record.instrument = instrument;
  if (it == a.slots.end())
    if (auto ins = chart_instrument(app_, slot.chart)) {
      slot.record.instrument = *ins;
      slot.instrument = ins->id;
    }
  slot.active = false;
  slot.fills_copied = 0;  // the worker counts the new version's fills from 0
  const uint32_t id = slot.id;
  put_paper_slot(a, std::move(slot));
  if (restart_paper) s.paper_restart = id;
}

bool AppTesterHost::has_paper_automation() {
  return windows(app_).automation.worker != nullptr;
}

void AppTesterHost::start_paper(uint32_t slot) {
  const auto enabled = shell::settings_get_value(app_.settings, "automation.paper_enabled");
  if (!enabled || !enabled->is_bool() || !enabled->b) {
    toast("Automated paper trading is turned off in Settings. Turn it on to start a strategy.");
    return;
  }
  AppAutomationHost host(app_, windows(app_).automation);
  (void)host.start_paper(slot);
}

void AppTesterHost::load_strategy_file(TesterState& s, const std::string& path) {
  TesterWindows& w = windows(app_);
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
  set_editor_script(w.editor, strategy_file_stem(path), *read.bytes, true);
  w.editor.path = path;
  tester_select_strategy(s, path);
}

void AppTesterHost::start_run(TesterState& s, bool visual) {
  TesterWindows& w = windows(app_);
  if (!s.selected_strategy || !s.setup.instrument || *s.setup.instrument >= s.recordings.size()) return;
  const TesterRecording& rec = s.recordings[*s.setup.instrument];
  TesterRecordingChoice recording{rec.symbol, core::VenueCode(rec.venue), rec.instrument, {}};
  for (const RecordedDay& d : rec.days)
    recording.days.push_back({d.day, d.book == 2   ? backtest::BookDepth::Level3
                                     : d.book == 1 ? backtest::BookDepth::Level2
                                                   : backtest::BookDepth::TradesOnly});
  const bool own_inputs =
      w.properties.strategy_path && tester_paths_equal(*w.properties.strategy_path, *s.selected_strategy);
  InputsForm inputs = own_inputs ? w.properties.form : InputsForm{};
  TesterChoices c;
  c.strategy = find_strategy(w.strategies, *s.selected_strategy);
  c.recording = &recording;
  c.start_text = s.setup.from_text;
  c.end_text = s.setup.to_text;
  c.data_folder = app_.data_folder;
  c.data_folder_setting = shell::settings_get_string(app_.settings, "data.folder");
  c.candle_seconds = uint32_t(std::max(1, w.run_settings.candle_seconds));
  c.size = w.run_settings.size;
  c.direction = w.run_settings.direction;
  c.skip_quiet = w.run_settings.skip_quiet;
  c.inputs = inputs.values;
  auto request = build_tester_run_request(c);
  if (!request) {
    s.status_text = request.error();
    return;
  }
  RunSaveContext save = tester_run_save_context(app_.data_folder, inputs, s.cards_folder, s.selected_strategy,
                                                visual ? "visual" : "plain");
  tester_start(s, *this, std::move(*request), visual, std::move(save), c.start_text, c.end_text);
}

void AppTesterHost::open_properties(TesterState& s) {
  TesterWindows& w = windows(app_);
  if (!s.selected_strategy || !strategy_ready(*s.selected_strategy)) {
    toast("Pick a strategy first: select a file in the Strategies list.");
    return;
  }
  w.properties.open = true;
  w.properties.strategy_path = s.selected_strategy;
}

void carry_out_saved_runs(App& app, TesterWindows& w, std::vector<SavedRunsAction>& actions) {
  for (SavedRunsAction& a : actions) {
    if (auto* load = std::get_if<SavedRunsLoadInputs>(&a)) {
      if (!w.tester.tester_open) open_tester(app, w);
      w.pending_inputs = load->inputs_text;
      w.tester.pending_select_file_name = load->strategy_file;
      w.strategies_generation = 0;
      saved_settings_apply(w.run_settings, load->settings_text);
      w.new_run_open = true;
      w.tester.status_text =
          "Loaded the saved inputs of " + load->strategy_file + ": press Start when the card is ready.";
    } else if (std::holds_alternative<SavedRunsClose>(a)) {
      w.saved_runs.open = false;
    } else if (auto* ex = std::get_if<SavedRunsExported>(&a)) {
      w.tester.status_text = "Exported " + ex->path;
    } else if (auto* st = std::get_if<SavedRunsStatus>(&a)) {
      w.tester.status_text = st->text;
    }
  }
}

void tester_open_dropped_file(TesterWindows& w, const std::string& path) {
  w.host.load_strategy_file(w.tester, path);
  // A drop gives no other sign that it was taken.
  if (w.tester.selected_strategy == path)
    w.tester.status_text = "Loaded " + strategy_file_name(path) + ": New run... tests it.";
}

void tester_go_to_time(TesterWindows& w, std::string_view text) {
  if (!w.tester.visual_run || !w.tester.visual_run->started) return;
  TesterStarted& run = *w.tester.visual_run->started;
  const int64_t first = run.request.run.start_ns;
  // The range's end is exclusive.
  const int64_t last = std::max(first, run.request.run.end_ns - 1);
  const auto at = tester_goto_time(text, run.run.control->status().time, first, last);
  if (!at) {
    w.tester.status_text = tester_goto_error(text);
    return;
  }
  run.run.control->seek(*at);
}

void tester_run_link(App& app, std::string_view text) {
  TesterWindows& w = windows(app);
  AppLinks links(app, w);
  tester_link_command(links, text);
}

void tester_news_phase(App& app) {
  TesterWindows& w = windows(app);
  // Test builds: queued commands once the data connection is live.
  // A command waits while a demo or a test is under way, so a script can follow one.
  if (!w.test_commands.empty() && app.connection && app.connection->live) {
    if (!w.ready_frame) w.ready_frame = app.frame_counter;
    while (!w.test_commands.empty() && app.frame_counter >= *w.ready_frame + w.test_commands.front().first &&
           w.demo.mode == StrategyDemoMode::Idle && !w.test.receiver) {
      const std::string id = std::move(w.test_commands.front().second);
      w.test_commands.pop_front();
      run_command(app, id);
    }
    app.toolkit.request_repaint_after(50'000'000);
  }
  // Files dropped on the window while the tester shows are its strategies, in drop order;
  // each one that cannot be used says why and the next is tried.
  if (w.tester.tester_open)
    for (const std::string& path : app.toolkit.dropped_files()) tester_open_dropped_file(w, path);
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

std::array<float, 4> tester_bottom_panel(App& app, std::array<float, 4> area) {
  TesterWindows& w = windows(app);
  if (!w.tester.tester_open) return area;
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
  for (const std::string& a : actions) tester_link_command(links, a);
  return {area[0], area[1], area[2], std::max(1.0f, area[3] - h)};
}

void tester_windows_phase(App& app) {
  TesterWindows& w = windows(app);
  const int64_t mono = clock_mono_ns();
  automation_frame(app, w);
  if (w.demo.mode != StrategyDemoMode::Idle) {
    AppDemoHost dh(app, w);
    strategy_demo_step(w.demo, dh);
    // The walkthrough goes on without input; its end is drawn at once.
    app.toolkit.request_repaint_after(50'000'000);
  }
  if (auto done = strategy_test_poll(w.test)) {
    if (done->markers) w.chart_markers[done->markers->first] = std::move(done->markers->second);
    app.toolkit.request_repaint();
  }
  script_upkeep(app, w);

  if (w.test.window_open) {
    if (begin_window("Test results", &w.test.window_open, 680, 620, 520, 70)) test_results_body(w);
    ImGui::End();
    if (w.test.receiver) app.toolkit.request_repaint_after(100'000'000);
  }
  if (w.script_open) {
    std::vector<std::string> commands;
    if (begin_window("Write your own", &w.script_open, 720, 480, 12, 420))
      if (scripts_window_body(w, commands)) editor_text_edited(w.editor.compile, clock_mono_ns());
    ImGui::End();
    for (const std::string& c : commands) run_command(app, c);
  }
  automation_window(app, w);
  if (w.tester.tester_open && w.new_run_open) {
    bool open = true;
    std::vector<std::string> commands;
    if (begin_window("Strategy Tester - new run", &open, 640, 520, 220, 90)) tester_new_run_body(w, commands);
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
  if (w.saved_runs.open) {
    const std::string folder = runs_folder(app.data_folder);
    saved_runs_refresh(w.saved_runs, w.runs_changed, folder, app.frame_counter);
    bool open = true;
    std::vector<SavedRunsAction> actions;
    if (begin_window("Saved runs", &open, 900, 560, 260, 100)) saved_runs_body(w.saved_runs, folder, actions);
    ImGui::End();
    if (!open) actions.emplace_back(SavedRunsClose{});
    carry_out_saved_runs(app, w, actions);
  }
  // Notices live 3 s whether or not the tester shows them.
  tester_notices_expire(w.notices, mono);
  if (!w.notices.empty() && w.tester.tester_open) {
    tester_notices_draw(w.notices, mono, float(app.toolkit.window_size()[1]));
    app.toolkit.request_repaint_after(50'000'000);
  }
}

std::optional<StarterScript> starter_script(std::string_view command) {
  if (command == "scripts.new_indicator") return kFirstAverage;
  if (command == "scripts.new_oscillator")
    return StarterScript{"RSI", "indicator \"RSI\"\nplot(rsi(close, 14), \"RSI 14\", purple, pane = new)\n"};
  if (command == "scripts.new_strategy")
    return StarterScript{"My first strategy",
                         "strategy \"My first strategy\" with size = 0.01\n"
                         "fast = ema(close, 9)\n"
                         "slow = ema(close, 21)\n"
                         "if crosses_above(fast, slow) and position.is_flat\n"
                         "    buy()\n"
                         "if crosses_below(fast, slow) and not position.is_flat\n"
                         "    sell()\n"};
  return std::nullopt;
}

void register_tester_commands(CommandTable& t) {
  using Target = std::optional<uint64_t>;
  const auto add = [&t](std::string id, std::function<void(App&, TesterWindows&, std::string_view)> run) {
    command_table_add(t, std::move(id), [run = std::move(run)](App& app, std::string_view id, Target) {
      run(app, windows(app), id);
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
    } else {
      w.properties.open = true;
      w.properties.strategy_path = t.selected_strategy ? t.selected_strategy : w.editor.path;
    }
  });
  add("tester.start", [](App& app, TesterWindows& w, std::string_view) {
    // A visual run of the selected strategy, as soon as it is compiled, an
    // instrument is chosen and its card has been read.
    if (!w.tester.tester_open) open_tester(app, w);
    w.tester.start_when_ready = true;
    w.tester.start_visual = true;
  });
  add("tester.saved_runs", [](App&, TesterWindows& w, std::string_view) { w.saved_runs.open = true; });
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
      const std::optional<StarterScript> starter = starter_script(id);
      set_editor_script(w.editor, starter->name, starter->text, id == "scripts.new_strategy");
      w.script_open = true;
    });
  for (const char* id : {"scripts.demo_test", "scripts.demo_paper"})
    add(id, [](App&, TesterWindows& w, std::string_view id) {
      w.script_open = true;
      strategy_demo_begin(w.demo, id == "scripts.demo_test" ? StrategyDemoMode::Test : StrategyDemoMode::Paper);
    });
  add("scripts.test", [](App& app, TesterWindows& w, std::string_view) { start_strategy_test(app, w); });
  add("scripts.apply", [](App& app, TesterWindows& w, std::string_view) { apply_to_chart(app, w); });
  // The tester's own settings commands; an id of the family that names none is not a command.
  command_table_add_prefix(t, "tester.", [](App& app, std::string_view id, Target) {
    if (tester_apply_command(windows(app).tester, id))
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
  TesterWindows& w = windows(app);
  strategy_test_runner(w.tester, w.host, clock_now_ns());
}

bool tester_windows_settled(const App& app) {
  const TesterWindows* w = app.tester_windows.get();
  if (!w) return true;
  return w->test_commands.empty() && w->demo.mode == StrategyDemoMode::Idle && !w->test.receiver &&
         !w->editor.compile.compiling;
}

}  // namespace qx::app
