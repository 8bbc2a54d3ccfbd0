// The App without a window: a toolkit fake and an ImGui context without a
// renderer. Construction from a boot result, the boot thread's answer taken
// in a frame, the exit hook's files, and applying a workspace layout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chart/chart_looks.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/chrome.hpp"
#include "app/commands/command_state.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/palette.hpp"
#include "app/connection/binance_check.hpp"
#include "app/connection/source_worker.hpp"
#include "app/exit_steps.hpp"
#include "app/frame/diag_snapshot.hpp"
#include "app/macro/macro_tab.hpp"
#include "app/start/clock.hpp"
#include "app/start/restart.hpp"
#include "app/start/start_notices.hpp"
#include "app/start/starter_layout.hpp"
#include "app/symbols/catalog.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/tests/headless_app.hpp"
#include "app/tests/loopback.hpp"
#include "app/trading/paper_fills.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/api/stats.hpp"
#include "feed/router.hpp"
#include "news/fetch.hpp"
#include "render/renderer.hpp"
#include "shell/file_write.hpp"
#include "shell/layout_json.hpp"

namespace qx::app {
namespace {

using test::FakeToolkit;
using test::HeadlessApp;
using test::read_all;
namespace fs = std::filesystem;

TEST_F(HeadlessApp, ConnectsThroughTheBootThreadAndSavesOnExit) {
  StartOptions o;
  o.practice = true;
  start(o);
  EXPECT_EQ(app->data_status(), "connecting");
  EXPECT_EQ(app->panels.size(), 5u) << "practice: chart, heat map, DOM, tape and watchlist";
  frames_until_connected();
  frame();
  ASSERT_TRUE(app->connection->live);
  EXPECT_EQ(app->data_status(), "practice data");
  EXPECT_EQ(app->panels_built_generation, app->connection->generation);
  EXPECT_EQ(app->timing.phase_mark_count, 17u + 25u) << "the frame's phases and the dialogs' sub-phases";
  EXPECT_STREQ(app->timing.phase_marks[9].label, "dialogs: chips");
  EXPECT_STREQ(app->timing.phase_marks[33].label, "dialogs: panel settings, help, toasts, cards");
  EXPECT_STREQ(app->timing.phase_marks[34].label, "dialogs");
  EXPECT_STREQ(app->timing.phase_marks[41].label, "after frame");
  // Every chart leaves its bar context for its own widgets (once its panel is built:
  // a slow engine may answer a chart's subscription a frame or two late).
  auto charts_built = [&] {
    for (const auto& [id, slot] : app->panels)
      if (slot.kind == "chart" && !slot.host) return false;
    return true;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !charts_built() && std::chrono::steady_clock::now() < until;)
    frame();
  frame();
  size_t charts = 0;
  for (const auto& [id, slot] : app->panels) {
    if (slot.kind != "chart") continue;
    ++charts;
    const BarContext* bc = tk.ui_memory().get<BarContext>(ui_child_id("bar_context", id));
    ASSERT_TRUE(bc) << "panel " << id;
    EXPECT_EQ(bc->size_scale, 100'000'000) << "practice sizes have eight decimals";
    EXPECT_EQ(bc->scale_known, 1u) << "the engine lists the practice instruments, so sizes need not wait";
  }
  EXPECT_EQ(charts, 2u);
  ASSERT_TRUE(app->trade->fills) << "the practice fills are read from the engine";
  app->on_exit();
  // Its reader lets go of its stream while the engine answers, not after it stopped.
  EXPECT_FALSE(app->trade->fills);
  EXPECT_EQ(read_all(dir / "settings.json"), "{\n  \"version\": 1,\n  \"look\": 2,\n  \"values\": {}\n}");
  auto saved = shell::layout_read_file((dir / "layout.json").string());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->instruments.size(), 10u);
  EXPECT_FALSE(app->connection->live) << "the exit hook stops the engine";
}

// The dialogs pass draws each window in its own sub-phase, in the order of its marks: the
// windows opened together are begun in that order within the frame.
TEST_F(HeadlessApp, DialogWindowsAreDrawnInTheirSubPhasesInOrder) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  for (const char* id :
       {"help.keys", "feeds.panel", "setup.open", "help.suggest", "diag.open", "connections.open", "help.about"})
    run_command(*app, id);
  frame();
  const std::vector<std::string> order = {"About Ostrevo",          "Connections", "Performance diagnostics",
                                          "Suggest an improvement", "Setup guide", "Data feeds",
                                          "Keyboard shortcuts"};
  int previous = -1;
  for (const std::string& title : order) {
    const ImGuiWindow* w = ImGui::FindWindowByName(title.c_str());
    ASSERT_TRUE(w && w->Active) << title;
    EXPECT_GT(int(w->BeginOrderWithinContext), previous) << title << " is drawn after the windows before it";
    previous = w->BeginOrderWithinContext;
  }
  EXPECT_EQ(app->timing.phase_mark_count, 17u + 25u);
}

// The chart's own windows (the drawing menu, the price-scale and plus menus, the Interval
// window) are drawn in the "windows" phase, after the dialogs pass ended with its toasts.
TEST_F(HeadlessApp, TheChartsWindowsAreDrawnInTheWindowsPhase) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  std::optional<uint64_t> chart;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (!chart && p->kind == "chart") chart = p->id;
  ASSERT_TRUE(chart);
  push_toast(app->toasts, "A toast drawn by the dialogs pass", clock_now_ns());
  open_interval_window(*app, *chart, "5");
  frame();
  const ImGuiWindow* toast = ImGui::FindWindowByName("##toast0");
  const ImGuiWindow* interval = ImGui::FindWindowByName("Interval");
  ASSERT_TRUE(toast && toast->Active);
  ASSERT_TRUE(interval && interval->Active);
  EXPECT_GT(interval->BeginOrderWithinContext, toast->BeginOrderWithinContext)
      << "the Interval window is begun after the dialogs pass's last window";
  EXPECT_EQ(app->timing.phase_mark_count, 17u + 25u);
}

// The palette's symbol part trims every kind of white space: a query of an ideographic
// space is an empty one, which suggests the recent picks.
TEST_F(HeadlessApp, APaletteQueryOfWhiteSpaceSuggestsTheRecentPicks) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  recent_symbols_push("coinbase:ETH-USD");
  CommandState& s = command_state(*app);
  s.palette_open = true;
  for (const char* query : {"", " \t", "\xE3\x80\x80",
                            "\xC2\xA0"
                            "ETH"
                            "\xE2\x80\x83"}) {
    s.palette_query = query;
    frame();
    const bool recent = std::any_of(s.palette_symbol_rows.begin(), s.palette_symbol_rows.end(),
                                    [](const PaletteRow& r) { return r.id == "coinbase:ETH-USD"; });
    if (std::string_view(query).find("ETH") == std::string_view::npos)
      EXPECT_TRUE(recent) << "query of " << std::string_view(query).size() << " bytes";
    EXPECT_EQ(s.palette_query, query) << "the typed text stays as typed";
  }
}

// The close first stops the practice market: its feed has ended its run by the time the
// settings are saved, so the workers joined after that do not share the processors with a
// market running on its virtual clock.
App* g_closing = nullptr;
bool g_market_stood_still = false;
void at_close_step(const char* step) {
  if (std::string_view(step) != "saving" || !g_closing) return;
  engine::EngineApi& api = *g_closing->connection->live->api;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
    for (const engine::FeedStatsRow& f : api.read_engine_stats().feeds)
      if (f.venue == uint8_t(core::VenueCode::Synth) && f.state == uint8_t(feed::FeedState::Stopped)) {
        g_market_stood_still = true;
        return;
      }
}

TEST_F(HeadlessApp, TheCloseStopsThePracticeMarketBeforeItsWorkers) {
  start_running_practice();
  ASSERT_TRUE(app->connection->live);
  g_closing = app.get();
  app_exit_probe_set(&at_close_step);
  app->on_exit();
  app_exit_probe_set(nullptr);
  g_closing = nullptr;
  EXPECT_TRUE(g_market_stood_still);
  EXPECT_FALSE(app->connection->live) << "the engine is still stopped and joined";
}

// The close lets the paper fills reader go of the engine's stream while the engine still
// runs, and joins the reader's thread only once the engines are stopped: its last frees
// go on beside the engine's stop.
struct FillsAtClose {
  App* app = nullptr;
  bool released_while_engine_ran = false, joined_after_engines = false;
};
FillsAtClose g_fills_close;
void at_fills_close_step(const char* step) {
  App& app = *g_fills_close.app;
  const std::string_view s(step);
  if (s == "paper fills")
    g_fills_close.released_while_engine_ran =
        app.trade->fills && !app.trade->fills->reading() && app.connection->live != nullptr;
  if (s == "paper fills joined")
    g_fills_close.joined_after_engines = !app.trade->fills && !app.connection->live && !app.connection->standby;
}

TEST_F(HeadlessApp, TheCloseLetsTheFillsReaderGoBeforeTheEngineStopsAndJoinsItAfter) {
  start_running_practice();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until && !(app->trade->fills && app->trade->fills->reading());)
    frame();
  ASSERT_TRUE(app->trade->fills && app->trade->fills->reading());
  g_fills_close = {app.get()};
  app_exit_probe_set(&at_fills_close_step);
  app->on_exit();
  app_exit_probe_set(nullptr);
  EXPECT_TRUE(g_fills_close.released_while_engine_ran);
  EXPECT_TRUE(g_fills_close.joined_after_engines);
}

// An engine replaced just before the quit (a layout change, a swap) is still stopping on
// its own thread when the window closes: its recorder's last writes end that stop, and the
// process ends right after the close, so the close waits for it.
std::atomic<bool> g_close_steps_done{false}, g_replaced_engine_stopped{false};
void at_close_steps_done(const char* step) {
  if (std::string_view(step) != "fundamentals hub") return;
  g_close_steps_done = true;
  g_close_steps_done.notify_all();
}

TEST_F(HeadlessApp, TheCloseWaitsForAnEngineStillStoppingOnItsOwnThread) {
  start({});
  g_close_steps_done = false;
  g_replaced_engine_stopped = false;
  // The stop ends only once every step of the close before the wait has run.
  spawn_stop_thread(std::make_unique<ConnectedEngine>(), [] {
    g_close_steps_done.wait(false);
    g_replaced_engine_stopped = true;
  });
  app_exit_probe_set(&at_close_steps_done);
  app->on_exit();
  app_exit_probe_set(nullptr);
  EXPECT_TRUE(g_replaced_engine_stopped.load()) << "the close returned while a replaced engine was still stopping";
}

// The news fetcher starts with the App (the rail counts headlines while the pane is
// shut) and is told to end by the exit hook, which never waits for it.
TEST_F(HeadlessApp, TheNewsFetcherRunsFromTheStartAndIsToldToEndOnExit) {
  const int64_t before_s = clock_now_ns() / 1'000'000'000;
  start({});
  const int64_t after_s = clock_now_ns() / 1'000'000'000;
  FeatureWindows& w = *app->feature_windows;
  ASSERT_TRUE(w.news_shared);
  ASSERT_TRUE(w.news_stop);
  EXPECT_FALSE(w.news_stop->load());
  EXPECT_FALSE(w.news_settings.open) << "the pane stays shut";
  EXPECT_TRUE(news::news_config_snapshot(*w.news_shared).feeds.empty()) << "a test asks no feed";
  EXPECT_FALSE(w.news_settings.feeds.empty()) << "the user's feeds stay in the settings";
  // A first start marks what the feeds held before it as read.
  EXPECT_GE(w.news_settings.read_mark, before_s);
  EXPECT_LE(w.news_settings.read_mark, after_s);
  app->on_exit();
  EXPECT_TRUE(w.news_stop->load());
}

// A workspace layout brings its own news settings (the defaults without any);
// a read mark of 0 keeps the current one, and the fetcher takes the new refresh.
TEST_F(HeadlessApp, AnAppliedWorkspaceLayoutBringsItsNewsSettings) {
  start({});
  FeatureWindows& w = *app->feature_windows;
  w.news_settings.read_mark = 1'700'000'000;
  shell::DockLayout with = build_starter_layout({{"binance", "BTCUSDT"}});
  with.extras.push_back({"news", core::JsonValue::object()});
  core::json_object_insert(with.extras.back().value, "open", core::JsonValue::boolean(true));
  core::json_object_insert(with.extras.back().value, "read_mark", core::JsonValue::integer(0));
  core::json_object_insert(with.extras.back().value, "refresh_s", core::JsonValue::integer(300));
  app->apply_workspace_layout(std::move(with));
  EXPECT_TRUE(w.news_settings.open);
  EXPECT_EQ(w.news_settings.refresh_s, 300u);
  EXPECT_EQ(w.news_settings.read_mark, 1'700'000'000);
  ASSERT_TRUE(w.news_shared);
  EXPECT_EQ(news::news_config_snapshot(*w.news_shared).refresh_s, 300u);
  app->apply_workspace_layout(build_starter_layout({{"binance", "BTCUSDT"}}));
  EXPECT_FALSE(w.news_settings.open);
  EXPECT_EQ(w.news_settings.refresh_s, news::news_settings_default().refresh_s);
  EXPECT_EQ(w.news_settings.read_mark, 1'700'000'000);
  app->on_exit();
}

// A read mark in the layout is kept; the exit hook empties the account sessions and
// releases paper automation.
TEST_F(HeadlessApp, TheExitHookKeepsAReadMarkAndReleasesSessionsAndAutomation) {
  shell::DockLayout l = build_starter_layout({{"binance", "BTCUSDT"}});
  l.extras.push_back({"news", core::JsonValue::object()});
  core::json_object_insert(l.extras.back().value, "read_mark", core::JsonValue::integer(1'700'000'000));
  ASSERT_TRUE(shell::layout_write_file(l, (dir / "layout.json").string()));
  start({});
  EXPECT_EQ(app->feature_windows->news_settings.read_mark, 1'700'000'000);
  frame();
  ASSERT_TRUE(app->tester_windows);
  struct CountingLink final : AutomationLink {
    explicit CountingLink(std::vector<AutomationCommand>& sent) : sent_(sent) {}
    bool send(AutomationCommand c) override {
      sent_.push_back(c);
      return true;
    }
    std::optional<std::vector<SlotReport>> reports() override { return std::vector<SlotReport>{}; }
    std::vector<AutomationCommand>& sent_;
  };
  std::vector<AutomationCommand> sent;
  app->tester_windows->automation.worker = std::make_unique<CountingLink>(sent);
  app->trade->sessions.push_back(nullptr);
  app->on_exit();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, AutomationCommandKind::StopAll);
  EXPECT_FALSE(sent[0].close) << "positions are left as they are";
  EXPECT_FALSE(app->tester_windows->automation.worker);
  EXPECT_TRUE(app->trade->sessions.empty());
}

// The start-up notices wait while the start may still open the quick tour (its first
// engine not seen within the first frames) and while the tour is on the screen.
TEST_F(HeadlessApp, StartNoticesWaitForTheQuickTourToBeDecidedAndClosed) {
  StartOptions o;
  o.practice = true;
  start(o);
  EXPECT_FALSE(start_notice_gate_open(*app)) << "no engine yet, first frame";
  frames_until_connected();
  frame();
  ASSERT_TRUE(app->connection && app->connection->live);
  EXPECT_TRUE(start_notice_gate_open(*app)) << "the engine came: the tour is decided";
  app->quick_tour_open = true;
  EXPECT_FALSE(start_notice_gate_open(*app)) << "the tour is on the screen";
  app->quick_tour_open = false;
  EXPECT_TRUE(start_notice_gate_open(*app));
}

// The strategy tester's runner also runs before each frame: with the tester open, a
// card read is taken in without a frame update.
TEST_F(HeadlessApp, TheBeforeFrameHookRunsTheStrategyTestRunner) {
  start({});
  app->before_frame(tk);
  ASSERT_TRUE(app->tester_windows);
  TesterState& s = app->tester_windows->tester;
  s.tester_open = true;  // a closed tester's step only hands strategies over and lists them
  s.cards_folder.reset();
  tester_load_card(s, (dir / "strategy.wasm").string());
  ASSERT_TRUE(s.card_load_reply);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       s.card_load_reply && std::chrono::steady_clock::now() < until;)
    app->before_frame(tk);
  EXPECT_FALSE(s.card_load_reply) << "the reply was taken";
}

// The diagnostics' figures: one scene row per built panel in label order, and the
// engine's sizes from a background request, at most one under way and one a second.
TEST_F(HeadlessApp, DiagnosticsTakeTheEngineSizesFromABackgroundRequest) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  int64_t now = clock_now_ns();
  request_diag_sizes(*app, now);
  ASSERT_TRUE(app->diag->pending) << "a request starts with a running engine";
  const auto first = app->diag->pending;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       app->diag->pending == first && std::chrono::steady_clock::now() < until;)
    request_diag_sizes(*app, now);
  EXPECT_NE(app->diag->pending, first) << "the answer was taken";
  EXPECT_FALSE(app->diag->pending) << "no new request within a second of the last";
  ASSERT_TRUE(app->diag->snapshot.totals);
  EXPECT_EQ(app->diag->snapshot.engines.size(), app->connection->live->instruments.size());
  request_diag_sizes(*app, now + 1'000'000'000);
  const auto second = app->diag->pending;
  ASSERT_TRUE(second) << "the next one after a second";
  {
    std::lock_guard lock(second->lock);
    second->closed = true;  // its answer never comes
    second->answer.reset();
  }
  request_diag_sizes(*app, now + 5'000'000'000);
  EXPECT_EQ(app->diag->pending, second) << "never two at once";
  build_diag_snapshot(*app);
  const DiagSnapshot& s = app->diag->snapshot;
  EXPECT_TRUE(s.totals) << "the engine part carries over";
  size_t built = 0;
  for (const auto& [id, slot] : app->panels) built += slot.host ? 1 : 0;
  ASSERT_EQ(s.scenes.size(), built);
  EXPECT_TRUE(
      std::is_sorted(s.scenes.begin(), s.scenes.end(), [](const auto& a, const auto& b) { return a.label < b.label; }));
  EXPECT_NE(diagnostics_report(s).find("Engine "), std::string::npos);
}

// chart_looks.json: at most 24 looks with names of at most 24 characters and 10 recent
// colours; unusable entries are left out; the App reads the file into the shared store.
TEST_F(HeadlessApp, SavedChartLooksAreReadAtTheStart) {
  std::string mine;
  for (int i = 0; i < 30; ++i)
    mine += std::string(i ? "," : "") + R"({"name": "  look )" + std::to_string(i) +
            R"(  ", "look": {"up_body": "#00FF00"}})";
  // 26 characters after trimming, the last four of two bytes each: cut after the 24th character.
  const std::string long_name = "  " + std::string(22, 'x') + "éééé  ";
  std::string recent;
  for (int i = 0; i < 12; ++i)
    recent += std::string(i ? "," : "") + "\" #0000" + (i < 10 ? "0" : "") + std::to_string(i) + " \"";
  struct Case {
    std::string text;
    size_t looks, colours;
    std::string first_name;
  } cases[] = {
      {"{\"mine\": [" + mine + "], \"recent\": [" + recent + "]}", 24, 10, "look 0"},
      {R"({"mine": [{"name": ")" + long_name + R"(", "look": {}}]})", 1, 0, std::string(22, 'x') + "éé"},
      {R"({"mine": [7, {"look": {}}, {"name": 3, "look": {}}, {"name": "a"}, {"name": "b", "look": {"up_body": 5}},
                    {"name": "ok", "look": {}}],
          "recent": ["#12345", "#1234567", "#GG0000", 3, "#ABCDEF"]})",
       1, 2, "ok"},  // "#1234567" is #123456 with a byte after it
      {R"({"mine": {"name": "x", "look": {}}, "recent": ["#000000"]})", 0, 1, ""},
      // Only space, tab, line feed and carriage return count as blanks around a name.
      {R"({"mine": [{"name": "\u000b \tpaper\r\n \f", "look": {}}]})", 1, 0, "\v \tpaper\r\n \f"},
      {R"({"mine": [{"name": " \t\r\npaper\r\n\t ", "look": {}}]})", 1, 0, "paper"},
      {R"({"mine": []} x)", 0, 0, ""},
      {R"([1])", 0, 0, ""},
  };
  for (const Case& c : cases) {
    const ChartLooks l = chart_looks_from_text(c.text);
    EXPECT_EQ(l.mine.size(), c.looks) << c.text;
    EXPECT_EQ(l.recent.size(), c.colours) << c.text;
    if (!l.mine.empty()) EXPECT_EQ(l.mine.front().name, c.first_name) << c.text;
  }
  std::ofstream(dir / "chart_looks.json") << cases[0].text;
  start({});
  const ChartLooks shared = chart_looks_current();
  ASSERT_EQ(shared.mine.size(), 24u);
  EXPECT_EQ(shared.mine[23].name, "look 23");
  EXPECT_EQ(shared.mine[0].look.up_body, 0xFF00FF00u);
  EXPECT_EQ(shared.recent.front(), 0xFF000000u);
  EXPECT_EQ(shared.recent.back(), 0xFF090000u);
  fs::remove(dir / "chart_looks.json");
  app.reset();
  start({});
  EXPECT_EQ(chart_looks_current(), ChartLooks{}) << "a start without the file empties the store";
}

// Saved looks and recent colours go to chart_looks.json through the file writer; Python's json
// reads the file back. A restart in the same process (after a GPU loss) keeps what this
// process saved even while the writer has not written it yet.
TEST_F(HeadlessApp, SavedLooksAndRecentColoursAreWrittenAndSurviveARestart) {
  start({});
  scene::CandleAppearance look;
  look.up_body = 0xFFA0C626u;  // #26C6A0  // use_theme stays on: the saved copy has it off
  for (int i = 0; i < 30; ++i) EXPECT_EQ(chart_looks_save("  look " + std::to_string(i) + " ", look), i < 24) << i;
  EXPECT_TRUE(chart_looks_save("look 3", scene::CandleAppearance{})) << "an existing name is replaced in place";
  EXPECT_FALSE(chart_looks_save("   ", look));
  EXPECT_FALSE(chart_looks_save(" \t\r\n", look));
  chart_looks_delete("look 0");
  EXPECT_TRUE(chart_looks_save("\v", look)) << "a vertical tab is no blank";
  chart_looks_delete("\v");
  for (uint32_t c : {0xFF0000FFu, 0xFF00FF00u, 0xFF0000FFu}) chart_looks_add_recent(c);
  for (uint32_t i = 0; i < 12; ++i) chart_looks_add_recent(0xFF000000u | (i << 16));
  chart_looks_add_recent(0xFF0B0000u);
  ASSERT_TRUE(shell::file_writer_drain(5000));
  const fs::path script = dir / "read_looks.py";
  std::ofstream(script)
      << "import json, sys\n"
         "text = open(sys.argv[1]).read()\n"
         "assert text.startswith('{') and text.endswith('}'), 'the pretty JSON text and nothing more'\n"
         "d = json.loads(text)\n"
         "assert list(d) == ['version', 'mine', 'recent'], list(d)\n"
         "names = [m['name'] for m in d['mine']]\n"
         "print(d['version'], len(names), names[0], names[2], names[-1])\n"
         "print(all(m['look']['use_theme'] is False for m in d['mine']), d['mine'][0]['look']['up_body'])\n"
         "print(d['mine'][2]['look']['up_body'] == '', ' '.join(d['recent']))\n";
  std::string got;
  if (FILE* p = ::popen(
          ("/usr/bin/python3 '" + script.string() + "' '" + (dir / "chart_looks.json").string() + "'").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) got += buf;
    ::pclose(p);
  }
  EXPECT_EQ(got,
            "1 23 look 1 look 3 look 23\n"
            "True #26C6A0\n"
            "True #00000B #00000A #000009 #000008 #000007 #000006 #000005 #000004 #000003 #000002\n");
  // A save just before a restart of the window: the file is stale, the store is kept.
  EXPECT_TRUE(chart_looks_save("just saved", look));
  std::ofstream(dir / "chart_looks.json") << R"({"version": 1, "mine": [], "recent": []})";
  app.reset();
  start({});
  const ChartLooks kept = chart_looks_current();
  ASSERT_EQ(kept.mine.size(), 24u);
  EXPECT_EQ(kept.mine.back().name, "just saved");
  ASSERT_TRUE(shell::file_writer_drain(5000));
}

// The Binance fallback is armed only for a run on the untouched starter layout.
// An exchange on a loopback port that takes every connection and never answers; once
// closed, nothing listens there and a connect is refused.
class SilentExchange {
 public:
  SilentExchange() {
    fd_ = test::loopback_listen(port_);
    if (fd_ < 0) return;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        if (const int c = ::accept(fd_, nullptr, nullptr); c >= 0) held_.push_back(c);
      }
    });
  }
  ~SilentExchange() { close(); }
  uint16_t port() const { return port_; }
  // Drops every connection it held and stops listening.
  void close() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    for (const int c : held_) ::close(c);
    held_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;  // the accept thread's until it is joined
};

// A live start without the exchanges: while the connection is made the window names its
// sources; once they refuse, the panels say why and when the next try comes, within
// the first wait of the backoff, while the top strip and the status bar still say the
// sources are being connected.
TEST_F(HeadlessApp, AnOfflineStartNamesTheExchangesAndThenSaysWhyAndWhenItRetries) {
  SilentExchange exchange;
  ASSERT_NE(exchange.port(), 0);
  clear_binance_notice();  // an earlier case's refusal would move this start to Hyperliquid at once
  set_connect_endpoints_for_tests(endpoints_at("127.0.0.1:" + std::to_string(exchange.port())));
  struct Reset {
    ~Reset() { set_connect_endpoints_for_tests(VenueEndpoints{}); }
  } reset;
  std::vector<ItemRect> log;
  set_item_log(&log);
  struct Unlog {
    ~Unlog() { set_item_log(nullptr); }
  } unlog;
  const auto shown = [&](const std::string& text) {
    return std::any_of(log.begin(), log.end(), [&](const ItemRect& r) { return r.label == text; });
  };
  start({});
  frames_until_connected();
  log.clear();
  frame();
  ASSERT_TRUE(app->connection->pending) << "the connect waits for the silent exchange";
  const std::string sources = "Binance (public data), Hyperliquid perpetuals and Binance.US";
  EXPECT_EQ(chrome_waiting_panel_text(*app), "Connecting to " + sources + "...");
  EXPECT_TRUE(shown("Connecting to " + sources + "...")) << "the banner and the status bar";
  EXPECT_TRUE(shown(sources + " connecting")) << "the top strip";

  exchange.close();  // now nothing listens there
  std::string panel;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    log.clear();
    frame();
    panel = chrome_waiting_panel_text(*app);
    if (panel.find("Trying again in ") != std::string::npos && panel.find(": no connection") != std::string::npos)
      break;
  }
  ASSERT_NE(panel.find("\nTrying again in "), std::string::npos) << panel;
  const size_t colon = panel.find(": ");
  ASSERT_NE(colon, std::string::npos) << panel;
  const std::string names = panel.substr(0, colon);
  EXPECT_NE(names.find("Hyperliquid perpetuals"), std::string::npos)
      << "the exchange is named (the untouched starter moves from Binance to Hyperliquid): " << panel;
  const std::string why = panel.substr(colon + 2, panel.find('\n') - colon - 2);
  EXPECT_EQ(why, "no connection to the exchange");
  EXPECT_EQ(app->connection->status, why) << "the refusal is the connection's status text";
  const int seconds = std::atoi(panel.c_str() + panel.find("Trying again in ") + 16);
  // The countdown is the backoff's: the Binance refusal and the Hyperliquid one are the
  // first two, so the wait is at most the second one's 20 s.
  const auto due = next_connect_due(*app->connection);
  ASSERT_TRUE(due);
  EXPECT_NEAR(double(seconds), double(*due - clock_now_ns()) / 1e9, 1.0);
  EXPECT_GE(seconds, 1);
  EXPECT_LE(seconds, 20) << "still within the first waits of the backoff";
  EXPECT_LE(app->connection->failures, 2u);
  const std::string retry = "Trying again in " + std::to_string(seconds) + " s.";
  // A refused connection has no banner of its own and the status bar still says it is
  // connecting: the waiting panels say why.
  EXPECT_FALSE(shown(names + ": " + why + ".")) << "no banner";
  EXPECT_FALSE(shown(retry)) << "no banner's retry";
  EXPECT_FALSE(shown(names + ": " + why + ". " + retry)) << "the status bar names no problem";
  EXPECT_TRUE(shown("Connecting to " + names + "...")) << "the status bar";
  EXPECT_TRUE(shown(names + " connecting")) << "the top strip";

  // Other instruments while the refusal stands: until their own answer comes they are
  // connecting, not blamed for the answer the instruments before them got.
  app->apply_workspace_layout(build_starter_layout({{"binanceus", "BTCUSDT"}}));
  EXPECT_FALSE(app->connection->status);
  panel = chrome_waiting_panel_text(*app);
  EXPECT_EQ(panel.find(why), std::string::npos) << panel;
  EXPECT_EQ(panel.find("Hyperliquid"), std::string::npos) << panel;
}

// A feed of exchange data that the engine reports reconnecting shows the feed-down banner,
// named by its source, saying whether its prices on screen are old or none came yet.
TEST_F(HeadlessApp, AFeedTheEngineReportsReconnectingShowsTheFeedDownBanner) {
  start_running_practice();
  std::vector<ItemRect> log;
  set_item_log(&log);
  struct Unlog {
    ~Unlog() { set_item_log(nullptr); }
  } unlog;
  const auto shown = [&](const std::string& text) {
    return std::any_of(log.begin(), log.end(), [&](const ItemRect& r) { return r.label == text; });
  };
  ASSERT_TRUE(app->connection && app->connection->live);
  ConnectedEngine& live = *app->connection->live;
  live.source = SourceKind::Live;
  app->connection->last_health_poll = INT64_MAX / 2;  // no poll replaces the feeds held here
  live.feeds = {FeedSeen{uint8_t(core::VenueCode::Coinbase), 5, false, 3, clock_now_ns()}};
  log.clear();
  frame();
  EXPECT_TRUE(shown("Coinbase feed down, reconnecting..."));
  EXPECT_TRUE(shown("The prices below are the last ones received and may be old."));
  live.feeds[0].data_at = 0;  // it never delivered
  log.clear();
  frame();
  EXPECT_TRUE(shown("Coinbase feed down, reconnecting..."));
  EXPECT_TRUE(shown("No prices yet. Trying again every few seconds."));
  live.feeds[0].state = 3;  // Live again
  log.clear();
  frame();
  EXPECT_FALSE(shown("Coinbase feed down, reconnecting..."));
}

// The clock warning judges the computer's clock by live prices only: the receive and
// exchange times of a replay are a recording's, and practice prices carry no exchange
// clock, so neither says the computer's clock is off.
TEST_F(HeadlessApp, TheClockWarningComesFromLivePricesOnly) {
  start_running_practice();
  std::vector<ItemRect> log;
  set_item_log(&log);
  struct Unlog {
    ~Unlog() { set_item_log(nullptr); }
  } unlog;
  const std::string warning = "Your computer clock is 2.0 s ahead of the exchange";
  const auto shown = [&] {
    return std::any_of(log.begin(), log.end(), [&](const ItemRect& r) { return r.label == warning; });
  };
  ASSERT_TRUE(app->connection && app->connection->live);
  ConnectedEngine& live = *app->connection->live;
  for (const SourceKind kind : {SourceKind::Practice, SourceKind::Replay, SourceKind::Live}) {
    SCOPED_TRACE(int(kind));
    live.source = kind;
    app->paint.feed_latency.clear();
    for (int k = 0; k < 64; ++k) app->paint.feed_latency.emplace_back(k, 2'000'000'000);
    log.clear();
    frame();
    EXPECT_EQ(shown(), kind == SourceKind::Live);
  }
}

TEST_F(HeadlessApp, TheBinanceCheckIsArmedOnlyOnTheStarterLayout) {
  start({});
  ASSERT_TRUE(app->binance_check);
  EXPECT_EQ(*app->binance_check, shell::layout_to_json_text(app->layout));
  app.reset();
  shell::DockLayout moved = build_starter_layout(starter_instruments());
  shell::layout_find_panel_mut(moved, 1)->settings = core::JsonValue::object();
  ASSERT_TRUE(shell::layout_write_file(moved, (dir / "layout.json").string()));
  start({});
  EXPECT_FALSE(app->binance_check) << "a changed layout";
  app.reset();
  StartOptions o;
  o.practice = true;
  fs::remove(dir / "layout.json");
  start(o);
  EXPECT_FALSE(app->binance_check) << "the practice starter shows a heat map too";
}

// The panel kinds are registered in their fixed order: the market panels, then the
// fundamentals panels (the palette's "Add ..." entries follow it).
TEST_F(HeadlessApp, PanelKindsAreRegisteredInTheirOrder) {
  start({});
  std::vector<std::string> kinds;
  for (const auto& f : app->panel_factories.entries()) kinds.push_back(f.kind);
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"dom", "chart", "tape", "watchlist", "calendar", "filings", "company_events",
                                      "earnings", "options_flow", "news", "crypto_derivs", "positioning", "onchain"}));
}

// The frame's marks say where its time went: the quotes, the alerts and the recordings check
// are timed as "quotes, alerts", the top strip as "top area", the banners with the status bar
// as "banners, status bar" and the news pane as "tester, news", all before the panels.
TEST_F(HeadlessApp, EachPhasesWorkIsTimedUnderItsOwnMark) {
  constexpr int64_t kStep = 3'600'000'000'000;  // an hour, far beyond any phase's own time
  AppFaults faults;
  faults.phase_clock_step_ns = kStep;
  const StartOptions o;
  BootHooks h = test::headless_boot_hooks();
  h.tuning.max_steps = 100;
  app = std::make_unique<App>(tk, o, app_boot(o, dir.string(), h), faults);
  frame();
  // A panel in a floating window: the floating windows are drawn in a phase of their own.
  const std::vector<uint64_t> ids = shell::layout_all_panel_ids(app->layout);
  ASSERT_GE(ids.size(), 2u);
  ASSERT_TRUE(shell::layout_float_panel(app->layout, ids.back(), 0, 100, 100, 400, 300));
  app->note_layout_changed();
  frame();
  ASSERT_FALSE(app->layout.floating.empty());
  frame();
  const FrameTiming& t = app->timing;
  // Each phase's own mark (the frame may write further marks between them).
  const auto micros = [&](std::string_view label) -> std::optional<uint32_t> {
    for (uint32_t i = 0; i < t.phase_mark_count; ++i)
      if (t.phase_marks[i].label == label) return t.phase_marks[i].micros;
    return std::nullopt;
  };
  for (const char* label : {"quotes, alerts", "top area", "banners, status bar", "tester, news"}) {
    ASSERT_TRUE(micros(label)) << label;
    EXPECT_GE(*micros(label), uint32_t(kStep / 1000)) << label;
  }
  for (const char* label : {"floating windows", "dock sync, finish"}) {
    ASSERT_TRUE(micros(label)) << label;
    EXPECT_GE(*micros(label), uint32_t(kStep / 1000)) << label;
  }
  for (const char* label : {"keys", "panels (dock, update, upload)", "dialogs", "windows"}) {
    ASSERT_TRUE(micros(label)) << label;
    EXPECT_LT(*micros(label), uint32_t(kStep / 1000)) << label;
  }
  // The clock back where it was before the jumps (the real time since then kept).
  clock_set_test_anchor(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A panel in a floating window is drawn on every frame: also while the Macro tab fills
// the main window's central area and the docked panels are not drawn.
TEST_F(HeadlessApp, AFloatingWindowIsDrawnWhileTheMacroTabIsUp) {
  start_running_practice();
  const std::vector<uint64_t> ids = shell::layout_all_panel_ids(app->layout);
  ASSERT_GE(ids.size(), 2u);
  const uint64_t docked = ids.front(), floated = ids.back();
  ASSERT_TRUE(shell::layout_float_panel(app->layout, floated, 0, 100, 100, 400, 300));
  app->note_layout_changed();
  frame();
  ASSERT_EQ(app->layout.floating.size(), 1u);
  // Both panels built (a generous deadline, never a fixed wait): only a built panel is drawn.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !(app->panels.at(docked).host && app->panels.at(floated).host) && std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_TRUE(app->panels.at(docked).host && app->panels.at(floated).host);
  const auto window_shown = [] {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::string_view(w->Name).find("###qx-float") != std::string_view::npos) return true;
    return false;
  };
  for (const bool macro : {false, true}) {
    SCOPED_TRACE(macro ? "with the Macro tab" : "docked panels shown");
    if (macro) run_command(*app, "macro.open");
    ASSERT_EQ(macro_tab_open(*app), macro);
    frame();
    frame();
    EXPECT_TRUE(window_shown());
    EXPECT_EQ(app->panels.at(floated).shown_frame, app->frame_counter);
    EXPECT_EQ(app->panels.at(docked).shown_frame == app->frame_counter, !macro);
  }
}

// A window system that keeps the compositor's counters gives the pacing its grid from the
// App's construction on; the frames' submit times never replace it.
TEST_F(HeadlessApp, TheCompositorsClockIsThePacingGridFromTheStart) {
  tk.vblank = gui::VblankTiming{16'666'666, 4'000'000};
  const int64_t before = clock_now_ns();
  start({});
  const PresentPacing& p = *app->present_pacing;
  EXPECT_TRUE(p.grid_from_compositor.load());
  EXPECT_EQ(p.period_ns.load(), 16'666'666);
  EXPECT_GE(p.updated_ns.load(), before);
  EXPECT_EQ(p.anchor_ns.load(), p.updated_ns.load() - 4'000'000);
  EXPECT_GE(tk.vblank_reads, 1);
  // Without the counters (a virtual display) the grid is not known at the start.
  app.reset();
  tk.vblank.reset();
  start({});
  EXPECT_FALSE(app->present_pacing->grid_from_compositor.load());
  EXPECT_EQ(app->present_pacing->period_ns.load(), 0);
  EXPECT_EQ(app->present_pacing->anchor_ns.load(), 0);
}

TEST_F(HeadlessApp, Hooks) {
  start({});
  app->background = 0x120080FFu;  // the fourth byte is not used: the window is cleared opaque
  const auto c = app->clear_color();
  EXPECT_FLOAT_EQ(c[0], 1.0f);
  EXPECT_FLOAT_EQ(c[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(c[2], 0.0f);
  EXPECT_FLOAT_EQ(c[3], 1.0f);
  EXPECT_EQ(app->auto_save_interval_s(), 300.0);
  EXPECT_TRUE(app->keep_ui_memory());
  gui::RawInput in;
  in.events.push_back({gui::InputKind::Move, 3, 4});
  app->raw_input_hook(tk, in);
  ASSERT_EQ(in.events.size(), 1u) << "the raw input goes on unchanged";
  EXPECT_EQ(in.events[0].x, 3);
}

// A reset the renderer saw itself (not reported by the toolkit) ends the window
// like any device loss: a restart is asked for and the window is told to close.
TEST_F(HeadlessApp, ALossTheRendererMarkedClosesTheWindowForARestart) {
  start({});
  frame();
  ASSERT_FALSE(tk.closed);
  ASSERT_FALSE(gpu_restart_requested.load());
  render::on_gpu_device_lost();
  frame();
  EXPECT_TRUE(gpu_restart_requested.load());
  EXPECT_TRUE(tk.closed);
  render::gpu_device_restarted();
  gpu_lost.store(false);
  gpu_restart_requested.store(false);
}

TEST_F(HeadlessApp, WithoutAutosaveOnlySettingsAreWritten) {
  std::ofstream(dir / "settings.json") << R"({"version": 1, "look": 2, "values": {"general.autosave_layout": false}})";
  start({});
  app->on_exit();
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
  EXPECT_FALSE(fs::exists(dir / "layout.json"));
  EXPECT_NE(read_all(dir / "settings.json").find("\"general.autosave_layout\": false"), std::string::npos);
}

TEST_F(HeadlessApp, BootNoticesBecomeToastsAndAnUnreadSettingsFileIsKept) {
  std::ofstream(dir / "settings.json") << "{ not json";
  start({});
  ASSERT_EQ(app->toasts.size(), 1u);
  EXPECT_TRUE(app->toasts[0].text.starts_with("Settings file ignored: JSON error at byte ")) << app->toasts[0].text;
  app->on_exit();
  EXPECT_EQ(read_all(dir / "settings.json.bad"), "{ not json");
  EXPECT_EQ(read_all(dir / "settings.json"), "{\n  \"version\": 1,\n  \"look\": 2,\n  \"values\": {}\n}");
}

TEST_F(HeadlessApp, ApplyingALayoutRepairsLinksAndFollowsItsInstruments) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();
  const uint64_t generation = app->connection->generation;
  shell::DockLayout next = build_starter_layout({{"binance", "BTCUSDT"}, {"binance", "ETHUSDT"}});
  core::json_object_insert(shell::layout_find_panel_mut(next, 1)->settings, "instrument", core::JsonValue::integer(9));
  shell::layout_find_panel_mut(next, 1)->link.reset();
  app->apply_workspace_layout(std::move(next));
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text,
            "A chart panel pointed at a symbol that no longer exists (number 9); it now shows symbol 1.");
  EXPECT_EQ(app->connection->wanted.size(), 2u);
  EXPECT_EQ(app->connection->generation, generation + 1) << "the practice engine follows the new instruments";
  EXPECT_EQ(app->connection->live->instruments.size(), 2u);
  EXPECT_EQ(app->panels.size(), 4u);
  EXPECT_TRUE(app->autosave.changed);
  // The same instruments again: the connection stays.
  app->apply_workspace_layout(app->layout);
  EXPECT_EQ(app->connection->generation, generation + 1);
  app->on_exit();
}

}  // namespace
}  // namespace qx::app
