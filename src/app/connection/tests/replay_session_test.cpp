// An imported day replayed in the main window: "replay.play" points the data
// connection at the day and shows the replay layout, the panels show its trades,
// layout.json keeps the user's layout meanwhile and "replay.exit" brings the
// user's layout and practice connection back.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <set>

#include "app/commands/ui_actions.hpp"
#include "app/connection/replay_session.hpp"
#include "app/scripts/tests/logged_press.hpp"
#include "app/tests/headless_app.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "core/market_event.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/views/pipeline.hpp"
#include "feed/replay/replay.hpp"
#include "import/summary.hpp"
#include "sdk/host/host.hpp"
#include "shell/file_write.hpp"
#include "shell/layout_json.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;
namespace fs = std::filesystem;

using backtest::testing::kSec;
constexpr int64_t kDay = 20'000;  // 2024-10-04

// A generated day of TESTUSD from 09:00 UTC, imported from "testusd.csv": written with
// the store's day writer under the imported venue, with its import summary; the trade
// prices are returned.
std::set<int64_t> record_day(const fs::path& replay_root,
                             std::vector<core::MarketEvent> events = backtest::testing::generate_day(kDay, 7, 600)) {
  core::Instrument inst = backtest::testing::instrument();
  inst.venue = core::VenueCode::Imported;
  const store::Path folder =
      store::store_day_folder(replay_root, uint8_t(inst.venue), inst.symbol.view(), store::days_to_day_number(kDay));
  fs::create_directories(folder);
  auto w = store::day_writer_create(folder, inst, store::BookMode::L2);
  EXPECT_TRUE(w.has_value());
  std::set<int64_t> prices;
  if (!w) return prices;
  for (core::MarketEvent& e : events) {
    e.set_venue(uint8_t(inst.venue));
    EXPECT_TRUE(store::day_writer_append(**w, e).has_value());
    if (e.kind() == core::MarketEventKind::Trade) prices.insert(e.price);
  }
  store::day_writer_close(std::move(*w));
  import::ImportSummaryFacts facts;
  facts.source = "testusd.csv";
  facts.format = "csv";
  EXPECT_EQ(import::write_file_replacing((folder / import::kImportSummaryFile).string(),
                                         import::import_summary_text(facts, events.size(), prices.size())),
            0);
  return prices;
}

class ReplayInWindow : public HeadlessApp {
 protected:
  // Frames until `done` holds (a generous deadline, never a fixed wait).
  template <class F>
  bool frames_until(F done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      frame();
      if (done()) return true;
    }
    return false;
  }
  ReplaySession* session() { return app->feature_windows->replay_session.get(); }
  // A recorded day replayed at full speed on a practice start, the panels' items logged.
  void replay_logged() {
    record_day(dir / "replay");
    ASSERT_NO_FATAL_FAILURE(start_practice_live());
    run_command(*app, "replay.play:imported:TESTUSD:0:max");
    ASSERT_TRUE(frames_until([&] { return session()->running() && replay_control_handle(*app); }));
    scripts_set_item_log(&log);
  }
  void logged_frame() {
    log.clear();
    frame();
  }
  // The window of that name when it was drawn in the last frame.
  static ImGuiWindow* drawn(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->Active ? w : nullptr;
  }
  void TearDown() override {
    scripts_set_item_log(nullptr);
    HeadlessApp::TearDown();
  }
  std::vector<LoggedItem> log;
  // A practice start, connected and live.
  void start_practice_live() {
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    ASSERT_TRUE(frames_until([&] { return app->connection->live != nullptr; }));
  }
  std::string layout_text() {
    sync_panels_into_layout(app->panels, app->layout);
    return shell::layout_to_json_text(app->layout);
  }
  // The trade prices the tape panel's view holds now.
  std::vector<int64_t> tape_prices() {
    std::vector<int64_t> out;
    for (auto& [id, slot] : app->panels) {
      if (slot.kind != "tape" || !slot.host) continue;
      for (sdk::SubscriptionRecord& r : slot.host->records) {
        if (!r.view) continue;
        for (auto& part : r.view->parts) {
          part.refresh();
          if (const auto* t = std::get_if<engine::TapeSnapshot>(&part.front().content))
            for (const auto& row : t->rows) out.push_back(row.price);
        }
      }
    }
    return out;
  }
};

TEST_F(ReplayInWindow, PlayShowsTheRecordedTradesAndExitBringsTheUserBack) {
  const std::set<int64_t> recorded = record_day(dir / "replay");
  ASSERT_FALSE(recorded.empty());
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  ASSERT_TRUE(frames_until([&] { return app->connection->live != nullptr; }));
  ASSERT_TRUE(session());
  const std::string user_layout = layout_text();
  const auto user_instruments = app->connection->wanted;
  EXPECT_FALSE(session()->exit()) << "exit without a replay changes nothing";
  EXPECT_EQ(layout_text(), user_layout);

  EXPECT_FALSE(replay_control_handle(*app)) << "the practice engine is no replay";
  run_command(*app, "replay.play:imported:TESTUSD:0:max");
  ASSERT_TRUE(frames_until([&] { return session()->running(); }));
  EXPECT_EQ(replay_control_handle(*app), session()->control());
  const DataConnection& c = *app->connection;
  ASSERT_TRUE(c.live);
  EXPECT_EQ(c.live->source, SourceKind::Replay);
  // The source is named like every recorded feed; the replay keeps its recording's label.
  EXPECT_EQ(c.live->labels, std::vector<std::string>{"a recording"});
  EXPECT_TRUE(c.live->backfill.empty());
  EXPECT_EQ(c.live->source_text, "TESTUSD 2024-10-04, from testusd.csv");
  EXPECT_EQ(app->data_status(), "a recording");
  ASSERT_EQ(app->layout.instruments.size(), 1u);
  EXPECT_EQ(app->layout.instruments[0].symbol.view(), "TESTUSD");
  EXPECT_FALSE(app->feature_windows->replay.data.replay.window_open);
  EXPECT_TRUE(app->feature_windows->replay.data.replay.status_text.empty());

  // The tape shows the recorded trades, and only those.
  std::vector<int64_t> shown;
  ASSERT_TRUE(frames_until([&] {
    shown = tape_prices();
    return !shown.empty();
  }));
  for (int64_t p : shown) EXPECT_TRUE(recorded.count(p)) << p;

  // The replay starts at the day's first event (09:00), not at midnight, and runs to the end of its range.
  ASSERT_TRUE(session()->control());
  EXPECT_EQ(feed::replay_status(*session()->control()).from_ns, (kDay * 86'400 + 9 * 3'600) * kSec);
  ASSERT_TRUE(frames_until([&] { return feed::replay_status(*session()->control()).finished; }));
  run_command(*app, "replay.toggle");
  EXPECT_TRUE(feed::replay_status(*session()->control()).paused);
  // Faster and slower walk the tester's steps: from as fast as it can, slower is 1024x.
  run_command(*app, "replay.faster");
  EXPECT_EQ(feed::replay_status(*session()->control()).speed, std::nullopt);
  run_command(*app, "replay.slower");
  EXPECT_EQ(feed::replay_status(*session()->control()).speed, 1024.0);
  run_command(*app, "replay.slower");
  EXPECT_EQ(feed::replay_status(*session()->control()).speed, 512.0);
  EXPECT_FALSE(session()->go_to("9h"));
  EXPECT_TRUE(session()->go_to("09:00"));
  // Paused, the seek leaves the day to play again from 09:00.
  ASSERT_TRUE(frames_until([&] { return !feed::replay_status(*session()->control()).finished; }));

  // layout.json keeps the user's layout while the replay shows its own.
  ASSERT_FALSE(app->save_layout_json());
  ASSERT_TRUE(shell::file_writer_drain(10'000));
  const std::string saved = test::read_all(dir / "layout.json");
  EXPECT_EQ(saved.find("TESTUSD"), std::string::npos);
  EXPECT_NE(saved.find(std::string(user_instruments.front().symbol.view())), std::string::npos);

  run_command(*app, "replay.exit");
  EXPECT_FALSE(session()->running());
  EXPECT_FALSE(replay_control_handle(*app));
  EXPECT_FALSE(replay_transport(*app, "replay.toggle")) << "no replay to pause";
  EXPECT_EQ(layout_text(), user_layout);
  EXPECT_EQ(app->connection->wanted, user_instruments);
  EXPECT_FALSE(app->connection->live_mode);
  ASSERT_TRUE(
      frames_until([&] { return app->connection->live && app->connection->live->source == SourceKind::Practice; }));
  EXPECT_EQ(app->connection->live->instruments, user_instruments);
}

// A change the layout autosave has not written yet (it waits a second after the last
// change) when a replay starts, and the program closed during the replay: the user's
// own layout with that change is what layout.json holds, never the replay's.
TEST_F(ReplayInWindow, AChangeJustBeforeAReplayIsSavedWhenTheProgramClosesDuringIt) {
  record_day(dir / "replay");
  ASSERT_NO_FATAL_FAILURE(start_practice_live());
  uint64_t tape = 0;
  for (const auto& [id, slot] : app->panels)
    if (slot.kind == "tape") tape = id;
  ASSERT_NE(tape, 0u);
  core::JsonValue patch = core::JsonValue::object();
  core::json_object_insert(patch, "rows", core::JsonValue::integer(77));
  apply_ui_action(*app, ui_panel_patch(patch, tape));
  run_command(*app, "replay.play:imported:TESTUSD:0:max");
  ASSERT_TRUE(frames_until([&] { return session()->running(); }));
  app->on_exit();
  ASSERT_TRUE(shell::file_writer_drain(10'000));
  const std::string saved = test::read_all(dir / "layout.json");
  EXPECT_EQ(saved.find("TESTUSD"), std::string::npos) << "the replay's own layout";
  EXPECT_NE(saved.find("\"rows\": 77"), std::string::npos) << saved.substr(0, 400);
}

// A start time typed for the replay is where its live-speed part begins, also when it
// falls in a quiet stretch between two recorded events.
TEST_F(ReplayInWindow, AReplayBeginsAtItsStartTimeBetweenTwoEvents) {
  // The generated day's second half moved two hours on: nothing is recorded from
  // about 09:00:30 to 11:00:30.
  std::vector<core::MarketEvent> events = backtest::testing::generate_day(kDay, 7, 600);
  for (size_t i = events.size() / 2; i < events.size(); ++i) {
    events[i].ts_recv += 2 * 3'600 * kSec;
    events[i].ts_exch += 2 * 3'600 * kSec;
  }
  record_day(dir / "replay", events);
  ASSERT_NO_FATAL_FAILURE(start_practice_live());
  run_command(*app, "replay.play:imported:TESTUSD:0:max:10:00");
  ASSERT_TRUE(frames_until([&] { return session()->running() && replay_control_handle(*app); }));
  EXPECT_EQ(feed::replay_status(*session()->control()).from_ns, (kDay * 86'400 + 10 * 3'600) * kSec);
}

// A paced speed of the command plays at that factor, also one the speed table does not list.
TEST_F(ReplayInWindow, APlayCommandsSpeedIsTheReplaysPace) {
  record_day(dir / "replay");
  ASSERT_NO_FATAL_FAILURE(start_practice_live());
  struct Case {
    const char* command;
    double speed;
  } cases[] = {{"replay.play:imported:TESTUSD:0:2.5", 2.5},
               {"replay.play:imported:TESTUSD:0:5", 5.0},
               {"replay.play:imported:TESTUSD:0:-2", 1.0}};
  for (const Case& c : cases) {
    run_command(*app, c.command);
    ASSERT_TRUE(frames_until([&] { return session()->running() && session()->control(); })) << c.command;
    EXPECT_EQ(feed::replay_status(*session()->control()).speed, c.speed) << c.command;
    run_command(*app, "replay.exit");
    ASSERT_TRUE(frames_until([&] { return !session()->running(); })) << c.command;
  }
}

// A day that is not there: the build fails, the user's layout and connection stay.
TEST_F(ReplayInWindow, AFailedBuildLeavesTheUserAsTheyWere) {
  record_day(dir / "replay");
  ASSERT_NO_FATAL_FAILURE(start_practice_live());
  const std::string user_layout = layout_text();
  const ConnectedEngine* engine = app->connection->live.get();
  // The listed day's data goes away before the build reads it.
  run_command(*app, "replay.open");
  ASSERT_TRUE(frames_until([&] { return app->feature_windows->replay.data.replay.list_loaded; }));
  fs::remove_all(dir / "replay" / "imported");
  auto& block = app->feature_windows->replay.data.replay;
  ASSERT_FALSE(block.entries.empty());
  ASSERT_FALSE(session()->start(block.entries, ReplayRequest{0, 0, "", 7}));
  EXPECT_EQ(block.status_text, "Loading the data...");
  EXPECT_TRUE(session()->loading());
  ASSERT_TRUE(frames_until([&] { return !session()->loading(); }));
  EXPECT_TRUE(block.status_text.starts_with("The replay could not start: ")) << block.status_text;
  EXPECT_EQ(app->toasts.back().text, block.status_text);
  EXPECT_FALSE(session()->running());
  EXPECT_EQ(app->connection->live.get(), engine);
  EXPECT_EQ(layout_text(), user_layout);
}

// A replay built but whose engine cannot start its threads: the connection is pointed
// back at the user's list (its engine stopped, its generation risen) and connects to
// it again; the window and a toast say why, and no replay runs.
TEST_F(ReplayInWindow, AReplayWhoseEngineDoesNotStartPutsTheConnectionBack) {
  record_day(dir / "replay");
  ASSERT_NO_FATAL_FAILURE(start_practice_live());
  const std::string user_layout = layout_text();
  DataConnection& c = *app->connection;
  const auto wanted = c.wanted;
  const bool live_mode = c.live_mode;
  const uint64_t generation = c.generation;
  const ConnectedEngine* engine = c.live.get();
  app->faults.replay_threads_refused = true;
  run_command(*app, "replay.play:imported:TESTUSD:0:max");
  // The play is taken up in a later frame and its build runs on a thread: wait for its answer.
  auto& block = app->feature_windows->replay.data.replay;
  ASSERT_TRUE(frames_until([&] { return block.status_text.starts_with("The replay could not start: "); }))
      << block.status_text;
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, block.status_text);
  EXPECT_FALSE(session()->running());
  EXPECT_EQ(c.wanted, wanted);
  EXPECT_EQ(c.live_mode, live_mode);
  EXPECT_GT(c.generation, generation) << "the connection connects again";
  EXPECT_EQ(layout_text(), user_layout);
  app->faults.replay_threads_refused = false;
  ASSERT_TRUE(frames_until([&] { return c.live && c.live.get() != engine; }));
  EXPECT_NE(c.live->source, SourceKind::Replay);
}

// With the tester closed a running replay has two panels along the bottom edge: the
// navigator at the very bottom and, in a panel of its own right above it, what is replayed
// with its Exit replay and Restart.
TEST_F(ReplayInWindow, TheReplaysInformationStandsInItsOwnPanelAboveTheNavigator) {
  ASSERT_NO_FATAL_FAILURE(replay_logged());
  const auto step = [&] { logged_frame(); };
  step();
  step();
  ImGuiWindow* info = drawn("##qx-replay-strip");
  ImGuiWindow* navigator = drawn("##qx-replay-panel");
  ASSERT_TRUE(info && navigator);
  EXPECT_FLOAT_EQ(info->Pos.y + info->Size.y, navigator->Pos.y);
  EXPECT_FLOAT_EQ(info->Size.x, navigator->Size.x);
  const LoggedItem* exit = test::logged_item(log, "Exit replay");
  const LoggedItem* play = test::logged_item(log, "Max");
  ASSERT_TRUE(exit && play);
  EXPECT_LT(exit->y1, navigator->Pos.y) << "Exit replay is the information's, not the navigator's";
  EXPECT_GE(play->y0, navigator->Pos.y) << "the transport is the navigator's";
  test::press_logged(log, "Exit replay", step);
  EXPECT_FALSE(session()->running());
  step();
  EXPECT_FALSE(drawn("##qx-replay-strip"));
  EXPECT_FALSE(drawn("##qx-replay-panel"));
  scripts_set_item_log(nullptr);
}

// The navigator is as tall as what it holds: on a narrow window its transport row wraps
// and the position bar under it still lies inside the panel, where a click reaches it.
TEST_F(ReplayInWindow, TheNavigatorHoldsItsWrappedRowAndPositionBar) {
  ASSERT_NO_FATAL_FAILURE(replay_logged());
  const auto step = [&] { logged_frame(); };
  for (const float width : {1280.0f, 520.0f}) {
    ImGui::GetIO().DisplaySize = ImVec2(width, 800);
    tk.size = {int(width), 800};
    for (int i = 0; i < 3; ++i) step();
    ImGuiWindow* navigator = ImGui::FindWindowByName("##qx-replay-panel");
    ASSERT_TRUE(navigator && navigator->Active) << width;
    const LoggedItem* bar = test::logged_item(log, "position bar");
    const LoggedItem* play = test::logged_item(log, "Max");
    ASSERT_TRUE(bar && play) << width;
    EXPECT_GE(play->y0, navigator->Pos.y) << width;
    EXPECT_LE(bar->y1, navigator->Pos.y + navigator->Size.y) << width << ": the position bar falls below the panel";
    EXPECT_LE(navigator->Pos.y + navigator->Size.y, 800.0f) << width;
    if (width < 1000) EXPECT_GT(navigator->Size.y, 56.0f) << "the wrapped row makes the panel taller";
  }
  scripts_set_item_log(nullptr);
}

// With the tester shown, a running replay keeps its strip, and so its Exit, right
// over the tester's panel (its transport is the tester's then); Exit ends the replay.
TEST_F(ReplayInWindow, TheTesterShownKeepsTheReplaysStripWithItsExit) {
  ASSERT_NO_FATAL_FAILURE(replay_logged());
  run_command(*app, "tester.open");
  const auto step = [&] { logged_frame(); };
  step();
  step();
  ImGuiWindow* strip = drawn("##qx-replay-strip");
  ImGuiWindow* tester = drawn("##qx-tester-panel");
  ASSERT_TRUE(strip && tester);
  EXPECT_FALSE(drawn("##qx-replay-panel")) << "the replay's transport gives way to the tester's";
  EXPECT_FLOAT_EQ(strip->Pos.y + strip->Size.y, tester->Pos.y);
  EXPECT_FLOAT_EQ(strip->Size.x, tester->Size.x);
  ASSERT_TRUE(test::logged_item(log, "Exit replay"));
  test::press_logged(log, "Exit replay", step);
  EXPECT_FALSE(session()->running());
  step();
  EXPECT_FALSE(drawn("##qx-replay-strip"));
  scripts_set_item_log(nullptr);
}

// The replay layout: the starter's panels over the one replayed instrument, the chart
// with its three lower panes and one-minute bars, the DOM at the replay's row size.
// The chart's bars are kept in the layout's object form: a chart unlinked during the
// replay still tells its tab, its Interval menu and a new alert its one-minute bars.
TEST(ReplayLayout, PanelsGetTheReplayDefaults) {
  shell::InstrumentRef imported;
  imported.venue = core::VenueCode::Imported;
  imported.symbol = *core::symbol_from_text("TESTUSD");
  shell::DockLayout l = replay_layout(imported, 5);
  ASSERT_EQ(l.instruments.size(), 1u);
  EXPECT_EQ(l.instruments[0], imported);
  std::vector<std::string> kinds;
  std::vector<uint64_t> ids;
  for (const shell::DockPanel* p : shell::layout_all_panels(l)) ids.push_back(p->id);
  for (uint64_t id : ids) {
    shell::DockPanel* p = shell::layout_find_panel_mut(l, id);
    kinds.push_back(p->kind);
    const core::JsonValue* instrument = core::json_object_get(p->settings, "instrument");
    if (instrument) EXPECT_EQ(core::json_to_string(*instrument), "1") << p->kind;
    if (p->kind == "watchlist")
      EXPECT_EQ(core::json_to_string(*core::json_object_get(p->settings, "instruments")), "[1]");
    if (p->kind == "dom") EXPECT_EQ(core::json_to_string(*core::json_object_get(p->settings, "ticks_per_row")), "5");
    if (p->kind != "chart") continue;
    EXPECT_EQ(core::json_to_string(*core::json_object_get(p->settings, "panes")),
              R"(["volume","delta_hist","cvd_line"])");
    p->link.reset();
    const std::optional<shell::BarType> bars = shell::layout_panel_bars(l, p->id);
    ASSERT_TRUE(bars.has_value());
    EXPECT_EQ(bars->kind, shell::BarKind::Time);
    EXPECT_EQ(bars->value, 60u);
  }
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"chart", "dom", "tape", "watchlist"}));
}

}  // namespace
}  // namespace qx::app
