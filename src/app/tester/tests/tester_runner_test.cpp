// The tester's UI side over a recorded day written with the store writer: a
// run without the chart on its worker thread saves its run folder and adds
// its Results row; a visual run started through the runner, played and
// finished, ends with the same run hash and saves its folder too; a cancelled
// visual run leaves nothing in the runs folder; a start without a signed card
// starts nothing; a save that fails shows in the status; the texts of the
// load refusals, the card line and the summary line.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/runs/tests/test_util.hpp"
#include "app/strategies/channel.hpp"
#include "app/tester/journal_lines.hpp"
#include "app/tester/tester_engine_handle.hpp"
#include "app/tester/tester_request.hpp"
#include "app/tester/tester_runner.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "backtest/visual_run.hpp"
#include "core/json.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/cmd/command.hpp"
#include "engine/shard/instrument.hpp"
#include "store/format.hpp"

namespace qx::app {
namespace {

namespace bt = qx::backtest;
using namespace qx::backtest::testing;
namespace fs = std::filesystem;
constexpr int64_t kRunnerDay = 20'200;

constexpr const char* kSource =
    "strategy \"Three\" with size = 1, allow = both\nkeep n = 0\nn += 1\n"
    "if n == 2 or n == 10:\n    buy()\nif n == 6:\n    sell()\nif n == 4 or n == 8 or n == 12:\n    exit()\n"
    "plot(n)\n";

// Records what the runner shows.
struct RecordingHost final : TesterHost {
  std::vector<std::string> toasts, out, err;
  int panels = 0;
  void toast(const std::string& t) override { toasts.push_back(t); }
  void print_line(const std::string& t, bool to_error) override { (to_error ? err : out).push_back(t); }
  void show_run_panels(const std::shared_ptr<TesterStarted>&) override { panels++; }
};

int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bt::TestCardForm signed_card() {
  bt::TestCardForm f;
  f.title = "Three trades";
  f.hypothesis = f.rule = f.entry = f.stop = f.target = f.exit = "x";
  f.success_text = "positive";
  f.controls_plan = "none";
  f.commission = "0.5";
  f.owner_signed = true;
  return f;
}

class TesterRunner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = new std::shared_ptr<const wasm::ScriptModule>(compile(kSource));
    ASSERT_TRUE(*module_);
  }
  static void TearDownTestSuite() { delete module_; }
  void SetUp() override {
    ASSERT_TRUE(record_day(dir_.dir / "store", kRunnerDay, generate_day(kRunnerDay, 0x2545F4914F6CDD1Dull, 4000)));
    s_.card_form = signed_card();
    s_.cards_folder = dir_.path("cards");
  }
  // A test may end while a card or run save is still being written on its own thread; the
  // next test's folder (same name in this process) must not be removed under that writer.
  void TearDown() override {
    EXPECT_TRUE(step_until([&] {
      return s_.card_reply == nullptr && s_.save_reply == nullptr && s_.plain_reply == nullptr &&
             s_.start_reply == nullptr;
    })) << "the tester's saves did not end";
  }

  TesterStartRequest request() const {
    TesterStartRequest r;
    r.run.recordings_root = dir_.path("store");
    r.run.symbol = "TESTUSD";
    r.run.venue = core::VenueCode::Synth;
    r.run.instrument = instrument();
    r.run.instrument.id = 7;  // the tester's engine gives it id 1
    r.run.days = {{store::days_to_day_number(kRunnerDay), bt::BookDepth::Level2}};
    r.run.frame = {1, 25, 0};
    r.run.range_description = "one day";
    r.run.start_ns = kRunnerDay * kDayNs;
    r.run.end_ns = (kRunnerDay + 1) * kDayNs;
    r.run.warmup_sessions = 0;
    r.run.latency_override_ns = 2'000'000;
    r.strategy.path = dir_.path("three.vantle");
    r.strategy.display_name = "three";
    r.strategy.status.state = StrategyFileState::Ready;
    r.strategy.module = *module_;
    r.strategy.source_hash = 0x1234;
    return r;
  }
  RunSaveContext save(const std::string& runs) const {
    RunSaveContext c;
    c.runs_folder = runs;
    c.runs_changed = std::make_shared<std::atomic<bool>>(false);
    return c;
  }
  // Steps the runner, as the App does every frame, until `done` holds.
  bool step_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      strategy_test_runner(s_, host_, wall_ns());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  test::TempDir dir_{"qx_app_tester_runner_"};
  TesterState s_;
  RecordingHost host_;
  static std::shared_ptr<const wasm::ScriptModule>* module_;
};
std::shared_ptr<const wasm::ScriptModule>* TesterRunner::module_ = nullptr;

// Without the chart, then visually at Max: one run hash, two saved folders,
// two Results rows and their summary lines.
TEST_F(TesterRunner, BothKindsOfRunEndWithOneRunHashAndASavedFolder) {
  tester_start(s_, host_, request(), false, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  EXPECT_EQ(s_.status_text, "Starting three on one day");
  EXPECT_EQ(s_.tester_tab, 2);
  ASSERT_TRUE(step_until([&] { return !s_.results.empty(); })) << s_.status_text;
  const RunResultRow plain = s_.results[0];
  EXPECT_EQ(s_.status_text, "");
  EXPECT_FALSE(plain.visual);
  EXPECT_EQ(plain.trades, 3u);
  EXPECT_EQ(plain.strategy_name, "three");
  EXPECT_EQ(plain.data_text, "real ticks + book (level 2)");
  EXPECT_EQ(plain.detail, "synth:TESTUSD, one day");
  EXPECT_EQ(plain.card_line, "signed | costs: commission 0.5/side, slippage 0 ticks");
  EXPECT_TRUE(s_.last_saved_folder.empty()) << "the saved folder is not part of the plain run's reply";
  const std::vector<fs::path> plain_folders = test::run_folders(dir_.dir / "runs");
  ASSERT_EQ(plain_folders.size(), 1u);
  auto run_json = core::json_parse(test::read_file(plain_folders[0] / "run.json"));
  ASSERT_TRUE(run_json.has_value());
  EXPECT_EQ(core::json_object_get(*run_json, "run_hash")->s, plain.run_fingerprint);
  ASSERT_EQ(host_.out.size(), 1u);
  EXPECT_TRUE(host_.out[0].starts_with("qx-app tester: Run without the chart: net ")) << host_.out[0];
  EXPECT_NE(host_.out[0].find("  |  3 trades  |  run fingerprint " + plain.run_fingerprint), std::string::npos);

  TesterStartRequest visual = request();
  visual.start_paused = true;
  tester_start(s_, host_, std::move(visual), true, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return s_.visual_run.has_value(); })) << s_.status_text;
  EXPECT_EQ(host_.panels, 1);
  EXPECT_EQ(s_.tester_tab, 1);
  // Queued commands run 300 ms apart, and only once the run can take them.
  s_.command_queue = {"tester.step_tick", "tester.next_fill", "tester.finish"};
  ASSERT_TRUE(step_until([&] { return s_.results.size() == 2 && s_.save_reply == nullptr; })) << s_.status_text;
  const RunResultRow& shown = s_.results[1];
  EXPECT_TRUE(shown.visual);
  EXPECT_EQ(shown.run_fingerprint, plain.run_fingerprint);
  EXPECT_EQ(shown.trades, 3u);
  EXPECT_DOUBLE_EQ(shown.net, plain.net);
  EXPECT_GT(shown.duration_ms, 0);
  EXPECT_EQ(s_.tester_tab, 2);
  EXPECT_EQ(s_.status_text, "");
  EXPECT_FALSE(s_.journal_lines.empty());
  EXPECT_EQ(s_.journal_lines.back().text, "-- run end --");
  ASSERT_EQ(test::run_folders(dir_.dir / "runs").size(), 2u);
  auto saved = core::json_parse(test::read_file(fs::path(s_.last_saved_folder) / "run.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(core::json_object_get(*saved, "mode")->s, "Visual run");
  EXPECT_EQ(core::json_object_get(*saved, "run_hash")->s, plain.run_fingerprint);

  // The strategy's card holds both runs, signed as the form says.
  ASSERT_TRUE(step_until([&] { return s_.card_reply == nullptr; }));
  ASSERT_TRUE(s_.saved_card_path.has_value()) << s_.status_text;
  EXPECT_EQ(*s_.saved_card_path, dir_.path("cards/THREE.card.json"));
  auto card = bt::card_read(*s_.saved_card_path);
  ASSERT_TRUE(card.has_value()) << card.error().text;
  EXPECT_TRUE(bt::card_is_signed(*card));
  const core::JsonValue* runs = core::json_object_get(*card, "runs");
  ASSERT_TRUE(runs && runs->is_array());
  ASSERT_EQ(runs->arr.size(), 2u);
  for (const core::JsonValue& r : runs->arr) EXPECT_EQ(core::json_object_get(r, "run_hash")->s, plain.run_fingerprint);
  tester_stop_visual_run(s_, host_);
}

// A rewind begins the journal again: the line the user picked in it is forgotten, so
// no other line of the new journal shows as picked.
TEST_F(TesterRunner, ARewindForgetsThePickedJournalLine) {
  TesterStartRequest visual = request();
  visual.start_paused = true;
  tester_start(s_, host_, std::move(visual), true, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return s_.visual_run.has_value(); })) << s_.status_text;
  s_.command_queue = {"tester.next_fill", "tester.next_fill"};
  ASSERT_TRUE(step_until([&] { return s_.command_queue.empty() && s_.journal_lines.size() > 3; })) << s_.status_text;
  const uint64_t generation = s_.journal_generation;
  s_.selected_journal_line = 2;
  s_.command_queue = {"tester.back"};
  ASSERT_TRUE(step_until([&] { return s_.journal_generation != generation; }));
  EXPECT_FALSE(s_.selected_journal_line);
  tester_stop_visual_run(s_, host_);
}

// A run without the chart whose strategy is no longer the chosen one when it ends (another
// strategy and its card were picked meanwhile) adds its entry to its own card, not to the
// card on screen.
TEST_F(TesterRunner, AFinishedRunGoesOnItsOwnCardAfterAnotherStrategyIsChosen) {
  tester_start(s_, host_, request(), false, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  // Another strategy chosen while the run works (the runner has not taken its answer yet):
  // its card is read into the form.
  s_.selected_strategy = dir_.path("other.vantle");
  s_.current_card = core::json_parse(R"({"schema":"qx.card/1","id":"OTHER","title":"Other"})").value();
  s_.card_form.title = "Other";
  ASSERT_TRUE(step_until([&] { return !s_.results.empty() && s_.card_reply == nullptr; })) << s_.status_text;
  EXPECT_FALSE(fs::exists(dir_.dir / "cards" / "OTHER.card.json")) << "the other strategy's card was written";
  auto card = bt::card_read(dir_.path("cards/THREE.card.json"));
  ASSERT_TRUE(card.has_value()) << card.error().text;
  EXPECT_EQ(bt::card_text(*card, "title"), "Three trades");
  const core::JsonValue* runs = core::json_object_get(*card, "runs");
  ASSERT_TRUE(runs && runs->is_array());
  EXPECT_EQ(runs->arr.size(), 1u);
  ASSERT_TRUE(s_.current_card);
  EXPECT_EQ(bt::card_text(*s_.current_card, "id"), "OTHER") << "the card on screen stays the chosen strategy's";
  EXPECT_EQ(s_.card_form.title, "Other");
}

// A strategy's empty log line is a line of the journal shown during the run, as it is of
// the journal the run saves.
TEST_F(TesterRunner, AnEmptyLogLineIsAJournalLine) {
  static const std::shared_ptr<const wasm::ScriptModule> quiet =
      compile("strategy \"Quiet\" with size = 1\nkeep n = 0\nn += 1\nif n == 3:\n    log(\"\")\nplot(n)\n");
  ASSERT_TRUE(quiet);
  TesterStartRequest visual = request();
  visual.strategy.module = quiet;
  visual.start_paused = true;
  tester_start(s_, host_, std::move(visual), true, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return s_.visual_run.has_value(); })) << s_.status_text;
  s_.command_queue = {"tester.finish"};
  ASSERT_TRUE(step_until([&] {
    return !s_.results.empty() && !s_.journal_lines.empty() && s_.journal_lines.back().text == "-- run end --";
  })) << s_.status_text;
  const auto empty = std::count_if(s_.journal_lines.begin(), s_.journal_lines.end(),
                                   [](const TesterJournalLine& l) { return l.text.empty(); });
  EXPECT_EQ(empty, 1);
  const auto saved = journal_saved_lines(*s_.visual_run->started->run.journal, s_.visual_run->started->instrument, 0);
  EXPECT_EQ(saved.size(), s_.journal_lines.size());
  tester_stop_visual_run(s_, host_);
}

// A visual run stopped in the middle saves nothing: no folder, no half-written one.
TEST_F(TesterRunner, ACancelledVisualRunLeavesNoFolder) {
  TesterStartRequest visual = request();
  visual.speed = 1.0;
  tester_start(s_, host_, std::move(visual), true, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return s_.visual_run.has_value(); })) << s_.status_text;
  auto board = s_.visual_run->started->run.board;
  ASSERT_TRUE(step_until([&] { return board->last_event_time.load() > kRunnerDay * kDayNs; }));
  tester_stop_visual_run(s_, host_);
  EXPECT_FALSE(s_.visual_run.has_value());
  ASSERT_TRUE(step_until([&] { return board->thread_ended.load(); }));
  EXPECT_TRUE(test::run_folders(dir_.dir / "runs").empty());
  EXPECT_FALSE(fs::exists(dir_.dir / "runs"));
  EXPECT_TRUE(s_.results.empty());
}

// The hosted panels' engine: the run's instrument and account, the playback
// control, no manual orders, and "unsupported" for the rest.
TEST_F(TesterRunner, TheRunsEngineHandleRefusesManualOrders) {
  TesterStartRequest visual = request();
  visual.start_paused = true;
  tester_start(s_, host_, std::move(visual), true, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return s_.visual_run.has_value(); })) << s_.status_text;
  auto api = tester_engine_handle(s_.visual_run->started);
  const auto instruments = api->list_instruments();
  ASSERT_EQ(instruments.size(), 1u);
  EXPECT_EQ(instruments[0].id, 1u);
  EXPECT_EQ(api->post_order_message({}, 0).error().text, "manual orders are off in the tester");
  EXPECT_EQ(api->cancel_owner_orders(1, false, 0, true).error().text, "manual orders are off in the tester");
  EXPECT_EQ(api->submit_order_message({}).error().kind, core::ApiErrorKind::EngineStopped);
  EXPECT_EQ(api->register_owner("me", 0).error().text, "unsupported");
  EXPECT_EQ(api->open_stream({}, nullptr).error().text, "unsupported");
  engine::AccountSnapshot account;
  EXPECT_TRUE(api->read_account_snapshot(account).has_value());
  EXPECT_TRUE(account.positions.empty());
  EXPECT_EQ(api->feed_shared_handle().get(), s_.visual_run->started->run.control.get());

  // Views of the run's instrument only; each closed once.
  engine::PanelDataNeed dom;
  dom.kind = engine::NeedKind::Dom;
  dom.instruments = {9};
  dom.dom.rows = 10;
  EXPECT_EQ(api->subscribe(dom).error().kind, core::ApiErrorKind::UnknownInstrument);
  dom.instruments = {1};
  auto view = api->subscribe(dom);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(api->read_engine_stats().subscriptions, 1u);
  ASSERT_TRUE(step_until([&] { return view->parts[0].fresh(); }));
  EXPECT_TRUE(api->update_subscription(view->handle, dom).has_value());
  EXPECT_TRUE(api->unsubscribe(view->handle).has_value());
  EXPECT_EQ(api->unsubscribe(view->handle).error().kind, core::ApiErrorKind::UnknownView);
  EXPECT_EQ(api->update_subscription(view->handle, dom).error().kind, core::ApiErrorKind::UnknownView);
  EXPECT_EQ(api->read_engine_stats().subscriptions, 0u);

  // Flow reads are answered by the run's engine, between its steps.
  engine::TradeGroupsRequest groups;
  groups.instrument_id = 1;
  groups.count = 5;
  EXPECT_TRUE(api->read_recent_trade_groups(groups).has_value());
  groups.instrument_id = 9;
  EXPECT_FALSE(api->read_recent_trade_groups(groups).has_value());
  engine::PostingsRequest postings;
  postings.instrument_id = 1;
  postings.wanted = 5;
  EXPECT_TRUE(api->read_flow_postings(postings).has_value());

  // Tape rows of the run's current session, copied by the run's thread.
  backtest::VisualRunControl& ctl = *s_.visual_run->started->run.control;
  for (int i = 0; i < 3; i++) {
    const int64_t before = ctl.status().time;
    ctl.step(backtest::StepUntil::Print);
    ASSERT_TRUE(step_until([&] { return ctl.status().paused && ctl.status().time > before; }));
  }
  auto session = std::make_shared<std::promise<uint64_t>>();
  backtest::TesterControl ask(backtest::TesterControlKind::Query);
  ask.query = [session](engine::ShardState* st) {
    session->set_value(st ? st->instruments[*engine::shard_slot_of(*st, 1)].flow.level.session : 0);
  };
  auto session_key = session->get_future();
  ASSERT_TRUE(ctl.send(std::move(ask)));
  const uint64_t key = session_key.get();
  engine::TapeRowsAnswer tape;
  ASSERT_TRUE(api->read_tape_rows({key, 1, 0, 100}, tape).has_value());
  EXPECT_GE(tape.rows.size(), 3u);  // a print a step at least
  EXPECT_EQ(tape.row_count, tape.rows.size());
  EXPECT_EQ(tape.next_row, tape.row_count);
  ASSERT_TRUE(api->read_tape_rows({key, 1, 1, 1}, tape).has_value());
  EXPECT_EQ(tape.rows.size(), 1u);
  EXPECT_EQ(tape.next_row, 2u);
  EXPECT_EQ(api->read_tape_rows({key + 1000, 1, 0, 10}, tape).error().kind, core::ApiErrorKind::NoData);
  EXPECT_EQ(api->read_tape_rows({key, 9, 0, 10}, tape).error().kind, core::ApiErrorKind::UnknownInstrument);
  EXPECT_TRUE(tape.rows.empty());
  // A view that is closed has no series to read.
  engine::SeriesAnswer series;
  EXPECT_EQ(api->read_series(view->handle, 0, 0, 1, series).error().kind, core::ApiErrorKind::UnknownView);
  tester_stop_visual_run(s_, host_);
}

// A chart of the run whose view carries only its newest bars reads the older bars the run
// made from the run's own engine: a window that fell behind the run's frames fills what it
// missed, every bar as the run made it, none past the run's cursor.
TEST_F(TesterRunner, TheRunsChartReadsTheBarsItsViewLeftOut) {
  TesterStartRequest visual = request();
  visual.start_paused = true;
  const bars::BarType frame = visual.run.frame;
  tester_start(s_, host_, std::move(visual), true, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return s_.visual_run.has_value(); })) << s_.status_text;
  auto api = tester_engine_handle(s_.visual_run->started);
  backtest::VisualRunControl& ctl = *s_.visual_run->started->run.control;
  engine::PanelDataNeed need;
  need.kind = engine::NeedKind::Chart;
  need.instruments = {1};
  need.chart.spec = frame;
  need.chart.bar_count = 3;
  auto view = api->subscribe(need);
  ASSERT_TRUE(view.has_value());
  // The run goes on until its series holds a dozen bars; the view keeps its newest three.
  engine::ChartSnapshot last;
  const auto newest = [&] {
    if (view->parts[0].refresh())
      if (const auto* c = std::get_if<engine::ChartSnapshot>(&view->parts[0].front().content)) last = *c;
    return last.ids.series_end_id >= last.ids.series_first_id + 12;
  };
  ASSERT_TRUE(step_until([&] {
    if (newest()) return true;
    if (ctl.status().paused) ctl.step(backtest::StepUntil::Candle);
    return false;
  }));
  ASSERT_TRUE(step_until([&] { return ctl.status().paused; }));
  while (view->parts[0].refresh()) newest();
  ASSERT_EQ(last.bars.size(), 3u);
  const int64_t first = int64_t(last.ids.series_first_id), end = int64_t(last.ids.series_end_id);

  engine::SeriesAnswer series;
  const auto read = api->read_series(view->handle, last.series_epoch, first, end, series);
  ASSERT_TRUE(read.has_value()) << core::api_error_debug(read.error());
  const auto* rows = std::get_if<std::vector<engine::SeriesBarRow>>(&series);
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(int64_t(rows->size()), end - first);
  const int64_t cursor = ctl.status().time;
  for (size_t k = 0; k < rows->size(); k++) {
    EXPECT_EQ((*rows)[k].key, first + int64_t(k));
    EXPECT_LE((*rows)[k].bar.open_time, cursor) << k;
  }
  // The newest bars read back as the view gave them.
  for (size_t k = 0; k < last.bars.size(); k++) {
    const bars::Bar& got = (*rows)[rows->size() - last.bars.size() + k].bar;
    EXPECT_EQ(got.open_time, last.bars[k].open_time) << k;
    EXPECT_EQ(got.close, last.bars[k].close) << k;
    EXPECT_EQ(got.volume, last.bars[k].volume) << k;
  }
  // A view the handle never opened has none.
  EXPECT_EQ(api->read_series(view->handle + 100, last.series_epoch, first, end, series).error().kind,
            core::ApiErrorKind::UnknownView);
  EXPECT_TRUE(api->unsubscribe(view->handle).has_value());
  tester_stop_visual_run(s_, host_);
}

// A worker that ends without its answer: the runner drops its channel and shows
// nothing, neither a status line nor a toast; a visual start's strategy is forgotten.
TEST_F(TesterRunner, AWorkerThatEndsWithoutAnAnswerIsDroppedSilently) {
  struct Case {
    const char* name;
    bool visual;
  };
  for (const Case& c : {Case{"visual start", true}, Case{"run without the chart", false}}) {
    SCOPED_TRACE(c.name);
    s_.status_text.clear();
    host_.toasts.clear();
    auto start = std::make_shared<Channel<TesterStartReply>>();
    auto plain = std::make_shared<Channel<PlainRunReply>>();
    if (c.visual)
      s_.start_reply = start;
    else
      s_.plain_reply = plain;
    strategy_test_runner(s_, host_, wall_ns());
    EXPECT_TRUE(c.visual ? bool(s_.start_reply) : bool(s_.plain_reply));  // still at work: kept
    EXPECT_TRUE(s_.status_text.empty());
    if (c.visual)
      start->close_senders();
    else
      plain->close_senders();
    s_.run_strategy.emplace("three.vantle", 7);
    strategy_test_runner(s_, host_, wall_ns());
    EXPECT_FALSE(s_.start_reply);
    EXPECT_FALSE(s_.plain_reply);
    EXPECT_EQ(s_.status_text, "");
    EXPECT_EQ(bool(s_.run_strategy), !c.visual);
    EXPECT_TRUE(host_.toasts.empty());
    EXPECT_FALSE(s_.visual_run);
    EXPECT_TRUE(s_.results.empty());
  }
  // An answer sent just before its worker ended is still taken.
  auto plain = std::make_shared<Channel<PlainRunReply>>();
  plain->send(PlainRunReply(std::string("Nothing recorded yet")));
  plain->close_senders();
  s_.plain_reply = plain;
  strategy_test_runner(s_, host_, wall_ns());
  EXPECT_FALSE(s_.plain_reply);
  EXPECT_EQ(s_.status_text, "Nothing recorded yet");
}

// The card written at a start already names the strategy by the identity its
// runs report and lists the inputs the run is made with: a start whose run
// never ends leaves a card as complete as one that did.
TEST_F(TesterRunner, TheCardOfAStartNamesTheStrategyAndItsInputs) {
  RunSaveContext c = save(dir_.path("runs"));
  InputEntry fast;
  fast.index = 0;
  fast.name = "fast";
  fast.default_value = 9;
  InputEntry slow = fast;
  slow.index = 1;
  slow.name = "slow";
  slow.default_value = 21;
  c.inputs.entries = {fast, slow};
  TesterStartRequest failing = request();
  failing.inputs = {5};
  failing.run.days.clear();  // its worker refuses it: nothing recorded
  tester_start(s_, host_, std::move(failing), false, c, "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return s_.plain_reply == nullptr && s_.card_reply == nullptr; }));
  EXPECT_TRUE(s_.status_text.starts_with("nothing recorded for ")) << s_.status_text;
  auto at_start = bt::card_read(dir_.path("cards/THREE.card.json"));
  ASSERT_TRUE(at_start.has_value()) << at_start.error().text;
  EXPECT_EQ(core::json_to_string(*core::json_object_get(*at_start, "parameters")),
            R"([{"name":"fast","value":5.0,"start":null,"step":null,"stop":null},)"
            R"({"name":"slow","value":21.0,"start":null,"step":null,"stop":null}])");
  const std::string identity = core::json_object_get(*core::json_object_get(*at_start, "strategy"), "identity_hash")->s;
  EXPECT_NE(identity, "0000000000000000");

  TesterStartRequest ok = request();
  ok.inputs = {5};
  tester_start(s_, host_, std::move(ok), false, c, "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return !s_.results.empty() && s_.card_reply == nullptr; })) << s_.status_text;
  auto after_run = bt::card_read(dir_.path("cards/THREE.card.json"));
  ASSERT_TRUE(after_run.has_value()) << after_run.error().text;
  EXPECT_EQ(core::json_object_get(*core::json_object_get(*after_run, "strategy"), "identity_hash")->s, identity);
  EXPECT_EQ(core::json_object_get(*after_run, "parameters")->arr.size(), 2u);
  EXPECT_EQ(core::json_object_get(*after_run, "runs")->arr.size(), 1u);
}

// No signed card: nothing starts and the status names what is missing.
TEST_F(TesterRunner, AStartWithoutASignedCardStartsNothing) {
  s_.card_form.owner_signed = false;
  s_.card_form.hypothesis.clear();
  tester_start(s_, host_, request(), false, save(dir_.path("runs")), "2025-04-22", "");
  EXPECT_EQ(s_.status_text,
            "No test runs without a signed card. Still missing: hypothesis, data range, owner sign-off (Card tab)");
  EXPECT_EQ(s_.plain_reply, nullptr);
  EXPECT_TRUE(host_.toasts.empty());
}

// The strategy's card is read into the form; a card file that does not read
// comes back as no card, without a word, and a later run's save refuses to write
// over it.
TEST_F(TesterRunner, ACardThatDoesNotReadIsKept) {
  s_.card_form = {};
  s_.card_edits = {{"bench:title", "ignored"}, {"rule", "typed"}};
  fs::create_directories(dir_.dir / "cards");
  test::write_file(dir_.dir / "cards/THREE.card.json",
                   R"({"schema":"qx.card/1","title":"Three","sign_off":{"owner_signed":true,"note":""}})");
  tester_load_card(s_, dir_.path("three.vantle"));
  ASSERT_TRUE(step_until([&] { return s_.card_load_reply == nullptr; }));
  EXPECT_EQ(s_.card_form.title, "Three");
  EXPECT_TRUE(s_.card_form.owner_signed);
  EXPECT_EQ(s_.card_form.rule, "typed");
  EXPECT_TRUE(s_.card_edits.empty());

  const char* unreadable[] = {"{ not json", "[1, 2]", R"({"schema":"qx.card/9","title":"Other"})"};
  for (const char* text : unreadable) {
    test::write_file(dir_.dir / "cards/THREE.card.json", text);
    s_.status_text.clear();
    s_.card_form.title = "Three";
    s_.card_form.rule = "kept?";
    tester_load_card(s_, dir_.path("three.vantle"));
    ASSERT_TRUE(step_until([&] { return s_.card_load_reply == nullptr; }));
    EXPECT_EQ(s_.status_text, "") << text << ": the read says nothing";
    EXPECT_TRUE(host_.toasts.empty()) << text;
    EXPECT_EQ(s_.card_form.title, "Three") << text << ": as with no card, the title stays";
    EXPECT_EQ(s_.card_form.rule, "") << text << ": and the rest is empty";
    EXPECT_FALSE(s_.current_card) << text;
  }
  s_.card_form = signed_card();
  tester_start(s_, host_, request(), false, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return !s_.results.empty() && !s_.card_reply; }));
  EXPECT_EQ(test::read_file(dir_.dir / "cards/THREE.card.json"), R"({"schema":"qx.card/9","title":"Other"})");
  EXPECT_TRUE(s_.status_text.starts_with("the card could not be saved: ")) << s_.status_text;
}

// A card worker the system cannot start says nothing: the runner finds its
// channel closed, drops it and keeps the form, and a start waiting for the
// card goes on.
TEST_F(TesterRunner, ACardWorkerThatCannotStartSaysNothing) {
  s_.card_form = signed_card();
  s_.status_text.clear();
  auto earlier = std::make_shared<Channel<CardLoadReply>>();
  s_.card_load_reply = earlier;
  tester_load_card(s_, dir_.path("three.vantle"), [](std::function<void()>) { return false; });
  EXPECT_EQ(s_.status_text, "");
  ASSERT_TRUE(s_.card_load_reply);
  EXPECT_NE(s_.card_load_reply, earlier);
  EXPECT_TRUE(s_.card_load_reply->finished());
  EXPECT_FALSE(earlier->send(CardLoadReply{}));  // the earlier worker's answer is discarded
  strategy_test_runner(s_, host_, wall_ns());
  EXPECT_FALSE(s_.card_load_reply);
  EXPECT_EQ(s_.status_text, "");
  EXPECT_TRUE(host_.toasts.empty());
  EXPECT_EQ(s_.card_form.title, signed_card().title);
  EXPECT_TRUE(s_.card_form.owner_signed);
}

// A runs folder that is a file: the row is added, and the status says the run was not
// saved, for a run without the chart (its row says so too) and for one watched to its
// end alike, so a lost run never passes for a kept one.
TEST_F(TesterRunner, ARunWhoseSaveFailsSaysSoWithOrWithoutTheChart) {
  test::write_file(dir_.dir / "runs", "not a folder");
  tester_start(s_, host_, request(), false, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return !s_.results.empty(); }));
  EXPECT_EQ(s_.status_text, "the run could not be saved: Not a directory");
  EXPECT_EQ(s_.results[0].note, "the run could not be saved: Not a directory");
  EXPECT_EQ(s_.results[0].trades, 3u);
  EXPECT_EQ(test::read_file(dir_.dir / "runs"), "not a folder");

  s_.status_text.clear();
  TesterStartRequest visual = request();
  visual.start_paused = true;
  tester_start(s_, host_, std::move(visual), true, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return s_.visual_run.has_value(); })) << s_.status_text;
  s_.command_queue = {"tester.finish"};
  ASSERT_TRUE(step_until([&] { return s_.results.size() == 2 && s_.save_reply == nullptr; })) << s_.status_text;
  EXPECT_EQ(s_.status_text, "the run could not be saved: Not a directory");
  EXPECT_TRUE(s_.last_saved_folder.empty());
}

// Only a visual run is the Strategies list's "running strategy", and stopping it
// (the tester window closing) forgets it, so no file reads "changed since this
// run" after the run is gone.
TEST_F(TesterRunner, OnlyAVisualRunIsTheRunningStrategyUntilItStops) {
  tester_start(s_, host_, request(), false, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  EXPECT_FALSE(s_.run_strategy);
  ASSERT_TRUE(step_until([&] { return !s_.results.empty(); })) << s_.status_text;

  tester_start(s_, host_, request(), true, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(s_.run_strategy);
  EXPECT_EQ(s_.run_strategy->second, 0x1234u);
  ASSERT_TRUE(step_until([&] { return s_.visual_run.has_value() || s_.start_reply == nullptr; })) << s_.status_text;
  ASSERT_TRUE(s_.run_strategy);
  tester_stop_visual_run(s_, host_);
  EXPECT_FALSE(s_.run_strategy);
  EXPECT_FALSE(s_.visual_run);
}

// A request the worker refuses answers with one text; a visual one also as a toast.
TEST_F(TesterRunner, RefusedRequestsAnswerWithOneText) {
  TesterStartRequest r = request();
  r.run.days = {{store::days_to_day_number(kRunnerDay), bt::BookDepth::TradesOnly}};
  tester_start(s_, host_, r, true, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(s_.run_strategy);  // the run being started, until it is refused
  EXPECT_EQ(s_.run_strategy->first, r.strategy.path);
  ASSERT_TRUE(step_until([&] { return s_.start_reply == nullptr; }));
  // A visual start that fails leaves no "last run" whose file could read as changed since it.
  EXPECT_FALSE(s_.run_strategy);
  const std::string want = std::to_string(store::days_to_day_number(kRunnerDay)) +
                           ": no DOM was recorded for this day; real-tick testing needs the recorder's live days";
  EXPECT_EQ(s_.status_text, want);
  ASSERT_EQ(host_.toasts.size(), 1u);
  EXPECT_EQ(host_.toasts[0], want);

  // A start equal to its end inside a recorded day passes the day check and fails as a configuration.
  r = request();
  r.run.start_ns = r.run.end_ns = kRunnerDay * kDayNs + kDayNs / 2;
  tester_start(s_, host_, r, true, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return s_.start_reply == nullptr; }));
  EXPECT_EQ(s_.status_text, "backtest configuration error: start must be before end");

  r = request();
  r.strategy.status.state = StrategyFileState::Problems;
  r.strategy.status.count = 3;
  tester_start(s_, host_, r, false, save(dir_.path("runs")), "2025-04-22", "2025-04-22");
  ASSERT_TRUE(step_until([&] { return s_.plain_reply == nullptr; }));
  EXPECT_EQ(s_.status_text, "three has 3 errors; fix them first");
}

// A visual run's journal is saved in its zone's local time of each line's moment.
// A start's card save and the run end's save race on their own threads: whichever
// takes its turn last must not put the start's older card over the newer one.
TEST(TesterRunnerSteps, AnOlderCardSaveNeverLandsOverANewerOne) {
  CardSaveTurns turns;
  const uint64_t at_start = turns.issue(), at_end = turns.issue();
  std::vector<uint64_t> written;
  EXPECT_TRUE(turns.write(at_end, [&] { written.push_back(at_end); }));
  EXPECT_FALSE(turns.write(at_start, [&] { written.push_back(at_start); }));
  const uint64_t next = turns.issue();
  EXPECT_TRUE(turns.write(next, [&] { written.push_back(next); }));
  EXPECT_EQ(written, (std::vector<uint64_t>{at_end, next}));
  // In the order they were issued every save is written.
  CardSaveTurns in_order;
  const uint64_t a = in_order.issue(), b = in_order.issue();
  EXPECT_TRUE(in_order.write(a, [] {}));
  EXPECT_TRUE(in_order.write(b, [] {}));
}

TEST(TesterRunnerSteps, KeyCommandsWaitForARunBeingSetUp) {
  TesterState s;
  // Nothing runs and nothing is starting: there is nothing to step.
  EXPECT_FALSE(tester_command_or_queue(s, "tester.step_tick", 0));
  EXPECT_TRUE(s.command_queue.empty());
  // A start waits for its strategy: the key commands queue in order; others do not.
  s.start_when_ready = true;
  for (const char* id : {"tester.step_tick", "tester.step_tick", "tester.next_fill", "tester.step_tick"})
    EXPECT_TRUE(tester_command_or_queue(s, id, 0)) << id;
  // Go to a time is one of them: the field asks for the keyboard once the run takes commands.
  EXPECT_TRUE(tester_command_or_queue(s, "tester.goto", 0));
  EXPECT_FALSE(s.goto_box);
  EXPECT_FALSE(tester_command_or_queue(s, "tester.play_pause_later", 0));
  // Finish is kept for the run to come even when nothing is starting.
  EXPECT_TRUE(tester_command_or_queue(s, "tester.finish", 0));
  EXPECT_EQ(s.command_queue, (std::deque<std::string>{"tester.step_tick", "tester.step_tick", "tester.next_fill",
                                                      "tester.step_tick", "tester.goto", "tester.finish"}));
  // With nothing starting it is taken at once, run or not.
  TesterState idle;
  EXPECT_TRUE(tester_command_or_queue(idle, "tester.goto", 0));
  EXPECT_TRUE(idle.goto_box);
  EXPECT_TRUE(idle.command_queue.empty());
}

TEST(TesterTexts, SavedJournalTimesInTheRunsZone) {
  using core::ZoneKind;
  const int64_t jan = int64_t(19'723) * kDayNs + (23 * 3'600 + 30 * 60) * kSec;  // 2024-01-01 23:30 UTC
  const int64_t jul = int64_t(19'905) * kDayNs + 12 * 3'600 * kSec;              // 2024-07-01 12:00 UTC
  struct Case {
    ZoneKind kind;
    int16_t minutes;
    int64_t t;
    std::string want;
  };
  for (const Case& c :
       {Case{ZoneKind::Tokyo, 0, jan, "2024-01-02 08:30:00"}, Case{ZoneKind::NewYork, 0, jan, "2024-01-01 18:30:00"},
        Case{ZoneKind::NewYork, 0, jul, "2024-07-01 08:00:00"}, Case{ZoneKind::London, 0, jul, "2024-07-01 13:00:00"},
        Case{ZoneKind::Sydney, 0, jan, "2024-01-02 10:30:00"},
        Case{ZoneKind::FixedOffset, 330, jan, "2024-01-02 05:00:00"},
        Case{ZoneKind::Utc, 0, jul, "2024-07-01 12:00:00"}}) {
    EXPECT_EQ(journal_time_text(c.t, journal_zone_offset_s(c.kind, c.minutes, c.t)), c.want) << int(c.kind);
  }
}

TEST(TesterTexts, LoadRefusalsCardLinesAndSummaryLines) {
  StrategyEntry e;
  e.display_name = "idea";
  struct Case {
    StrategyFileState state;
    uint64_t count;
    std::string refused, want;
  };
  for (const Case& c : {Case{StrategyFileState::Pending, 0, "", "idea is still compiling"},
                        Case{StrategyFileState::Ready, 0, "", "idea has no module"},
                        Case{StrategyFileState::Problems, 1, "", "idea has 1 error; fix it first"},
                        Case{StrategyFileState::NotAStrategy, 0, "", "idea: this is an indicator; put it in scripts\\"},
                        Case{StrategyFileState::Python, 0, "",
                             "Python strategies run from Python today (qx_bt); visual Python testing is P5"},
                        Case{StrategyFileState::Refused, 0, "too big", "too big"}}) {
    e.status = {c.state, c.count, c.refused};
    auto load = strategy_load_from_entry(e, {}, instrument(), {0, 60, 0});
    ASSERT_FALSE(load.has_value());
    EXPECT_EQ(load.error(), c.want);
  }

  bt::TestCardForm f = signed_card();
  EXPECT_EQ(card_line_text(f), "signed | costs: commission 0.5/side, slippage 0 ticks");
  f.no_costs = true;
  f.owner_signed = false;
  EXPECT_EQ(card_line_text(f), "not signed | NO COSTS (exploratory)");
  {
    bt::TestCardForm small = signed_card();
    small.commission = "0.0001";
    small.slippage = "1000000";
    EXPECT_EQ(card_line_text(small), "signed | costs: commission 0.0001/side, slippage 1000000 ticks");
  }
  f.slippage = "lots";
  // No costs still reads the texts: one that is not a number is named.
  EXPECT_EQ(card_line_text(f), "not signed | slippage must be a number, 0 or more");
  f.no_costs = false;
  EXPECT_EQ(card_line_text(f), "not signed | slippage must be a number, 0 or more");

  RunResultRow row;
  row.net = 12.5;
  row.trades = 1;
  row.strategy_fingerprint = 0xabc;
  row.card_line = "signed | NO COSTS (exploratory)";
  EXPECT_EQ(run_summary_line(row),
            "Run without the chart: net +12.50  |  1 trade  |  run fingerprint -  |  strategy fingerprint "
            "0000000000000abc  |  signed | NO COSTS (exploratory)");
  row.visual = true;
  row.net = -0.125;
  row.trades = 0;
  row.run_fingerprint = "00ff00ff00ff00ff";
  EXPECT_EQ(run_summary_line(row),
            "Visual run: net -0.12  |  0 trades  |  run fingerprint 00ff00ff00ff00ff  |  strategy fingerprint "
            "0000000000000abc  |  signed | NO COSTS (exploratory)");
}

// The window's choices as a start request: refusals first, then the clamps.
TEST(TesterRequest, RefusalsAndClampsOfTheWindowsChoices) {
  StrategyEntry entry;
  entry.display_name = "idea";
  entry.status.state = StrategyFileState::Problems;
  entry.status.count = 1;
  TesterRecordingChoice rec{"TESTUSD", core::VenueCode::Synth, instrument(), {{20240304, bt::BookDepth::Level2}}};
  TesterChoices c;
  c.start_text = "2024-03-04";
  c.end_text = "2024-03-04";
  c.data_folder = "/data";
  EXPECT_EQ(build_tester_run_request(c).error(), "pick a strategy from the Strategies folder");
  c.strategy = &entry;
  EXPECT_EQ(build_tester_run_request(c).error(), "idea has 1 error: see Problems");
  entry.status.count = 3;
  EXPECT_EQ(build_tester_run_request(c).error(), "idea has 3 errors: see Problems");
  entry.status.state = StrategyFileState::Ready;
  EXPECT_EQ(build_tester_run_request(c).error(), "no module");
  static const std::shared_ptr<const wasm::ScriptModule> module = compile(kSource);
  entry.module = module;
  EXPECT_EQ(build_tester_run_request(c).error(), "pick an instrument (recorded data)");
  c.recording = &rec;
  c.start_text = "tomorrow";
  EXPECT_FALSE(build_tester_run_request(c).has_value());
  c.start_text = "2024-03-04";

  struct Case {
    uint32_t candle;
    double capital, latency_ms;
    std::optional<double> speed;
    uint32_t want_candle;
    int64_t want_capital;
    std::optional<uint64_t> want_latency;
    std::optional<double> want_speed;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& k : {Case{0, 0.5, -1, 5000.0, 1, 1'000'000, std::nullopt, 1024.0},
                        Case{100'000, 5e12, nan, -0.001, 86'400, 1'000'000'000'000'000'000, std::nullopt, -0.005},
                        Case{60, 10'000, 0.25, std::nullopt, 60, 10'000'000'000, 250'000, std::nullopt},
                        Case{5, nan, 0, -2000.0, 5, 0, 0, -1000.0}}) {
    c.candle_seconds = k.candle;
    c.capital = k.capital;
    c.latency_ms = k.latency_ms;
    c.speed = k.speed;
    auto r = build_tester_run_request(c);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->run.frame.param, k.want_candle);
    EXPECT_EQ(r->run.capital, k.want_capital);
    EXPECT_EQ(r->run.latency_override_ns, k.want_latency);
    EXPECT_EQ(r->speed, k.want_speed);
  }
  auto r = build_tester_run_request(c);
  EXPECT_EQ(r->run.recordings_root, "/data/recordings");
  EXPECT_EQ(r->run.start_ns, int64_t(19'786) * kDayNs);
  EXPECT_EQ(r->run.end_ns, int64_t(19'787) * kDayNs);
  EXPECT_EQ(r->run.warmup_sessions, 1);
  c.data_folder_setting = "";
  EXPECT_EQ(build_tester_run_request(c)->run.recordings_root, "/data/recordings");
  c.data_folder_setting = "/elsewhere";
  EXPECT_EQ(build_tester_run_request(c)->run.recordings_root, "/elsewhere");

  // Where such a run is saved, the card it belongs to, and the window's own flag passed on.
  const auto shared = std::make_shared<std::atomic<bool>>(false);
  const RunSaveContext ctx =
      tester_run_save_context("/data", {}, "/cards", "/s/My first idea!.vantle", "plain", shared);
  EXPECT_EQ(ctx.runs_folder, "/data/runs");
  EXPECT_EQ(ctx.card_path, "/cards/MY_FIRST_IDEA.card.json");
  EXPECT_EQ(ctx.mode, "plain");
  EXPECT_EQ(ctx.runs_changed, shared);
  EXPECT_EQ(tester_run_save_context("/data", {}, std::nullopt, "/s/x.vantle", "plain", shared).card_path, std::nullopt);
}

// A new recordings list picks Coinbase BTC-USD, and an empty range the newest
// day with a book; a quiet day gets 5 s candles.
TEST(TesterRequest, ANewRecordingsListChoosesTheDefaultInstrumentAndDay) {
  const auto rec = [](std::string sym, uint8_t venue, std::vector<RecordedDay> days) {
    TesterRecording r;
    r.symbol = std::move(sym);
    r.venue = venue;
    r.days = std::move(days);
    return r;
  };
  std::vector<TesterRecording> list = {rec("BTC-USD", 2, {}),
                                       rec("BTC-USD", 3, {{20240101, 2, 5}, {20240102, 0, 9}, {20240103, 1, 0}})};
  NewRunSetup setup;
  tester_take_recordings(setup, list);
  EXPECT_EQ(setup.instrument, 1u);
  EXPECT_EQ(setup.from_text, "2024-01-01");
  EXPECT_EQ(setup.to_text, "2024-01-01");
  EXPECT_EQ(setup.candle_seconds, 5u);

  // A busy day keeps the candle; a range already typed is kept; a valid choice stays.
  struct Case {
    uint64_t events;
    uint32_t want_candle;
  };
  for (const Case& c : {Case{2'999'999, 5}, Case{3'000'000, 60}}) {
    NewRunSetup s2;
    tester_take_recordings(s2, {rec("ETH-USD", 2, {{20240105, 1, c.events}})});
    EXPECT_EQ(s2.instrument, 0u);
    EXPECT_EQ(s2.candle_seconds, c.want_candle);
  }
  NewRunSetup typed;
  typed.from_text = "2023-12-01";
  tester_take_recordings(typed, list);
  EXPECT_EQ(typed.from_text, "2023-12-01");
  EXPECT_EQ(typed.to_text, "");
  EXPECT_EQ(typed.candle_seconds, 60u);
  tester_take_recordings(typed, {});
  EXPECT_EQ(typed.instrument, std::nullopt);
}

// The card reply fills the form; bench edits only fill a card that does not exist.
TEST(TesterRequest, TheCardReplyFillsTheForm) {
  bt::TestCardForm current;
  current.title = "From the strategy";
  current.rule = "old";
  bt::TestCardForm f = card_form_from_reply(std::nullopt, current);
  EXPECT_EQ(f.title, "From the strategy");
  EXPECT_EQ(f.rule, "");
  card_apply_edits(f, {{"bench:title", "Bench"}, {"bench:signed", ""}, {"rule", "r"}}, false);
  EXPECT_EQ(f.title, "Bench");
  EXPECT_TRUE(f.owner_signed);
  EXPECT_EQ(f.rule, "r");

  auto card =
      core::json_parse(R"({"schema":"qx.card/1","title":"T","hypothesis":"H","exit_trail":"X","success":{"text":"S"},)"
                       R"("sign_off":{"owner_signed":true,"note":"N"},"controls":["a",1,"b"],)"
                       R"("costs":{"commission_per_side":0.25,"slippage_ticks":0,"no_costs":false}})");
  ASSERT_TRUE(card.has_value());
  f = card_form_from_reply(*card, current);
  EXPECT_EQ(f.title, "T");
  EXPECT_EQ(f.hypothesis, "H");
  EXPECT_EQ(f.exit, "X");
  EXPECT_EQ(f.success_text, "S");
  EXPECT_EQ(f.note, "N");
  EXPECT_TRUE(f.owner_signed);
  EXPECT_EQ(f.controls_plan, "a\nb");
  EXPECT_EQ(f.commission, "0.25");
  EXPECT_EQ(f.slippage, "");
  card_apply_edits(f, {{"bench:title", "Bench"}}, true);
  EXPECT_EQ(f.title, "T");
  // A sign-off given before the card was read signs the card that was read.
  f.owner_signed = false;
  card_apply_edits(f, {{std::string(kCardEditSignOff), "1"}}, true);
  EXPECT_TRUE(f.owner_signed);

  // Costs come back as the plain decimals a trader typed, never with an exponent.
  auto small = core::json_parse(R"({"costs":{"commission_per_side":0.0001,"slippage_ticks":2000000}})");
  ASSERT_TRUE(small.has_value());
  f = card_form_from_reply(*small, current);
  EXPECT_EQ(f.commission, "0.0001");
  EXPECT_EQ(f.slippage, "2000000");

  auto array = core::json_parse("[1]");
  f = card_form_from_reply(*array, current);
  EXPECT_EQ(f.title, "");
  EXPECT_FALSE(f.owner_signed);
}

// The step's first and last parts: paper hand-overs and the strategy list
// even while the tester is closed, the open-file dialog's answer, and a start
// or properties request put off until the selected strategy is ready.
TEST(TesterRunnerSteps, HandOversTheFileDialogAndDeferredRequests) {
  struct Host final : TesterHost {
    std::vector<std::string> calls;
    bool automation = false, ready = false, compiling = false, unlisted = false;
    void apply_strategy_path(TesterState&, const std::string& path, bool restart) override {
      calls.push_back("apply " + path + (restart ? " restart" : ""));
    }
    bool has_paper_automation() override { return automation; }
    void start_paper(uint32_t slot) override { calls.push_back("paper " + std::to_string(slot)); }
    void sync_strategies(TesterState&) override { calls.push_back("sync"); }
    void load_strategy_file(TesterState&, const std::string& path) override { calls.push_back("load " + path); }
    bool strategy_ready(const std::string& path) override { return ready && path == "/s/a.vantle"; }
    bool strategy_compiling(const std::string& path) override { return compiling && path == "/s/a.vantle"; }
    bool start_waits_for(const std::string& path) override { return unlisted && path == "/s/a.vantle"; }
    void start_run(TesterState&, bool visual) override { calls.push_back(visual ? "start" : "start plain"); }
    void open_properties(TesterState&) override { calls.push_back("properties"); }
  };
  Host host;
  TesterState s;
  const auto step = [&] {
    host.calls.clear();
    strategy_test_runner(s, host, 0);
    return host.calls;
  };
  using Calls = std::vector<std::string>;

  // Closed: the hand-overs and the list only; the scan's answer waits.
  s.tester_open = false;
  s.pending_strategy_path = "/s/a.vantle";
  s.paper_restart = 2;
  s.recordings_reply = std::make_shared<Channel<std::vector<TesterRecording>>>();
  s.recordings_reply->send({});
  s.start_when_ready = true;
  s.selected_strategy = "/s/a.vantle";
  s.setup.instrument = 0;
  host.ready = true;
  EXPECT_EQ(step(), (Calls{"apply /s/a.vantle restart", "sync"}));
  EXPECT_FALSE(s.pending_strategy_path);
  EXPECT_EQ(s.paper_restart, 2u);  // no paper automation yet
  EXPECT_TRUE(s.recordings_reply);
  host.automation = true;
  EXPECT_EQ(step(), (Calls{"paper 2", "sync"}));
  EXPECT_FALSE(s.paper_restart);
  EXPECT_TRUE(s.start_when_ready);

  // Open: a start waits while the Strategies list is not read, a selection by name
  // is under way, the recordings or the card are read; then it is made, also without
  // an instrument, a strategy or a compiled one (the start says what is missing).
  s.tester_open = true;
  host.ready = false;
  host.compiling = true;
  host.unlisted = true;
  EXPECT_EQ(step(), (Calls{"sync"}));
  EXPECT_FALSE(s.recordings_reply);
  host.unlisted = false;
  s.pending_select_file_name = "a.vantle";
  EXPECT_EQ(step(), (Calls{"sync"}));
  s.pending_select_file_name.reset();
  s.recordings_reply = std::make_shared<Channel<std::vector<TesterRecording>>>();
  s.card_load_reply = std::make_shared<Channel<CardLoadReply>>();
  EXPECT_EQ(step(), (Calls{"sync"}));
  EXPECT_TRUE(s.recordings_reply);
  s.recordings_reply.reset();
  EXPECT_EQ(step(), (Calls{"sync"}));
  s.card_load_reply.reset();
  s.setup.instrument.reset();
  EXPECT_EQ(step(), (Calls{"sync", "start"}));  // compiling and no instrument: refused by the start
  EXPECT_FALSE(s.start_when_ready);
  host.compiling = false;
  EXPECT_EQ(step(), (Calls{"sync"}));
  s.start_when_ready = true;
  s.selected_strategy.reset();
  EXPECT_EQ(step(), (Calls{"sync", "start"}));
  EXPECT_FALSE(s.start_when_ready);
  s.selected_strategy = "/s/a.vantle";
  s.setup.instrument = 0;
  host.ready = true;

  // Properties wait while a file is still to be selected.
  s.properties_when_ready = true;
  s.pending_select_file_name = "a.vantle";
  EXPECT_EQ(step(), (Calls{"sync"}));
  s.pending_select_file_name.reset();
  s.selected_strategy = "/s/b.vantle";
  EXPECT_EQ(step(), (Calls{"sync"}));
  s.selected_strategy = "/s/a.vantle";
  EXPECT_EQ(step(), (Calls{"sync", "properties"}));
  EXPECT_FALSE(s.properties_when_ready);

  // The open-file dialog: a chosen file is loaded, a cancel does nothing.
  s.file_reply = std::make_shared<Channel<std::optional<std::string>>>();
  EXPECT_EQ(step(), (Calls{"sync"}));
  s.file_reply->send(std::string("/home/me/x.vantle"));
  EXPECT_EQ(step(), (Calls{"sync", "load /home/me/x.vantle"}));
  EXPECT_FALSE(s.file_reply);
  s.file_reply = std::make_shared<Channel<std::optional<std::string>>>();
  s.file_reply->send(std::nullopt);
  EXPECT_EQ(step(), (Calls{"sync"}));
  EXPECT_FALSE(s.file_reply);
}

// A started visual run whose commands go into `channel`, with no run thread behind it.
std::shared_ptr<TesterStarted> started_on(std::shared_ptr<backtest::ControlChannel> channel) {
  auto started = std::make_shared<TesterStarted>();
  started->run.control = std::make_unique<backtest::VisualRunControl>(
      std::move(channel), std::make_shared<backtest::RunWaker>(), std::make_shared<backtest::VisualRunBoard>(),
      std::make_shared<const backtest::RunClock>());
  return started;
}

// A question to the run's engine waits for the run's answer, even when the run takes
// longer than a frame or two to get to it (a long step at Max): the caller gets the
// run's own answer, here the one of a run that has just ended, never a time-out.
TEST(TesterEngineHandle, AQueryWaitsForTheRunsAnswerHoweverLate) {
  auto channel = std::make_shared<backtest::ControlChannel>();
  auto started = started_on(channel);
  auto api = tester_engine_handle(started);
  auto asked = std::async(std::launch::async, [&] { return api->read_recent_trade_groups({}); });
  // The run's side: take the question once it is there, hold it well past any
  // deadline a caller might keep, then answer as a run without an engine does.
  std::optional<backtest::TesterControl> question;
  while (!question) {
    {
      std::lock_guard lock(channel->lock);
      if (!channel->queue.empty()) {
        question = std::move(channel->queue.front());
        channel->queue.pop_front();
      }
    }
    if (!question) std::this_thread::yield();
  }
  ASSERT_EQ(question->kind, backtest::TesterControlKind::Query);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // holds the answer, waits for nothing
  ASSERT_TRUE(question->view_query);
  question->view_query(nullptr, 0);
  const auto answer = asked.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, core::ApiErrorKind::EngineStopped);
}

// A run whose thread is gone takes no command: opening or changing a view then fails
// as a stopped engine does, rather than handing out a view no run will ever fill;
// closing one still forgets it.
TEST(TesterEngineHandle, ARunThatIsGoneRefusesViewsAsAStoppedEngine) {
  auto channel = std::make_shared<backtest::ControlChannel>();
  auto started = started_on(channel);
  core::Instrument in;
  in.id = 1;
  started->run.instruments = {in};
  auto api = tester_engine_handle(started);
  engine::PanelDataNeed dom;
  dom.kind = engine::NeedKind::Dom;
  dom.instruments = {1};
  dom.dom.rows = 10;
  auto view = api->subscribe(dom);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(api->read_engine_stats().subscriptions, 1u);
  {
    std::lock_guard lock(channel->lock);
    channel->receiver_gone = true;
  }
  EXPECT_EQ(api->update_subscription(view->handle, dom).error().kind, core::ApiErrorKind::EngineStopped);
  EXPECT_EQ(api->subscribe(dom).error().kind, core::ApiErrorKind::EngineStopped);
  EXPECT_EQ(api->read_engine_stats().subscriptions, 1u);
  EXPECT_TRUE(api->unsubscribe(view->handle).has_value());
  EXPECT_EQ(api->read_engine_stats().subscriptions, 0u);
}

}  // namespace
}  // namespace qx::app
