// The tester's frame side without a window: notices, the folders and settings of opening the tester, the saved runs
// list, the strategy test's answer and the demo walkthrough.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/runs/run_folder.hpp"
#include "app/runs/runs_browser.hpp"
#include "app/tester/demo_walkthrough.hpp"
#include "app/tester/run_saver.hpp"
#include "app/tester/saved_runs.hpp"
#include "app/tester/strategy_test_poll.hpp"
#include "app/tester/tester_notices.hpp"
#include "app/tester/tester_open.hpp"
#include "core/json.hpp"
#include "shell/keymap.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;
constexpr int64_t kS = 1'000'000'000;

fs::path temp_dir(const char* name) {
  fs::path d = fs::temp_directory_path() / ("qx_testerwin_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(TesterNotices, FadeExpireAndStack) {
  std::vector<TesterNotice> n = {{"old", 0, 0}, {"mid", 1, 1 * kS}, {"new", 3, 2 * kS}};
  const int64_t now = 3 * kS;
  EXPECT_FLOAT_EQ(tester_notice_opacity(tester_notice_age(n[1], 1 * kS + 2'250'000'000)), 0.5f);
  EXPECT_FLOAT_EQ(tester_notice_opacity(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(tester_notice_age(n[2], 1 * kS), 0.0f);  // a stamp in the future is age 0
  tester_notices_expire(n, now);                           // "old" is exactly 3.0 s old
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].text, "mid");
  EXPECT_EQ(tester_notice_outline_colour(0), 16);
  EXPECT_EQ(tester_notice_outline_colour(3), 14);
  EXPECT_EQ(tester_notice_fade({200, 100, 255, 255}, 0.5f), (std::array<uint8_t, 4>{100, 50, 128, 128}));
  // Three boxes, newest lowest, 4 points apart; the first bottom 215 above the screen's.
  const auto boxes = tester_notice_boxes({{100, 14}, {50, 14}, {80, 14}}, 800);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_FLOAT_EQ(boxes[0].y1, 585);
  EXPECT_FLOAT_EQ(boxes[0].y0, 563);
  EXPECT_FLOAT_EQ(boxes[0].x1, 128);
  EXPECT_FLOAT_EQ(boxes[0].text_x, 20);
  EXPECT_FLOAT_EQ(boxes[0].text_y, 567);
  EXPECT_FLOAT_EQ(boxes[1].y1, 559);
  EXPECT_FLOAT_EQ(boxes[2].y1, boxes[1].y0 - 4);
}

TEST(TesterOpen, FoldersAndKeysFromTheSettings) {
  EXPECT_EQ(runs_folder("/home/u/.ostrevo"), "/home/u/.ostrevo/runs");
  EXPECT_EQ(runs_folder(""), "runs");
  shell::SettingsStore s;
  bool from = true;
  EXPECT_EQ(tester_cards_folder(s, "/d", from), "/d/cards");
  EXPECT_FALSE(from);
  s.overrides.emplace_back("tester.cards_dir", core::JsonValue::string(""));
  EXPECT_EQ(tester_cards_folder(s, "/d", from), "/d/cards");
  s.overrides[0].value = core::JsonValue::string("/cards");
  EXPECT_EQ(tester_cards_folder(s, "/d", from), "/cards");
  EXPECT_TRUE(from);

  struct Case {
    const char* text;
    bool read;
  };
  const Case keys[] = {
      {" \n{\"version\":1,\"bindings\":{\"Space\":\"tester.play_pause\"}} \t", true},
      {"{\"version\":1,\"bindings\":{\"Space\":\"tester.play_pause\"}} x", false},
      {"{\"version\":2,\"bindings\":{}}", false},
      {"", false},
  };
  for (const Case& c : keys) {
    shell::SettingsStore k;
    k.overrides.emplace_back("tester.keys", core::JsonValue::string(c.text));
    auto got = tester_key_bindings(k);
    EXPECT_EQ(got.has_value(), c.read) << c.text;
    if (got) {
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ(got->front().action, "tester.play_pause");
    }
  }
  EXPECT_FALSE(tester_key_bindings(shell::SettingsStore{}));
}

std::string write_run(const fs::path& runs, const std::string& strategy, const std::string& stamp) {
  RunFolderData d;
  d.strategy = strategy;
  d.strategy_file = strategy + ".vantle";
  d.timestamp = stamp;
  d.source_hash_text = d.fingerprint_text = "0123456789abcdef";
  d.report.json = core::JsonValue::object();
  d.sync = false;
  auto p = run_folder_write(runs.string(), d);
  EXPECT_TRUE(p.has_value()) << (p ? "" : runs_error_text(p.error()));
  return p ? *p : "";
}

TEST(SavedRuns, ListNewestFirstAndRescanWhenItShould) {
  const fs::path runs = temp_dir("runs") / "runs";
  const std::string a = write_run(runs, "Alpha", "2026-01-02T10:00:00.000000000Z");
  const std::string b = write_run(runs, "Beta", "2026-01-03T10:00:00.000000000Z");
  fs::create_directories(runs / ".old");
  fs::copy(a, runs / ".old", fs::copy_options::recursive);
  fs::create_directories(runs / "junk");
  std::ofstream(runs / "stray.txt") << "x";
  fs::create_directory_symlink(b, runs / "link");

  RunsBrowserState s;
  EXPECT_TRUE(runs_browser_refresh(s, false, runs.string(), 10));
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.rows[0].strategy, "Beta");
  EXPECT_EQ(s.rows[1].strategy, "Alpha");
  // Drawn every frame: reused.
  EXPECT_FALSE(runs_browser_refresh(s, false, runs.string(), 11));
  // A run reports a change.
  EXPECT_TRUE(runs_browser_refresh(s, true, runs.string(), 12));
  // Closed for a while, then open again.
  EXPECT_TRUE(runs_browser_refresh(s, false, runs.string(), 20));
  // A reload asked for by an action; another folder.
  s.reload_requested = true;
  EXPECT_TRUE(runs_browser_refresh(s, false, runs.string(), 21));
  EXPECT_FALSE(s.reload_requested);
  EXPECT_TRUE(runs_browser_refresh(s, false, (runs / "missing").string(), 22));
  EXPECT_TRUE(s.rows.empty());

  // A deleted run is gone from the rows at the next reload, and so is its tick.
  set_compare_tick(s, a, true);
  set_compare_tick(s, b, true);
  fs::remove_all(a);
  EXPECT_TRUE(runs_browser_refresh(s, true, runs.string(), 23));
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.ticked, std::vector<std::string>{b});
  // An unreadable folder lists nothing.
  EXPECT_TRUE(saved_runs_scan((runs / "missing").string()).empty());
}

// A saved run records the speed it started with and whether it sent orders.
TEST(SavedRuns, TheRunRecordKeepsItsSpeedAndTrading) {
  const backtest::TesterRunRequest request;
  const TesterStrategyRecord strategy{"x", "/s/x.vantle", 1, 2};
  TesterRunChoices c;
  c.allow_trading = false;
  c.speed = 4.0;
  c.direction = 2;
  c.size = 0.5;
  const RunSettings s = tester_run_settings(request, strategy, c);
  EXPECT_EQ(speed_label(s.speed), "4x real time");
  EXPECT_FALSE(s.allow_trading);
  EXPECT_EQ(s.direction, 2);
  EXPECT_DOUBLE_EQ(s.size, 0.5);
  c.speed = -20.0;
  EXPECT_EQ(speed_label(tester_run_settings(request, strategy, c).speed), "20 prints/s");
  c.speed.reset();
  c.allow_trading = true;
  const RunSettings plain = tester_run_settings(request, strategy, c);
  EXPECT_EQ(speed_label(plain.speed), "Max");
  EXPECT_TRUE(plain.allow_trading);
}

TEST(SavedRuns, SavedSettingsTakeTheirClamps) {
  struct Case {
    const char* text;
    double size;
    uint8_t direction;
    bool trading;
    int32_t candle;
    bool skip;
  };
  // The next run starts as (1.5, short only, no trading, 60 s). With "common" every
  // common value the saved run lacks takes its default, never that earlier value;
  // without it, and for settings that do not read, those values stay.
  const Case cases[] = {
      {R"({"candle_seconds": 100000})", 1.5, 2, false, 86400, false},
      {R"({"candle_seconds": 0})", 1.5, 2, false, 60, false},
      {R"({"candle_seconds": -5})", 1.5, 2, false, 60, false},
      {R"({"candle_seconds": 300.0, "skip_quiet": true})", 1.5, 2, false, 300, true},
      {R"({"candle_seconds": 300.5})", 1.5, 2, false, 60, false},
      {R"({"common": {"direction": 2}})", 0.0, 2, true, 60, false},  // no "size": 0.0
      {R"({"common": {"direction": 9, "size": -3, "trading": false}})", 0.0, 3, false, 60, false},
      {R"({"common": {"direction": "2", "size": 4}})", 4.0, 0, true, 60, false},
      {R"({"common": {"direction": -1, "size": 0.25}})", 0.25, 0, true, 60, false},
      {R"({"common": {"direction": 1, "size": 2.5, "trading": false}, "candle_seconds": 30})", 2.5, 1, false, 30,
       false},
      {R"({"common": 5})", 0.0, 0, true, 60, false},
      {R"(  {"skip_quiet": 1}  )", 1.5, 2, false, 60, false},
      // Unreadable settings change nothing.
      {R"({"candle_seconds": 5} x)", 1.5, 2, false, 60, false},
      {R"({"common": {"direction": 1}, "candle_seconds": 5)", 1.5, 2, false, 60, false},
      {"", 1.5, 2, false, 60, false},
      {"[]", 1.5, 2, false, 60, false},
      {"7", 1.5, 2, false, 60, false},
  };
  for (const Case& c : cases) {
    NextRunInputs t;
    t.common = {1.5, 2, false};
    t.candle_seconds = 60;
    saved_settings_apply(t, c.text);
    EXPECT_DOUBLE_EQ(t.common.size, c.size) << c.text;
    EXPECT_EQ(t.common.direction, c.direction) << c.text;
    EXPECT_EQ(t.common.allow_trading, c.trading) << c.text;
    EXPECT_EQ(t.candle_seconds, uint32_t(c.candle)) << c.text;
    EXPECT_EQ(t.skip_quiet, c.skip) << c.text;
  }
}

StrategyTestResult three_trades() {
  StrategyTestResult r;
  for (int i = 0; i < 3; ++i) {
    ResultTrade t;
    t.entry_t = (10 + i * 10) * kS;
    t.exit_t = (15 + i * 10) * kS;
    t.entry_price_units = 100 + i;
    t.exit_price_units = 200 + i;
    r.trades.push_back(t);
  }
  return r;
}

TEST(StrategyTestPoll, ResultsErrorsAndASenderGoneWithoutAnswer) {
  // Three trades make six marks for the bound chart, entry then exit.
  StrategyTestState s;
  s.chart = 7;
  auto [tx, rx] = one_shot<TestOutcome>();
  s.receiver = std::move(rx);
  EXPECT_FALSE(strategy_test_poll(s));  // nothing yet
  ASSERT_TRUE(tx.send(three_trades()));
  auto done = strategy_test_poll(s);
  ASSERT_TRUE(done && done->markers);
  EXPECT_EQ(done->markers->first, 7u);
  const auto& m = done->markers->second;
  ASSERT_EQ(m.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(m[i].exit, i % 2 == 1);
  EXPECT_EQ(m[4].time, 30 * kS);
  EXPECT_DOUBLE_EQ(m[5].price, 202);
  EXPECT_FALSE(s.receiver);
  ASSERT_TRUE(s.last_result);
  EXPECT_EQ(test_trade_at_or_before(*s.last_result, 25 * kS), 1u);
  EXPECT_EQ(test_trade_at_or_before(*s.last_result, 1 * kS), 2u);  // none at or before: the last
  // Out of entry order the list is scanned from its end: the latest in the list that
  // had entered by then, not the one that entered last.
  StrategyTestResult unsorted = three_trades();
  std::swap(unsorted.trades[0], unsorted.trades[2]);  // entries 30, 20, 10 s
  EXPECT_EQ(test_trade_at_or_before(unsorted, 35 * kS), 2u);
  EXPECT_EQ(test_trade_at_or_before(unsorted, 25 * kS), 2u);
  EXPECT_EQ(test_trade_at_or_before(unsorted, 5 * kS), 2u);
  EXPECT_EQ(test_trade_at_or_before(StrategyTestResult{}, 5 * kS), std::nullopt);

  // No trades: an empty list still goes to the chart, clearing its marks.
  {
    auto [tx2, rx2] = one_shot<TestOutcome>();
    s.receiver = std::move(rx2);
    tx2.send(StrategyTestResult{});
    auto d = strategy_test_poll(s);
    ASSERT_TRUE(d && d->markers);
    EXPECT_TRUE(d->markers->second.empty());
  }
  // A thread that dies before answering.
  {
    StrategyTestState t;
    {
      auto [tx3, rx3] = one_shot<TestOutcome>();
      t.receiver = std::move(rx3);
    }
    auto d = strategy_test_poll(t);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->markers);
    EXPECT_EQ(t.last_error, std::string(kTestStoppedText));
    EXPECT_FALSE(t.last_result);
  }
  // An error text, without a chart binding.
  {
    StrategyTestState t;
    auto [tx4, rx4] = one_shot<TestOutcome>();
    t.receiver = std::move(rx4);
    tx4.send(std::string("Cancelled."));
    auto d = strategy_test_poll(t);
    ASSERT_TRUE(d);
    EXPECT_EQ(t.last_error, "Cancelled.");
  }
}

// A test thread started for real whose module is no module still answers.
TEST(StrategyTestPoll, AStartedTestAnswersWithoutTheFrameWaiting) {
  const fs::path dir = temp_dir("start");
  StrategyTestState s;
  TestRequest r;
  r.script_name = "x";
  r.recordings_folder = (dir / "recordings").string();
  r.data_folder = dir.string();
  r.symbol = "NONE";
  ASSERT_TRUE(strategy_test_start(s, r, 3));
  EXPECT_TRUE(s.window_open);
  std::optional<TestFinished> done;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(done = strategy_test_poll(s)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(done);
  ASSERT_TRUE(s.last_error);
  EXPECT_TRUE(s.last_error->starts_with("not a valid script module")) << *s.last_error;
}

// A test whose thread cannot start says so through its result channel, as any failed test does.
std::thread no_thread(std::string, std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(StrategyTestPoll, ATestThreadThatCannotStartSaysSoOnTheNextPoll) {
  StrategyTestState s;
  s.last_error = "older";
  TestRequest r;
  r.script_name = "x";
  EXPECT_FALSE(strategy_test_start(s, r, 3, {}, no_thread));
  EXPECT_TRUE(s.window_open);
  EXPECT_FALSE(s.last_error) << "cleared at the start, told by the poll";
  auto done = strategy_test_poll(s);
  ASSERT_TRUE(done);
  EXPECT_EQ(s.last_error, "could not start the test thread");
  EXPECT_FALSE(s.receiver);
  EXPECT_FALSE(done->markers);
}

// The limits of a test: the snapshot's risk limits and the UTC time of day it was
// taken, or zero limits and the default note without one.
TEST(StrategyTestLimits, TheSnapshotNoteNamesItsUtcTime) {
  backtest::BacktestRisk risk;
  risk.max_position = 7;
  risk.max_order_qty = 300'000'000;
  risk.max_daily_loss = 5'000;
  risk.lockout_minutes = 60;
  risk.qty_exp = 8;
  const struct {
    int64_t utc_ns;
    const char* note;
  } cases[] = {
      {0, "snapshot of your settings at 00:00:00 UTC"},
      {1'700'000'000'999'999'999, "snapshot of your settings at 22:13:20 UTC"},
      {86'399'000'000'000 + 86'400'000'000'000 * 20000, "snapshot of your settings at 23:59:59 UTC"},
      {-1'000'000'000, "snapshot of your settings at 23:59:59 UTC"},
      {3'723'000'000'000, "snapshot of your settings at 01:02:03 UTC"},
  };
  for (const auto& c : cases) {
    const TestLimits l = test_limits_of(risk, c.utc_ns);
    EXPECT_EQ(l.note, c.note) << c.utc_ns;
    EXPECT_EQ(l.risk.max_position, 7);
    EXPECT_EQ(l.risk.max_order_qty, 300'000'000);
    EXPECT_EQ(l.risk.max_daily_loss, 5'000);
    EXPECT_EQ(l.risk.lockout_minutes, 60u);
    EXPECT_EQ(l.risk.qty_exp, 8);
  }
  const TestLimits none = test_limits_of(std::nullopt, 3'723'000'000'000);
  EXPECT_EQ(none.note, "default limits (your settings could not be read)");
  EXPECT_EQ(none.risk.max_position, 0);
  EXPECT_EQ(none.risk.max_order_qty, 0);
  EXPECT_EQ(none.risk.max_daily_loss, 0);
  EXPECT_EQ(none.risk.lockout_minutes, 0u);
}

struct DemoHost final : StrategyDemoHost {
  std::vector<std::string> log;
  bool compiled = false, sent_equal = false, running = false;
  std::optional<uint32_t> slot;
  void set_editor_text(std::string_view name, std::string_view text) override {
    log.push_back("editor " + std::string(name) + " " + std::to_string(text.size()));
  }
  bool busy() const override { return !compiled; }
  bool last_sent_is_editor_text() const override { return sent_equal; }
  void apply_to_chart() override { log.push_back("apply"); }
  std::optional<uint32_t> strategy_slot() const override { return slot; }
  void open_automation_window() override { log.push_back("automation"); }
  void start_paper(uint32_t s) override { log.push_back("paper " + std::to_string(s)); }
  void open_test_results() override { log.push_back("results"); }
  void start_test() override {
    log.push_back("test");
    running = true;
  }
  bool test_running() const override { return running; }
  void show_latest_trade() override { log.push_back("centre"); }
};

TEST(StrategyDemo, TestAndPaperWalkThroughTheirSteps) {
  EXPECT_EQ(kDemoSource.size(), 438u);
  EXPECT_EQ(std::count(kDemoSource.begin(), kDemoSource.end(), '\n'), 13);
  StrategyDemo d;
  DemoHost h;
  strategy_demo_step(d, h);  // idle: nothing
  EXPECT_TRUE(h.log.empty());
  strategy_demo_begin(d, StrategyDemoMode::Test);
  strategy_demo_step(d, h);
  strategy_demo_step(d, h);  // still compiling
  h.compiled = h.sent_equal = true;
  strategy_demo_step(d, h);
  strategy_demo_step(d, h);  // no slot yet
  h.slot = 4;
  strategy_demo_step(d, h);
  strategy_demo_step(d, h);  // the test runs
  h.running = false;
  strategy_demo_step(d, h);
  EXPECT_EQ(d.mode, StrategyDemoMode::Idle);
  EXPECT_EQ(h.log, (std::vector<std::string>{"editor Average cross 438", "apply", "results", "test", "centre"}));

  DemoHost p;
  p.compiled = p.sent_equal = true;
  p.slot = 9;
  strategy_demo_begin(d, StrategyDemoMode::Paper);
  for (int i = 0; i < 5; ++i) strategy_demo_step(d, p);
  EXPECT_EQ(p.log, (std::vector<std::string>{"editor Average cross 438", "apply", "automation", "paper 9"}));
  EXPECT_EQ(d.mode, StrategyDemoMode::Idle);
}

}  // namespace
}  // namespace qx::app
