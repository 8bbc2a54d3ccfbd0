// Visual runs over a recorded day on their own thread: at Max and paced on a
// clock that jumps instead of sleeping, they end with the batch run's run
// hash and report; steps stop where asked, pause and play resume, a rewind
// replays the journal without a mismatch, cancel and a vanished window end
// the run, and a strategy without a restart source refuses to rewind.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "backtest/journal.hpp"
#include "backtest/session.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "backtest/visual_run.hpp"
#include "backtest/visual_views.hpp"
#include "core/json.hpp"
#include "platform/futex.hpp"
#include "store/format.hpp"
#include "strat/outputs.hpp"

namespace qx::backtest {
namespace {

using namespace qx::backtest::testing;
constexpr int64_t kVisualDay = 20'100;
const bars::BarType kTicks{1, 25, 0};  // candles of 25 trades

const std::string kBracket =
    "strategy \"Bracket\" with size = 1\nkeep n = 0\nn += 1\nif n % 5 == 1:\n"
    "    buy(stop_loss = 3 ticks, take_profit = 3 ticks)\nmark(n % 7 == 0, \"seven\")\nif n == 3:\n    log(\"third "
    "bar\")\nplot(n)\n";

// A clock whose waits move it forward at once: a paced run plays without
// sleeping, and a paused run still answers a command within a millisecond.
struct JumpClock {
  std::atomic<int64_t> t{0};
  static int64_t now(void* c) { return static_cast<JumpClock*>(c)->t.load(); }
  static void park(void* c, RunWaker& w, int64_t ns) {
    platform::futex_wait(&w.notified, 0, 1'000'000);
    static_cast<JumpClock*>(c)->t.fetch_add(ns);
  }
  static void sleep(void* c, int64_t ns) { static_cast<JumpClock*>(c)->t.fetch_add(ns); }
  ClockSource source() { return {now, park, sleep, this}; }
};

// A clock that stands still: a paced run that played its first event waits
// for the next one until a command wakes it.
struct HoldClock {
  static int64_t now(void*) { return 1'000'000'000; }
  static void park(void*, RunWaker& w, int64_t) { platform::futex_wait(&w.notified, 0, 1'000'000); }
  static void sleep(void*, int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
  ClockSource source() { return {now, park, sleep, this}; }
};

// A clock each read of which is 1 ms later, as a busy machine's between two looks: a
// chart series built from the tapes takes more than one slice of its 1.5 ms budget.
struct CrawlClock {
  std::atomic<int64_t> t{0};
  static int64_t now(void* c) { return static_cast<CrawlClock*>(c)->t.fetch_add(1'000'000) + 1'000'000; }
  static void park(void* c, RunWaker& w, int64_t ns) {
    platform::futex_wait(&w.notified, 0, 1'000'000);
    static_cast<CrawlClock*>(c)->t.fetch_add(ns);
  }
  static void sleep(void* c, int64_t ns) { static_cast<CrawlClock*>(c)->t.fetch_add(ns); }
  ClockSource source() { return {now, park, sleep, this}; }
};

// Waits for the board to show what `pred` asks, with a generous deadline.
bool wait_for(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every record of a journal, in order.
std::vector<JournalRecord> all_records(const JournalStore& j) {
  std::vector<JournalRecord> out;
  for (uint64_t i = 0; i < j.record_count.load(); i++) {
    const auto r = journal_read_record(j, i);
    EXPECT_TRUE(r.has_value()) << i;
    if (r) out.push_back(*r);
  }
  return out;
}

VisualStatus status(const VisualRunHandle& h) {
  return backtest_status_snapshot(h.board->status);
}

// Waits until the run handled every command sent so far and is paused.
bool paused_after_commands(const VisualRunHandle& h) {
  const uint64_t sent = h.control->status().commands_sent;
  return wait_for(
      [&] { return h.control->status().commands_handled >= sent && status(h).kind == VisualStatusKind::Paused; });
}

std::string report_without_perf(core::JsonValue v) {
  std::erase_if(v.obj, [](const core::JsonMember& m) { return m.key == "perf"; });
  return core::json_to_string(v);
}

class VisualRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("qx_bt_visual_" + std::to_string(::getpid())));
    std::filesystem::remove_all(*dir_);
    ASSERT_TRUE(record_day(*dir_ / "store", kVisualDay, generate_day(kVisualDay, 0x9E3779B97F4A7C15ull, 3000)));
    module_ = new std::shared_ptr<const wasm::ScriptModule>(compile(kBracket));
    ASSERT_TRUE(*module_);
    const BacktestConfig c = config(*dir_ / "store", kVisualDay, 1);
    auto s = backtest_run_batch(c, "qx-bt-feed-0");
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(backtest_start_strategy(**s, make_instance(*module_), kTicks).has_value());
    auto r = backtest_pump_events(**s, nullptr, nullptr);
    ASSERT_TRUE(r.has_value());
    batch_ = new RunResult(std::move(*r));
  }
  static void TearDownTestSuite() {
    delete batch_;
    delete module_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  static RestartFactory restart() {
    return [](const std::vector<core::Instrument>&) -> std::expected<strat::StrategyInstance, BacktestError> {
      return make_instance(*module_);
    };
  }
  std::expected<VisualRunHandle, BacktestError> open(VisualRunOptions o, bool can_restart = true) {
    if (!o.clock.now_ns) o.clock = clock_.source();
    auto h = visual_run_open(config(*dir_ / "store", kVisualDay, 1), kTicks, o, make_instance(*module_),
                             can_restart ? restart() : RestartFactory{});
    if (h) boards_.push_back(h->board);
    return h;
  }
  // A run of another strategy without a restart, started paused or not.
  std::expected<VisualRunHandle, BacktestError> open_script(const std::shared_ptr<const wasm::ScriptModule>& m,
                                                            const bars::BarType& frame, bool paused) {
    VisualRunOptions o;
    o.clock = clock_.source();
    o.start_paused = paused;
    auto h = visual_run_open(config(*dir_ / "store", kVisualDay, 1), frame, o, make_instance(m), {});
    if (h) boards_.push_back(h->board);
    return h;
  }
  // A run of another strategy on candles of 25 trades, played to its end; none when it
  // does not compile, open or end.
  std::optional<VisualRunHandle> played(const std::shared_ptr<const wasm::ScriptModule>& m) {
    if (!m) return std::nullopt;
    auto h = open_script(m, kTicks, false);
    EXPECT_TRUE(h.has_value()) << (h ? std::string() : backtest_error_text(h.error()));
    if (!h || !wait_for([&] { return status(*h).kind == VisualStatusKind::AtEnd; })) return std::nullopt;
    return std::move(*h);
  }
  // The runs' threads read this test's clock: each must have let go of its
  // run (its handle dropped) before the clock goes.
  void TearDown() override {
    for (const auto& b : boards_) EXPECT_TRUE(wait_for([&] { return b->thread_ended.load(); }));
  }
  // Finishes the run and checks its result against the batch run's.
  void expect_batch_result(VisualRunHandle& h) {
    auto slot = backtest_request_result(*h.control);
    ASSERT_TRUE(wait_for([&] { return result_slot_read(*slot).index() != 0; }));
    auto v = result_slot_read(*slot);
    ASSERT_EQ(v.index(), 1u) << std::get<std::string>(v);
    const RunResult& r = *std::get<1>(v);
    EXPECT_EQ(r.run_hash, batch_->run_hash);
    EXPECT_EQ(report_without_perf(r.report), report_without_perf(batch_->report));
    EXPECT_EQ(r.tables.trades, batch_->tables.trades);
    EXPECT_TRUE(wait_for([&] { return status(h).kind == VisualStatusKind::AtEnd; }));
  }

  JumpClock clock_;
  HoldClock hold_;
  CrawlClock crawl_;
  std::vector<std::shared_ptr<VisualRunBoard>> boards_;
  static std::filesystem::path* dir_;
  static std::shared_ptr<const wasm::ScriptModule>* module_;
  static RunResult* batch_;
};
std::filesystem::path* VisualRun::dir_ = nullptr;
std::shared_ptr<const wasm::ScriptModule>* VisualRun::module_ = nullptr;
RunResult* VisualRun::batch_ = nullptr;

// Max, a multiple of market time (with quiet stretches shortened) and a rate
// of prints per second all end with the batch run's result.
TEST_F(VisualRun, EveryPaceEndsWithTheBatchRunsResult) {
  struct Case {
    std::optional<double> speed;
    bool skip_quiet;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{64.0, true}, Case{1024.0, false}, Case{-1000.0, false}}) {
    SCOPED_TRACE(c.speed ? std::to_string(*c.speed) : "Max");
    VisualRunOptions o;
    o.speed = c.speed;
    o.skip_quiet = c.skip_quiet;
    o.collect_timing = true;
    auto h = open(o);
    ASSERT_TRUE(h.has_value()) << backtest_error_text(h.error());
    ASSERT_EQ(h->instruments.size(), 1u);
    ASSERT_TRUE(wait_for([&] { return status(*h).kind == VisualStatusKind::AtEnd; }));
    EXPECT_TRUE(h->board->ended.load());
    EXPECT_EQ(h->control->status().speed.has_value(), c.speed.has_value());
    expect_batch_result(*h);
    // The journal closes with the run's end, as a batch run's does, and holds the strategy's log line.
    const JournalStore& j = *h->journal;
    bool logged = false;
    for (uint64_t i = 0; i < j.record_count.load(); i++) {
      const auto r = journal_read_record(j, i);
      logged = logged || (r && r->kind == 14 && journal_read_text(j, r->text_id) == "third bar");
    }
    EXPECT_TRUE(logged);
    const auto last = journal_read_record(j, j.record_count.load() - 1);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(journal_read_text(j, last->text_id), "run end");
  }
}

// A run that reaches the end of its data with nobody waiting goes to the end
// without a report: the report is made when the result is first asked for, so
// its wall time runs up to that request.
TEST_F(VisualRun, TheReportIsMadeWhenTheResultIsAskedFor) {
  using std::chrono::steady_clock;
  const auto before_open = steady_clock::now();
  auto h = open(VisualRunOptions{});
  const auto opened = steady_clock::now();
  ASSERT_TRUE(h.has_value()) << backtest_error_text(h.error());
  ASSERT_TRUE(wait_for([&] { return status(*h).kind == VisualStatusKind::AtEnd; }));
  // A gap longer than anything the opening could hide: a report made at the
  // end of the data would miss it.
  const auto gap = 2 * (opened - before_open) + std::chrono::milliseconds(5);
  const auto at_end = steady_clock::now();
  ASSERT_TRUE(wait_for([&] { return steady_clock::now() - at_end >= gap; }));
  const auto asked = steady_clock::now();
  auto slot = backtest_request_result(*h->control);
  ASSERT_TRUE(wait_for([&] { return result_slot_read(*slot).index() != 0; }));
  auto v = result_slot_read(*slot);
  ASSERT_EQ(v.index(), 1u) << std::get<std::string>(v);
  const RunResult& r = *std::get<1>(v);
  const core::JsonValue* wall = core::json_get_path(r.report, "perf.wall_ms");
  ASSERT_NE(wall, nullptr);
  const int64_t least = std::chrono::duration_cast<std::chrono::milliseconds>(asked - opened).count();
  EXPECT_GE(wall->i, least);
  EXPECT_EQ(report_without_perf(r.report), report_without_perf(batch_->report));
  EXPECT_EQ(r.run_hash, batch_->run_hash);
  const JournalStore& j = *h->journal;
  const auto last = journal_read_record(j, j.record_count.load() - 1);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(journal_read_text(j, last->text_id), "run end");
}

// A run that starts paused waits at its start; steps stop at a print, at a
// fill and at a time; play and pause switch; a finish plays out the rest.
TEST_F(VisualRun, StepsPauseAndPlayThenFinishWithTheSameResult) {
  VisualRunOptions o;
  o.speed = 1.0;
  o.start_paused = true;
  auto h = open(o);
  ASSERT_TRUE(h.has_value()) << backtest_error_text(h.error());
  VisualRunControl& ctl = *h->control;
  ASSERT_TRUE(wait_for([&] { return status(*h).kind == VisualStatusKind::Paused; }));
  const int64_t start = ctl.status().time;
  EXPECT_EQ(start, kVisualDay * kDayNs);  // nothing applied yet

  const auto settle = [&] { return paused_after_commands(*h); };
  ctl.step(StepUntil::Print);
  ASSERT_TRUE(settle());
  const int64_t after_print = ctl.status().time;
  EXPECT_GT(after_print, start);

  ctl.step(StepUntil::Fill);
  ASSERT_TRUE(settle());
  const int64_t after_fill = ctl.status().time;
  EXPECT_GT(after_fill, after_print);
  {
    // A fill shows in the account (with the frame the pause publishes).
    engine::AccountSnapshot account;
    EXPECT_TRUE(wait_for([&] { return h->board->account.read(account) && !account.positions.empty(); }));
  }

  const int64_t until = after_fill + 20 * kSec;
  ctl.step(StepUntil::ReachTime, until);
  ASSERT_TRUE(settle());
  // It stops before the batch whose first event reaches the time; events lie at most 0.2 s apart.
  EXPECT_GT(ctl.status().time, until - kSec);
  EXPECT_LT(ctl.status().time, until + kSec);

  ctl.step(StepUntil::Candle);
  ASSERT_TRUE(settle());

  // The next signal: the strategy's mark is the journal's last record.
  ctl.step(StepUntil::Signal);
  ASSERT_TRUE(settle());
  const JournalStore& j = *h->journal;
  const auto mark = journal_read_record(j, j.record_count.load() - 1);
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(mark->kind, 1);
  EXPECT_EQ(journal_read_text(j, mark->text_id), "seven");

  ctl.resume();
  ASSERT_TRUE(wait_for([&] { return !h->board->idle.load() || h->board->ended.load(); }));
  ctl.pause();
  ASSERT_TRUE(wait_for([&] { return h->board->idle.load(); }));
  ctl.set_speed(false, 0);
  expect_batch_result(*h);
}

// Seeking back replays the run from its start: the journal it writes again
// (the strategy's marks and log lines among its orders and fills) matches
// what it wrote the first time, and the result is the batch run's.
TEST_F(VisualRun, ARewindReplaysWithoutAMismatch) {
  VisualRunOptions o;
  o.start_paused = true;
  auto h = open(o);
  ASSERT_TRUE(h.has_value()) << backtest_error_text(h.error());
  VisualRunControl& ctl = *h->control;
  ASSERT_TRUE(wait_for([&] { return status(*h).kind == VisualStatusKind::Paused; }));
  // The day's data runs from 09:00 for about five minutes.
  const int64_t mid = kVisualDay * kDayNs + 9 * 3'600 * kSec + 150 * kSec;
  ctl.seek(mid);
  ASSERT_TRUE(wait_for([&] { return ctl.status().time >= mid - 10 * kSec && h->board->idle.load(); }));
  const auto journal_copy = [&] {
    std::vector<JournalRecord> out;
    for (uint64_t i = 0; i < h->journal->record_count.load(); i++)
      if (auto r = journal_read_record(*h->journal, i)) out.push_back(*r);
    return out;
  };
  const std::vector<JournalRecord> first = journal_copy();
  const uint64_t written = first.size();
  const uint64_t generation = h->journal->generation.load();
  ASSERT_GT(std::count_if(first.begin(), first.end(), [](const JournalRecord& r) { return r.kind == 1; }), 2);
  // In time order, marks too, so the rewind below keeps exactly the records before its time.
  for (size_t i = 1; i < first.size(); i++)
    ASSERT_LE(first[i - 1].time_ns, first[i].time_ns) << "record " << i << " kind " << int(first[i].kind);
  const int64_t back_to = ctl.status().time - 100 * kSec;
  const uint64_t before_back =
      uint64_t(std::count_if(first.begin(), first.end(), [&](const JournalRecord& r) { return r.time_ns < back_to; }));

  TesterControl back{TesterControlKind::Back};
  back.time = 100 * kSec;
  ctl.send(back);
  ASSERT_TRUE(wait_for(
      [&] { return h->journal->generation.load() != generation && status(*h).kind == VisualStatusKind::Paused; }));
  EXPECT_LT(ctl.status().time, mid - 90 * kSec);
  EXPECT_LT(h->journal->record_count.load(), written);
  EXPECT_GE(h->journal->record_count.load(), before_back);
  ctl.seek(mid);
  ASSERT_TRUE(wait_for([&] { return ctl.status().time >= mid - 10 * kSec && h->board->idle.load(); }));
  EXPECT_EQ(h->board->journal_mismatches.load(), 0u);
  // Records past the kept ones were written anew: they too are as before.
  const std::vector<JournalRecord> again = journal_copy();
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < first.size(); i++)
    EXPECT_EQ(std::memcmp(&again[i], &first[i], sizeof(JournalRecord)), 0)
        << "record " << i << " kind " << int(first[i].kind) << " at " << first[i].time_ns << " now kind "
        << int(again[i].kind) << " at " << again[i].time_ns;
  expect_batch_result(*h);
}

// On a renko chart a candle step stops at the next brick: the strategy,
// which logs a line at every bar, has seen at least one more bar each time.
TEST_F(VisualRun, ACandleStepOnARenkoChartStopsAtTheNextBrick) {
  static const auto bricks = compile("strategy \"Bricks\" with size = 1\nlog(\"brick\")\nplot(close)\n");
  ASSERT_TRUE(bricks);
  auto h = open_script(bricks, bars::BarType{5, 4, 0}, true);
  ASSERT_TRUE(h.has_value()) << backtest_error_text(h.error());
  ASSERT_TRUE(wait_for([&] { return status(*h).kind == VisualStatusKind::Paused; }));
  const JournalStore& j = *h->journal;
  const auto lines = [&] {
    int n = 0;
    for (uint64_t i = 0; i < j.record_count.load(); i++)
      if (const auto r = journal_read_record(j, i); r && r->kind == 14 && journal_read_text(j, r->text_id) == "brick")
        n++;
    return n;
  };
  // Past the first brick, then brick by brick.
  h->control->step(StepUntil::Candle);
  ASSERT_TRUE(paused_after_commands(*h));
  for (int step = 0; step < 4; step++) {
    const int before = lines();
    const int64_t at = h->control->status().time;
    h->control->step(StepUntil::Candle);
    ASSERT_TRUE(paused_after_commands(*h));
    EXPECT_GT(lines(), before) << "step " << step;
    EXPECT_GT(h->control->status().time, at);
  }
}

// A step that starts a new candle writes an equity point whether or not
// something filled: a strategy that never trades still has its flat equity
// journaled candle by candle.
TEST_F(VisualRun, EveryNewCandleWritesAnEquityPoint) {
  static const auto quiet = compile("strategy \"Quiet\" with size = 1\nplot(close)\n");
  ASSERT_TRUE(quiet);
  auto h = open_script(quiet, kTicks, true);
  ASSERT_TRUE(h.has_value()) << backtest_error_text(h.error());
  ASSERT_TRUE(wait_for([&] { return status(*h).kind == VisualStatusKind::Paused; }));
  const JournalStore& j = *h->journal;
  const auto points = [&] {
    std::vector<JournalRecord> out;
    for (uint64_t i = 0; i < j.record_count.load(); i++)
      if (const auto r = journal_read_record(j, i); r && r->kind == 13) out.push_back(*r);
    return out;
  };
  // Each candle step ends at the step that opened the next candle: one point more each time.
  for (size_t step = 1; step <= 5; step++) {
    h->control->step(StepUntil::Candle);
    ASSERT_TRUE(paused_after_commands(*h));
    const auto p = points();
    ASSERT_EQ(p.size(), step);
    EXPECT_EQ(p.back().price, config(*dir_ / "store", kVisualDay, 1).capital) << step;
    if (step > 1) EXPECT_GE(p.back().time_ns, p[step - 2].time_ns);
  }
}

// A step journals its orders and fills before the positions they made and the
// trades they closed, every record at the run clock (the step's last event
// time), which never moves back.
TEST_F(VisualRun, AStepJournalsItsOrdersBeforeItsPositionsAtTheRunClock) {
  auto h = open_script(*module_, kTicks, true);
  ASSERT_TRUE(h.has_value()) << backtest_error_text(h.error());
  ASSERT_TRUE(wait_for([&] { return status(*h).kind == VisualStatusKind::Paused; }));
  const JournalStore& j = *h->journal;
  const auto is_order = [](uint8_t k) { return k >= 2 && k <= 9; };
  const auto is_position = [](uint8_t k) { return k >= 10 && k <= 12; };
  uint64_t seen = 0;
  int64_t last_time = INT64_MIN;
  size_t orders = 0, positions = 0;
  for (int step = 0; step < 6; step++) {
    SCOPED_TRACE(step);
    h->control->step(StepUntil::OrderEvent);
    ASSERT_TRUE(paused_after_commands(*h));
    const int64_t clock = h->board->last_event_time.load();
    std::optional<JournalRecord> before;
    for (const uint64_t n = j.record_count.load(); seen < n; seen++) {
      const auto r = journal_read_record(j, seen);
      ASSERT_TRUE(r.has_value());
      EXPECT_GE(r->time_ns, last_time);
      last_time = r->time_ns;
      // The step that stopped on an order event wrote its orders last, at its clock.
      if (is_order(r->kind)) EXPECT_EQ(r->time_ns, clock) << int(r->kind);
      if (before && before->time_ns == r->time_ns)
        EXPECT_FALSE(is_position(before->kind) && is_order(r->kind)) << int(before->kind) << " then " << int(r->kind);
      orders += is_order(r->kind);
      positions += r->kind == 10;
      before = r;
    }
  }
  EXPECT_GT(orders, 6u);
  EXPECT_GT(positions, 2u);
}

// A line the strategy logs on every bar is journaled once for each bar, also
// when it repeats the line before it.
TEST_F(VisualRun, ARepeatedLogLineIsJournaledEachTime) {
  const auto h = played(compile("strategy \"Repeat\" with size = 1\nmark(true, \"bar\")\nlog(\"same\")\nplot(1)\n"));
  ASSERT_TRUE(h);
  const JournalStore& j = *h->journal;
  int marks = 0, lines = 0;
  for (const JournalRecord& r : all_records(j)) {
    marks += r.kind == 1;
    lines += r.kind == 14 && journal_read_text(j, r.text_id) == "same";
  }
  EXPECT_GT(marks, 10);
  EXPECT_EQ(lines, marks);
}

// Past the strategy's cap of kept log lines the repeated line still reaches the journal
// each time it is logged: the lines seen are counted, not found again by their text.
TEST_F(VisualRun, ARepeatedLogLineIsJournaledPastTheLogsCap) {
  std::string source = "strategy \"Repeat\" with size = 1\nmark(true, \"bar\")\n";
  constexpr size_t kPerBar = 60;  // under the strategy's 100 lines a second
  for (size_t i = 0; i < kPerBar; i++) source += "log(\"same\")\n";
  const auto h = played(compile(source + "plot(1)\n"));
  ASSERT_TRUE(h);
  const JournalStore& j = *h->journal;
  size_t marks = 0, lines = 0;
  for (const JournalRecord& r : all_records(j)) {
    marks += r.kind == 1;
    lines += r.kind == 14 && journal_read_text(j, r.text_id) == "same";
  }
  ASSERT_GT(marks * kPerBar, 2 * strat::kLogLines) << "the log passes its cap";
  EXPECT_EQ(lines, marks * kPerBar);
}

// A dash the strategy marks reaches the journal as a labelled price line in its
// colour; another shape is a signal whose colour stays with the chart. Both carry
// their size, one write each.
TEST_F(VisualRun, ADashMarkIsJournaledAsALabelInItsColour) {
  const auto h = played(compile(
      "strategy \"Dash\" with size = 1\nmark(true, \"level\", shape = dash, color = orange)\n"
      "mark(true, \"dot\", shape = circle, color = orange)\nplot(1)\n"));
  ASSERT_TRUE(h);
  const JournalStore& j = *h->journal;
  int levels = 0, dots = 0;
  for (const JournalRecord& r : all_records(j)) {
    if (r.kind != 1 || (r.flags & 2)) continue;
    const std::string text(journal_read_text(j, r.text_id).value_or(""));
    if (text == "level") {
      ++levels;
      EXPECT_EQ(r.role, 10) << r.seq;
      EXPECT_EQ(r.aux, 0xff008cfb) << r.seq;  // orange
      EXPECT_EQ(r.qty, 1) << r.seq;
    } else if (text == "dot") {
      ++dots;
      EXPECT_EQ(r.role, 0) << r.seq;
      EXPECT_EQ(r.aux, 0) << r.seq;
      EXPECT_EQ(r.qty, 1) << r.seq;
    }
  }
  EXPECT_GT(levels, 10);
  EXPECT_EQ(dots, levels);
}

// A chart of another candle than the run's own gets its series built from the
// run's tapes and shows bars after a step (it never waits for a build that nobody runs),
// also when the build takes more than one slice while the run stands paused.
TEST_F(VisualRun, AChartOfAnotherCandleShowsItsBars) {
  VisualRunOptions o;
  o.start_paused = true;
  o.clock = crawl_.source();
  auto h = open(o);
  ASSERT_TRUE(h.has_value());
  VisualRunControl& ctl = *h->control;
  ASSERT_TRUE(paused_after_commands(*h));
  ctl.step(StepUntil::Fill);
  ASSERT_TRUE(paused_after_commands(*h));
  engine::PanelDataNeed chart;
  chart.kind = engine::NeedKind::Chart;
  chart.instruments = {1};
  chart.chart.spec = bars::BarType{0, 7, 0};  // 7 s candles: no run frame uses them
  chart.chart.bar_count = 200;
  auto view = visual_run_open_view(ctl, 7, chart, std::make_shared<spsc::WakeSignal>());
  ASSERT_TRUE(view.has_value());
  engine::ViewReader& reader = view->parts[0];
  size_t bars = 0;
  ASSERT_TRUE(wait_for([&] {
    if (!reader.fresh()) return false;
    const auto* c = std::get_if<engine::ChartSnapshot>(&reader.triple_read_latest().content);
    bars = c ? c->bars.size() : 0;
    return bars > 0;
  }));
  EXPECT_GT(bars, 0u);
}

// A view opened on a paused run shows at once under the window's number, follows
// each step, and keeps its reader across a rewind that brings a new engine.
TEST_F(VisualRun, AViewFollowsStepsAndRewinds) {
  VisualRunOptions o;
  o.start_paused = true;
  auto h = open(o);
  ASSERT_TRUE(h.has_value());
  VisualRunControl& ctl = *h->control;
  ASSERT_TRUE(paused_after_commands(*h));
  engine::PanelDataNeed dom;
  dom.kind = engine::NeedKind::Dom;
  dom.instruments = {1};
  dom.dom.rows = 10;
  auto view = visual_run_open_view(ctl, 42, dom, std::make_shared<spsc::WakeSignal>());
  ASSERT_TRUE(view.has_value());
  ASSERT_EQ(view->parts.size(), 1u);
  engine::ViewReader& reader = view->parts[0];
  const auto next_snapshot = [&]() -> const engine::DomSnapshot* {
    if (!wait_for([&] { return reader.fresh(); })) return nullptr;
    return std::get_if<engine::DomSnapshot>(&reader.triple_read_latest().content);
  };
  const engine::DomSnapshot* first = next_snapshot();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->header.view_id, 42u);
  // A seek to where the run stands applies nothing, yet its phase changes
  // bring a fresh snapshot.
  ctl.seek(ctl.status().time);
  ASSERT_TRUE(paused_after_commands(*h));
  ASSERT_NE(next_snapshot(), nullptr);

  ctl.step(StepUntil::Fill);
  ASSERT_TRUE(paused_after_commands(*h));
  const engine::DomSnapshot* stepped = next_snapshot();
  ASSERT_NE(stepped, nullptr);
  const int64_t at_fill = stepped->header.newest_recv_ns;
  EXPECT_GT(at_fill, 0);

  ctl.seek(kVisualDay * kDayNs);  // back to the start: a new engine
  ASSERT_TRUE(
      wait_for([&] { return h->journal->generation.load() > 0 && status(*h).kind == VisualStatusKind::Paused; }));
  ctl.step(StepUntil::Print);
  ASSERT_TRUE(paused_after_commands(*h));
  const engine::DomSnapshot* again = next_snapshot();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->header.view_id, 42u);
  EXPECT_LT(again->header.newest_recv_ns, at_fill);
  EXPECT_TRUE(visual_run_close_view(ctl, 42));
  expect_batch_result(*h);
}

// The run's chart views carry the pace of market time while the run plays at
// a multiple of it, so a chart moves its clock on between events; paused (and
// at Max) their clock is held still, which readers tell from a live view's
// real time.
TEST_F(VisualRun, ViewsCarryTheReplayRateOfThePlayback) {
  VisualRunOptions o;
  o.speed = 2.0;
  o.start_paused = true;
  o.clock = hold_.source();
  auto h = visual_run_open(config(*dir_ / "store", kVisualDay, 1), kTicks, o, make_instance(*module_), restart());
  ASSERT_TRUE(h.has_value()) << backtest_error_text(h.error());
  boards_.push_back(h->board);
  VisualRunControl& ctl = *h->control;
  ASSERT_TRUE(paused_after_commands(*h));
  engine::PanelDataNeed dom;
  dom.kind = engine::NeedKind::Dom;
  dom.instruments = {1};
  dom.dom.rows = 10;
  auto view = visual_run_open_view(ctl, 7, dom, std::make_shared<spsc::WakeSignal>());
  ASSERT_TRUE(view.has_value());
  engine::ViewReader& reader = view->parts[0];
  uint32_t rate = UINT32_MAX;
  const auto shows_rate = [&](uint32_t want) {
    return wait_for([&] {
      if (reader.fresh())
        if (const auto* d = std::get_if<engine::DomSnapshot>(&reader.triple_read_latest().content))
          rate = engine::header_clock_rate(d->header);
      return rate == want;
    });
  };
  EXPECT_TRUE(shows_rate(0)) << rate;
  ctl.resume();
  EXPECT_TRUE(shows_rate(2000)) << rate;
  ctl.pause();
  ASSERT_TRUE(paused_after_commands(*h));
  EXPECT_TRUE(shows_rate(0)) << rate;
  ctl.set_speed(false, 0);
  expect_batch_result(*h);
}

// Without a restart source a rewind is refused with a notice and the run goes on.
TEST_F(VisualRun, AStrategyThatCannotRestartRefusesToRewind) {
  VisualRunOptions o;
  o.start_paused = true;
  auto h = open(o, false);
  ASSERT_TRUE(h.has_value());
  VisualRunControl& ctl = *h->control;
  ASSERT_TRUE(wait_for([&] { return status(*h).kind == VisualStatusKind::Paused; }));
  ctl.step(StepUntil::Fill);
  ASSERT_TRUE(paused_after_commands(*h));
  ctl.seek(kVisualDay * kDayNs);
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(h->board->notice_lock);
    return !h->board->notice.empty();
  }));
  {
    std::lock_guard lock(h->board->notice_lock);
    EXPECT_EQ(h->board->notice, "this strategy cannot restart, so the tester cannot rewind it");
  }
  EXPECT_EQ(status(*h).kind, VisualStatusKind::Paused);
  expect_batch_result(*h);
}

// Cancel ends the run with "cancelled" for every waiting and later finish;
// a window that goes away ends the thread, and a finish then says so at once.
TEST_F(VisualRun, CancelAndAVanishedWindowEndTheRun) {
  VisualRunOptions o;
  o.start_paused = true;
  auto h = open(o);
  ASSERT_TRUE(h.has_value());
  ASSERT_TRUE(wait_for([&] { return status(*h).kind == VisualStatusKind::Paused; }));
  h->control->send({TesterControlKind::Cancel});
  ASSERT_TRUE(wait_for([&] { return status(*h).kind == VisualStatusKind::Over; }));
  EXPECT_EQ(status(*h).text, "cancelled");
  auto slot = backtest_request_result(*h->control);
  ASSERT_TRUE(wait_for([&] { return result_slot_read(*slot).index() == 2; }));
  EXPECT_EQ(std::get<2>(result_slot_read(*slot)), "cancelled");

  // A window that goes away while a finish waits: the run plays out and answers it.
  auto h3 = open(o);
  ASSERT_TRUE(h3.has_value());
  auto waiting = backtest_request_result(*h3->control);
  h3->control.reset();
  ASSERT_TRUE(wait_for([&] { return result_slot_read(*waiting).index() != 0; }));
  ASSERT_EQ(result_slot_read(*waiting).index(), 1u);
  EXPECT_EQ(std::get<1>(result_slot_read(*waiting))->run_hash, batch_->run_hash);

  // A window that goes away while nothing waits for a result ends the run's thread.
  auto h2 = open(o);
  ASSERT_TRUE(h2.has_value());
  auto board = h2->board;
  h2->control.reset();
  EXPECT_TRUE(wait_for([&] { return board->thread_ended.load(); }));
}

// A day that cannot be read in the middle of a visual run ends it with the
// feed's error for the window and for a waiting finish; it never looks complete.
TEST_F(VisualRun, ADayThatFailsMidRunEndsTheRunWithTheFeedError) {
  const auto root = *dir_ / "corrupt";
  ASSERT_TRUE(record_day(root, kVisualDay, generate_day(kVisualDay, 7, 1500)));
  ASSERT_TRUE(record_day(root, kVisualDay + 1, generate_day(kVisualDay + 1, 8, 1500)));
  const store::Path second = store::store_day_folder(root, 1, "TESTUSD", store::days_to_day_number(kVisualDay + 1));
  std::ofstream(second / "header.json", std::ios::trunc) << "not a header";
  VisualRunOptions o;
  o.clock = clock_.source();
  auto h = visual_run_open(config(root, kVisualDay, 2), kTicks, o, make_instance(*module_), restart());
  ASSERT_TRUE(h.has_value()) << backtest_error_text(h.error());
  boards_.push_back(h->board);
  auto slot = backtest_request_result(*h->control);
  ASSERT_TRUE(wait_for([&] { return result_slot_read(*slot).index() != 0; }));
  ASSERT_EQ(result_slot_read(*slot).index(), 2u);
  const std::string text = std::get<2>(result_slot_read(*slot));
  EXPECT_EQ(text.rfind("backtest feed error: ", 0), 0u) << text;
  EXPECT_EQ(status(*h).kind, VisualStatusKind::Over);
  EXPECT_EQ(status(*h).text, text);
}

// A start that cannot open its data answers with the session's error.
TEST_F(VisualRun, AStartWithoutDataFails) {
  BacktestConfig c = config(*dir_ / "store", kVisualDay + 5, 1);
  auto h = visual_run_open(c, kTicks, {}, make_instance(*module_), restart());
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(backtest_error_text(h.error()),
            "Nothing recorded yet for TESTUSD. The app records while it is open; you can also test on the sample days");
}

}  // namespace
}  // namespace qx::backtest
