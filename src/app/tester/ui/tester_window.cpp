// The tester and strategy windows' frame side: opening the tester, the per-frame steps,
// the bottom panel and the window order of the "windows" phase.
#include "app/tester/tester_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "app/app.hpp"
#include "app/automation/automation_worker.hpp"
#include "app/automation/slot_table.hpp"
#include "app/automation/stop_all.hpp"
#include "app/commands/command_state.hpp"
#include "app/commands/command_table.hpp"
#include "app/connection/replay_session.hpp"
#include "app/frame/stats.hpp"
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
#include "gui/keyboard_focus.hpp"
#include "oms/types.hpp"
#include "sdk/host/ctl.hpp"
#include "shell/keymap.hpp"
#include "shell/settings.hpp"
#include "store/hist.hpp"
#include "strat/book.hpp"
#include "strat/params.hpp"
#include "wasm/module.hpp"

#include "app/tester/ui/tester_frame_parts.hpp"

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

namespace {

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

}  // namespace

// Opens the tester: its cards folder and keys from the settings, the
// Strategies folder beside the data.
void open_tester(App& app, TesterWindows& w) {
  w.tester.tester_open = true;
  w.tester_first_open = !w.tester.visual_run.has_value();
  w.cards_folder = tester_cards_folder(app.settings, app.data_folder, w.cards_from_setting);
  w.tester.cards_folder = w.cards_folder;
  // The user's "tester.keys" replace the tester's keys; a setting that does not read leaves them.
  if (auto keys = tester_key_bindings(app.settings)) {
    std::vector<std::pair<std::string, std::string>>& bindings = command_state(app).tester_bindings;
    bindings.clear();
    for (shell::KeyBinding& b : *keys) bindings.emplace_back(shell::key_chord_text(b.chord), std::move(b.action));
  }
  tester_strategies_folder_start(app, w);
  // The recorded data is read again only while none is listed (and no reading is under way).
  if (w.tester.recordings.empty() && !w.tester.recordings_reply) tester_data_thread_start(app, w);
}

void tester_strategies_folder_start(App& app, TesterWindows& w) {
  w.strategies_folder = (fs::path(app.data_folder) / "strategies").string();
  strategies_watcher_start(w.watcher, w.scripts_copy_tried, w.watcher_status, app.data_folder, w.watcher_options);
}

// The watcher's newest list, when it moved (never waiting for its lock).
bool take_strategy_list(TesterWindows& w) {
  if (!w.watcher) return false;
  if (w.strategies_generation == 0) w.strategies.generation = 0;  // read again
  // The check and the copy never wait for the watcher's lock; one that still took over
  // 1 ms is counted as a blocking call of the tester (whether or not it took the list).
  const int64_t t0 = clock_mono_ns();
  const bool taken = strategy_list_copy(*w.watcher->shared(), w.strategies.generation, w.strategies, false);
  const int64_t took = clock_mono_ns() - t0;
  if (took > 1'000'000) ++w.tester.blocking_calls;
  w.tester.worst_call_ns = std::max(w.tester.worst_call_ns, took);
  if (!taken) return false;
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
  return begin_window_as_placed(title, open, w, h, x, y);
}

bool begin_window_as_placed(const char* title, bool* open, float w, float h, float x, float y) {
  ImGui::SetNextWindowSize(ImVec2(w, h), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_FirstUseEver);
  return ImGui::Begin(title, open, ImGuiWindowFlags_NoSavedSettings);
}

namespace {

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
    if (w_.watcher) w_.watcher->wake();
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
  int load_pct() override { return cpu_load_percent(); }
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

}  // namespace

void tester_run_link(App& app, std::string_view text) {
  TesterWindows& w = tester_windows_of(app);
  AppLinks links(app, w);
  tester_link_command(links, text);
}

void tester_news_phase(App& app) {
  TesterWindows& w = tester_windows_of(app);
  // The next frames' keys go to the tester first while it shows.
  command_state(app).tester_shown = w.tester.tester_open;
  // Test builds: queued commands once the data connection is live.
  // A command waits while a demo or a test is under way, so a script can follow one, and
  // while a file just imported is not yet listed, selected and compiled (the folder's
  // watcher and the compiles run on threads of their own), so that a command after an
  // import finds its strategy ready on any machine.
  if (!w.test_commands.empty() && app.connection && app.connection->live) {
    if (!w.ready_frame) w.ready_frame = app.frame_counter;
    const auto selection_settling = [&] {
      return w.tester.pending_select_file_name ||
             (w.tester.selected_strategy && w.host.strategy_compiling(*w.tester.selected_strategy));
    };
    while (!w.test_commands.empty() && app.frame_counter >= *w.ready_frame + w.test_commands.front().first &&
           w.demo.mode == StrategyDemoMode::Idle && !w.test.receiver && !w.pending_test && !selection_settling()) {
      const std::string id = std::move(w.test_commands.front().second);
      w.test_commands.pop_front();
      run_command(app, id);
    }
    app.toolkit.request_repaint_after(50'000'000);
  }
  // Files dropped on the window, in drop order: a strategy file opens the tester and is
  // copied into its folder (one that cannot be used says why and the next is tried); any
  // other file goes to the import of recorded data, whether the tester shows or not.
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
  // The latest panel build and upload times, each from its own list (0 before the first pass).
  const auto latest = [](const auto& samples) {
    return samples.values.empty() ? uint64_t(0) : uint64_t(std::max<int64_t>(0, samples.values.back()));
  };
  b.work.push_back(uint64_t(std::max<int64_t>(0, now_ns - app.frame_time_ns)));
  b.panel_build.push_back(latest(app.paint.build_times));
  b.panel_upload.push_back(latest(app.paint.upload_times));
  b.chrome.push_back(uint64_t(std::max<int64_t>(0, app.panels_phase_start_ns - app.frame_time_ns)));
}

namespace {

// What the replay's panels show: its description (no name: no strip) and where it stands.
ReplayPanelView replay_panel_view(const ReplaySession& session, const feed::ReplayControl* control) {
  ReplayPanelView view;
  if (const SavedLiveState* d = session.description(); d && !d->label.empty()) {
    view.name = d->label;
    view.chips = d->notes;
  }
  if (control) {
    const feed::ReplayStatus st = feed::replay_status(*control);
    view.speed = st.speed;
    view.now = st.position_ns;
    view.start = st.from_ns;
    view.end = st.to_ns;
    view.paused = st.paused;
  }
  return view;
}

// The replay's words from its strip and transport, in order; leaving the replay comes
// last, after everything else asked in the same frame (a restart seeks first).
void replay_panel_carry_out(App& app, feed::ReplayControl* control, const std::vector<std::string>& actions) {
  bool exit = false;
  for (const std::string& a : actions) {
    if (a == "replay.exit") {
      exit = true;
      continue;
    }
    if (!control) continue;  // the feed stopped this frame: nothing is asked of it
    feed::ReplayControl& c = *control;
    if (a == "replay.restart")
      feed::replay_seek(c, feed::replay_status(c).from_ns);
    else if (a.starts_with("replay.seek:")) {
      if (auto t = tester_link_time(std::string_view(a).substr(12))) feed::replay_seek(c, *t);
    } else if (a == "replay.max")
      feed::replay_set_speed(c, false, 0);
    else if (a == "replay.1024")
      feed::replay_set_speed(c, true, 1024);
    else if (a.starts_with("replay.prints:")) {
      // A rate in prints a second is no speed of a replay: the feed plays it as fast as it can.
      const TesterSpeed r = tester_speed_from_text(std::string_view(a).substr(14));
      feed::replay_set_speed(c, true, r.value);
    } else
      (void)replay_transport(app, a);
  }
  if (exit) (void)app.feature_windows->replay_session->exit();
}

// A fixed panel of height `h` along the bottom of `area`; the area above it is returned.
template <class Body>
std::array<float, 4> bottom_strip(const char* id, std::array<float, 4> area, float h, Body body) {
  ImGui::SetNextWindowPos(ImVec2(area[0], area[1] + area[3] - h));
  ImGui::SetNextWindowSize(ImVec2(area[2], h));
  if (ImGui::Begin(id, nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoBringToFrontOnFocus))
    body();
  ImGui::End();
  return {area[0], area[1], area[2], std::max(1.0f, area[3] - h)};
}

// The replay's information (what is replayed, leave it, start it again, the data's notes)
// in a panel of its own along the bottom of `area`; the area above it is returned.
std::array<float, 4> replay_info_strip(App& app, feed::ReplayControl* control, const ReplayPanelView& view,
                                       std::array<float, 4> area) {
  if (!view.name) return area;
  // Its own height: the row of buttons and a line per chip inside the window's padding.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float h = std::max(style.WindowMinSize.y, 2 * style.WindowPadding.y + ImGui::GetFrameHeight() +
                                                      float(view.chips.size()) * ImGui::GetTextLineHeightWithSpacing());
  std::vector<std::string> actions;
  const auto left = bottom_strip("##qx-replay-strip", area, h, [&] { replay_strip_body(view, actions); });
  replay_panel_carry_out(app, control, actions);
  return left;
}

// While a replay runs and the tester is closed: the replay's navigator along the bottom
// edge, and above it, in a panel of its own, the replay's information.
std::array<float, 4> replay_bottom_panel(App& app, TesterWindows& w, std::array<float, 4> area) {
  const FeatureWindows* fw = app.feature_windows.get();
  const std::shared_ptr<feed::ReplayControl> control = replay_control_handle(app);
  if (!fw || !fw->replay_session || (!control && !fw->replay_session->running())) return area;
  ReplayPanelView view = replay_panel_view(*fw->replay_session, control.get());
  for (const shell::KeyBinding& b : app.key_bindings)
    if (b.action.starts_with("replay.")) view.keys.emplace_back(shell::key_chord_text(b.chord), b.action);
  if (control) {
    std::vector<std::string> actions;
    std::optional<std::string> goto_text;
    // As tall as what it held last frame: the transport row wraps on a narrow window and
    // grows with the text size, and the position bar under it stays inside the panel.
    const float h = w.replay_navigator_h;
    area = bottom_strip("##qx-replay-panel", area, h, [&] {
      replay_panel_body(view, w.replay_goto_field, w.replay_goto_focus, actions, goto_text);
      const ImGuiStyle& style = ImGui::GetStyle();
      w.replay_navigator_h =
          std::max(style.WindowMinSize.y, ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y);
    });
    if (w.replay_navigator_h != h) app.toolkit.request_repaint();
    if (goto_text)
      if (auto t = tester_parse_time(*goto_text, core::ZoneKind::Utc, 0, view.now)) feed::replay_seek(*control, *t);
    replay_panel_carry_out(app, control.get(), actions);
  }
  return replay_info_strip(app, control.get(), view, area);
}

// With the tester shown a running replay keeps its information (and so its Exit) above
// the tester's panel; the transport stays the tester's.
std::array<float, 4> replay_strip_over_tester(App& app, std::array<float, 4> area) {
  const FeatureWindows* fw = app.feature_windows.get();
  if (!fw || !fw->replay_session || !fw->replay_session->running()) return area;
  const std::shared_ptr<feed::ReplayControl> control = replay_control_handle(app);
  return replay_info_strip(app, control.get(), replay_panel_view(*fw->replay_session, control.get()), area);
}

}  // namespace

std::array<float, 4> tester_bottom_panel(App& app, std::array<float, 4> area) {
  TesterWindows& w = tester_windows_of(app);
  if (!w.tester.tester_open) return replay_bottom_panel(app, w, area);
  const auto held = [&](float height) { return std::clamp(height, 80.0f, std::max(80.0f, area[3] - 120.0f)); };
  const float h = held(w.panel_height);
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
    qx::gui::pointer_only_area("##qx-tester-resize", area[2], 4);
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    if (ImGui::IsItemActive()) w.panel_height -= ImGui::GetIO().MouseDelta.y;
    // A drag ends at the height the panel stands at: past a bound its edge stopped there,
    // and the next drag moves it from there with the pointer.
    if (ImGui::IsItemDeactivated()) w.panel_height = held(w.panel_height);
    ImGui::SetCursorScreenPos(ImVec2(area[0] + 8, y + 6));
    ImGui::BeginGroup();
    tester_panel_body(w, command_state(app).tester_bindings, actions, goto_text);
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
  return replay_strip_over_tester(app, {area[0], area[1], area[2], std::max(1.0f, area[3] - h)});
}

void tester_windows_phase(App& app) {
  TesterWindows& w = tester_windows_of(app);
  if (w.open_dialog_reply) {
    std::optional<std::string> chosen;
    const auto status = w.open_dialog_reply->try_recv(chosen);
    // The file chosen goes into the Strategies folder; the tester stays as it is (the
    // toast says where the file went; the file is selected for the next run).
    if (status == import::RecvStatus::Ready && chosen) tester_import_file(app, *chosen, false);
    if (status != import::RecvStatus::Empty)
      w.open_dialog_reply.reset();
    else
      app.toolkit.request_repaint_after(100'000'000);  // the answer comes without input
  }
  const int64_t mono = clock_mono_ns();
  automation_frame(app, w);
  if (w.demo.mode != StrategyDemoMode::Idle) {
    strategy_demo_frame(app, w);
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
    // Its own place and size on any screen: what lies past the edge comes back by dragging the title bar.
    if (begin_window_as_placed("Test results", &w.test.window_open, 680, 620, 520, 70))
      test_results_body(test_results_view(app, w), w.test, ask);
    ImGui::End();
    test_results_carry_out(app, w, ask);
    if (w.test.receiver) app.toolkit.request_repaint_after(100'000'000);
  }
  if (w.script_open) {
    ScriptsPanelAsk ask;
    if (std::exchange(w.script_to_front, false)) ImGui::SetNextWindowFocus();
    if (begin_window("Write your own", &w.script_open, 720, 480, 12, 420))
      if (scripts_panel_body(scripts_panel_view(app, w), w.editor, ask)) editor_text_edited(w.editor.compile, mono);
    ImGui::End();
    scripts_panel_carry_out(app, w, ask);
  }
  automation_window(app, w);
  if (w.tester.tester_open && w.new_run_open) {
    bool open = true;
    std::vector<std::string> commands;
    // At its own place on any screen: a part past a small screen is dragged in by the title.
    if (begin_window_as_placed("Strategy Tester - new run", &open, 640, 520, 220, 90))
      tester_new_run_body(w, command_state(app).tester_bindings, commands);
    ImGui::End();
    if (!open) w.new_run_open = false;
    AppLinks links(app, w);
    for (const std::string& c : commands) {
      if (c == "start")
        tester_new_run_start(w.tester, w.host);
      else if (c.starts_with("select:"))
        tester_select_strategy(w.tester, c.substr(7));
      else
        tester_link_command(links, c);
    }
  }
  properties_window(app, w);
  if (w.saved_runs_open) {
    const std::string folder = runs_folder(app.data_folder);
    runs_browser_refresh(w.saved_runs, w.runs_changed->exchange(false), folder, app.frame_counter);
    bool open = true;
    std::vector<RunsBrowserEvent> events;
    if (begin_window_as_placed("Saved runs", &open, 900, 560, 260, 100)) runs_browser(w.saved_runs, folder, events);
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

void tester_queue_script_command(App& app, std::string id) {
  tester_windows_of(app).test_commands.emplace_back(0, std::move(id));
}

bool tester_windows_settled(const App& app) {
  const TesterWindows* w = app.tester_windows.get();
  if (!w) return true;
  return w->test_commands.empty() && w->demo.mode == StrategyDemoMode::Idle && !w->test.receiver && !w->pending_test &&
         !w->editor.compile.compiling && !editor_compile_due(w->editor.compile, w->editor.text) &&
         tester_run_settled(w->tester);
}

}  // namespace qx::app
