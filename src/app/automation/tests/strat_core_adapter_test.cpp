#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/automation/live_tail.hpp"
#include "app/automation/strat_core_adapter.hpp"
#include "app/automation/tests/fake_engine.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "core/time.hpp"
#include "script/compile/compile.hpp"
#include "store/format.hpp"
#include "store/hist.hpp"
#include "store/recorder.hpp"
#include "store/writer.hpp"
#include "strat/recorded_days.hpp"

namespace qx::app {
namespace {

StrategyRecord compiled(const char* name, const std::string& source) {
  auto c = script::script_compile(source, script::CompileOptions{});
  EXPECT_TRUE(c.module);
  StrategyRecord r;
  r.name = name;
  if (c.module) r.module_bytes = *c.module;
  r.instrument.id = 1;
  r.instrument.symbol = *core::symbol_from_text("BTCUSD");
  r.instrument.price_exp = 2;
  r.instrument.tick_units = 1;
  strat::StrategyParams p;
  p.size = 1;
  r.params = p;
  return r;
}

// A fake engine that carries one instrument, id 1.
std::shared_ptr<test::FakeEngine> btc_engine() {
  auto engine = std::make_shared<test::FakeEngine>();
  core::Instrument btc;
  btc.id = 1;
  engine->instruments = {btc};
  return engine;
}

// The published reports once `pred` holds for them (or after a generous deadline).
template <class Pred>
std::vector<SlotReport> reports_once(AutomationShared& shared, Pred&& pred) {
  std::vector<SlotReport> r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      std::lock_guard l(shared.lock);
      r = shared.reports;
    }
    if (pred(r) || std::chrono::steady_clock::now() > end) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A recorded day of TESTUSD below `root`: `count` trades 10 s apart from 09:00.
void record_trades(const std::filesystem::path& root, const core::Instrument& ins, int64_t day, int count) {
  const store::Path folder =
      store::store_day_folder(root, uint8_t(ins.venue), ins.symbol.view(), store::days_to_day_number(day));
  std::filesystem::create_directories(folder);
  auto w = store::day_writer_create(folder, ins, store::BookMode::None);
  ASSERT_TRUE(w);
  const int64_t t0 = day * 86'400'000'000'000 + 9 * 3'600'000'000'000;
  for (int k = 0; k < count; ++k) {
    core::MarketEvent e;
    e.ts_exch = e.ts_recv = t0 + int64_t(k) * 10'000'000'000;
    e.price = 40'000 + 25 * (k % 7);
    e.qty = 100;
    e.id = uint64_t(k + 1);
    e.meta = core::market_event_meta(1, core::MarketEventKind::Trade, uint8_t(1 + k % 2), core::kFlagEndOfBatch, 0);
    ASSERT_TRUE(store::day_writer_append(**w, e));
  }
  store::day_writer_close(std::move(*w));
}

// The first strategy on an instrument warms up from the instrument's recorded days
// below the recordings root: every 1-minute bar that closes in the replay runs it, and
// the history's end runs it once more. Without a recordings root it starts cold.
TEST(StratAutomationCore, AFirstStrategyWarmsUpFromTheRecordedDays) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "qx-automation-warm-up";
  std::filesystem::remove_all(root);
  const core::Instrument ins = backtest::testing::instrument();
  record_trades(root, ins, 20'200, 60);  // 09:00:00 to 09:09:50: nine bars close
  const std::string src = "strategy \"W\" with size = 1\nplot(close)\n";
  uint64_t ran[2] = {};
  for (int with_root = 0; with_root < 2; ++with_root) {
    auto engine = btc_engine();
    StratAutomationCore core(engine, nullptr, with_root ? std::optional(root.string()) : std::nullopt);
    core.set_stream(test::FakeEngine::kStreamKey);
    StrategyRecord r = compiled("Warm", src);
    r.instrument = ins;
    const auto added = core.add(r);
    ASSERT_TRUE(added) << added.error();
    const auto v = core.view(added->first);
    ASSERT_TRUE(v);
    ran[with_root] = v->updates_run;
    // A second strategy on the warm instrument starts from the live state: no replay.
    StrategyRecord second = compiled("Later", src);
    second.instrument = ins;
    const auto later = core.add(second);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(core.view(later->first)->updates_run, ran[0]);
  }
  EXPECT_EQ(ran[1], ran[0] + 9 + 1) << "nine bar closes and the history's end";
  // The backend's trade log holds the day's sixty trades until they are let go.
  AutomationBackend backend(btc_engine(), test::FakeEngine::kStreamKey, root.string());
  backend.load_recorded_days(ins);
  ASSERT_EQ(backend.trade_log()->instruments.count(ins.id), 1u);
  const auto& days = backend.trade_log()->instruments.at(ins.id)->days;
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days.begin()->first, 20'200);
  EXPECT_EQ(days.begin()->second->mapped_rows, 60u);
  backend.drop_recorded_days(ins.id);
  EXPECT_TRUE(backend.trade_log()->instruments.empty());
  std::filesystem::remove_all(root);
}

// Only the newest recorded days are read: seven days recorded, the default five
// loaded (the oldest two never opened); a catalogue holding the instrument already
// is left as it is.
TEST(StratAutomationCore, OnlyTheNewestRecordedDaysAreRead) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "qx-automation-newest-days";
  std::filesystem::remove_all(root);
  const core::Instrument ins = backtest::testing::instrument();
  for (int64_t day = 20'200; day < 20'207; ++day) record_trades(root, ins, day, int(day - 20'199));
  strat::TradeLogCatalogue log;
  strat::trade_log_add_recorded_days(log, root.string(), ins);
  ASSERT_EQ(log.instruments.count(ins.id), 1u);
  const auto held = log.instruments.at(ins.id);
  std::vector<std::pair<int64_t, uint64_t>> days;
  for (const auto& [key, day] : held->days) days.emplace_back(key, day->mapped_rows);
  const std::vector<std::pair<int64_t, uint64_t>> want = {
      {20'202, 3}, {20'203, 4}, {20'204, 5}, {20'205, 6}, {20'206, 7}};
  EXPECT_EQ(days, want);
  strat::trade_log_add_recorded_days(log, root.string(), ins, 7);
  EXPECT_EQ(log.instruments.at(ins.id), held) << "an instrument already held is not read again";
  std::filesystem::remove_all(root);
}

// Main's strategy core behind the worker: two strategies on one instrument, the
// second refused while the first trades.
TEST(StratAutomationCore, ArmsOneStrategyPerInstrument) {
  auto engine = btc_engine();
  Channel<AutomationCommand> commands;
  AutomationShared shared;
  StratAutomationCore core(engine);
  std::thread worker([&] { automation_loop(commands, engine, shared, core); });
  const std::string src = "strategy \"W\" with size = 1\nplot(high)\n";
  commands.send({AutomationCommandKind::Add, false, 1, compiled("Trend", src)});
  commands.send({AutomationCommandKind::Add, false, 2, compiled("Revert", src)});
  StrategyRecord bad = compiled("Broken", src);
  bad.module_bytes = {0, 1, 2};
  commands.send({AutomationCommandKind::Add, false, 3, bad});
  commands.send({AutomationCommandKind::Start, false, 1, std::nullopt});
  commands.send({AutomationCommandKind::Start, false, 2, std::nullopt});
  std::vector<SlotReport> r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      std::lock_guard l(shared.lock);
      r = shared.reports;
    }
    if ((r.size() == 3 && r[0].state == SlotReportState::Armed && r[1].last_message) ||
        std::chrono::steady_clock::now() > end)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  shared.stop = true;
  worker.join();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].state, SlotReportState::Armed);
  EXPECT_NE(std::find(r[0].log.begin(), r[0].log.end(), "Trend: paper trading started"), r[0].log.end());
  EXPECT_EQ(r[1].last_message, "BTCUSD is being traded by Trend");
  EXPECT_EQ(r[2].state, SlotReportState::Faulted);
  EXPECT_FALSE(r[2].state_text.empty());
}

// The application's handle runs the same worker on its own thread.
TEST(StratAutomationCore, WorkerHandle) {
  auto engine = btc_engine();
  {
    AutomationWorker w(engine);
    w.send({AutomationCommandKind::Add, false, 4, compiled("Trend", "strategy \"W\" with size = 1\nplot(high)\n")});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (w.reports().empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto r = w.reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].slot, 4u);
    EXPECT_EQ(r[0].state, SlotReportState::Signals);
    bool named = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream f(task.path() / "comm");
      std::string name;
      std::getline(f, name);
      named |= name == "qx-automation";
    }
    EXPECT_TRUE(named);
  }
  EXPECT_TRUE(engine->closed);  // the stream is released at exit
}

// A script that buys on a fundamental event: the event arrives at a poll well after
// its own time, and its order still goes out (the orders step runs at delivery).
TEST(StratAutomationCore, EventHandlerOrdersGoOut) {
  auto engine = btc_engine();
  auto events = std::make_shared<test::FakeEvents>();
  Channel<AutomationCommand> commands;
  AutomationShared shared;
  StratAutomationCore core(engine);  // the worker's poll alone queries the store
  std::thread worker([&] { automation_loop(commands, engine, shared, core, events); });
  const auto reports_until = [&](auto&& pred) { return reports_once(shared, pred); };
  commands.send({AutomationCommandKind::Add, false, 1,
                 compiled("News", "strategy \"E\" with size = 1\non event e:\n    buy()\nplot(high)\n")});
  commands.send({AutomationCommandKind::Start, false, 1, std::nullopt});
  auto r = reports_until([](const auto& v) { return v.size() == 1 && v[0].state == SlotReportState::Armed; });
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].state, SlotReportState::Armed) << r[0].state_text;
  core::StreamRecord trade;
  trade.time = core::anchored_now_ns();
  trade.kind = 1;
  trade.instrument = 1;
  trade.flags = core::kStreamFlagEndOfBatch;
  const int64_t price = 25'000, qty = 1;
  std::memcpy(reinterpret_cast<char*>(&trade) + 16, &price, 8);
  std::memcpy(reinterpret_cast<char*>(&trade) + 24, &qty, 8);
  engine->publish({trade});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (events->count() < 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GE(events->count(), 1u);                               // primed
  events->add(42, 0, core::anchored_now_ns() - 2'000'000'000);  // known two seconds ago
  r = reports_until([](const auto& v) { return v.size() == 1 && v[0].orders_sent >= 1; });
  shared.stop = true;
  worker.join();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].orders_sent, 1u);
  for (const std::string& line : r[0].log) EXPECT_EQ(line.find("behind"), std::string::npos) << line;
  EXPECT_EQ(engine->posted.size(), 1u);
}

// What the instance writes to its log reaches the slot's log: here the orders step's
// note of an order it would have placed while the slot trades signals only.
TEST(StratAutomationCore, InstanceLogLinesReachTheSlot) {
  auto engine = btc_engine();
  Channel<AutomationCommand> commands;
  AutomationShared shared;
  StratAutomationCore core(engine);
  std::thread worker([&] { automation_loop(commands, engine, shared, core); });
  const auto reports_until = [&](auto&& pred) { return reports_once(shared, pred); };
  commands.send({AutomationCommandKind::Add, false, 1,
                 compiled("Tape", "strategy \"T\" with size = 1\non trade t:\n    buy()\nplot(high)\n")});
  auto r = reports_until([](const auto& v) { return v.size() == 1; });
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].state, SlotReportState::Signals) << r[0].state_text;
  const auto would = [](const SlotReport& s) {
    return std::count(s.log.begin(), s.log.end(), std::string("would Target(1.0)"));
  };
  for (int i = 0; i < 2; i++) {
    core::StreamRecord trade;
    trade.time = core::anchored_now_ns();
    trade.kind = 1;
    trade.instrument = 1;
    trade.flags = core::kStreamFlagEndOfBatch | 2;  // a counted trade that ends its batch
    const int64_t price = 25'000 + i, qty = 1;
    std::memcpy(reinterpret_cast<char*>(&trade) + 16, &price, 8);
    std::memcpy(reinterpret_cast<char*>(&trade) + 24, &qty, 8);
    engine->publish({trade});
    r = reports_until([&](const auto& v) { return v.size() == 1 && would(v[0]) == i + 1; });
  }
  shared.stop = true;
  worker.join();
  ASSERT_EQ(r.size(), 1u);
  // One line per trade, each copied once.
  EXPECT_EQ(would(r[0]), 2);
  EXPECT_TRUE(engine->posted.empty());
}

// The stream's record of recorded trade `k` (1-based) of `trades_day`'s trades below.
core::StreamRecord stream_trade(const core::Instrument& ins, int64_t t0, int k) {
  core::StreamRecord r;
  r.time = r.word1 = t0 + int64_t(k) * 1'000'000'000;
  r.kind = 1;
  r.instrument = ins.id;
  r.side = uint8_t(1 + k % 2);
  r.venue = uint8_t(ins.venue);
  r.flags = core::kStreamFlagEndOfBatch | 2;  // a counted trade that ends its batch
  // Trades 2j and 2j + 1 are one aggressive group of the engine's.
  const int64_t words[11] = {40'000 + 25 * (k % 7), 100, 0, 0, 0, 0, 0, 0, k, r.time, int64_t(k / 2) << 32};
  std::memcpy(reinterpret_cast<char*>(&r) + 16, words, sizeof words);
  return r;
}

// The same trade as the engine hands it to the recorder.
core::MarketEvent recorded_trade(const core::Instrument& ins, int64_t t0, int k) {
  const core::StreamRecord r = stream_trade(ins, t0, k);
  core::MarketEvent e;
  e.ts_exch = e.ts_recv = r.time;
  std::memcpy(&e.price, reinterpret_cast<const char*>(&r) + 16, 8);
  e.qty = 100;
  e.id = uint64_t(k);
  e.meta = core::market_event_meta(ins.id, core::MarketEventKind::Trade, r.side, core::kFlagEndOfBatch, 0);
  return e;
}

// A writer of `day`'s files below `root`, emptied first.
auto fresh_day_writer(const std::filesystem::path& root, const core::Instrument& ins, int64_t day) {
  std::filesystem::remove_all(root);
  const store::Path folder =
      store::store_day_folder(root, uint8_t(ins.venue), ins.symbol.view(), store::days_to_day_number(day));
  std::filesystem::create_directories(folder);
  return store::day_writer_create(folder, ins, store::BookMode::None);
}

// A strategy on 10-trade bars added to a worker that has read trades 1 .. `read` of
// the day recorded below `root`, then fed trades up to 120 live: the bar closes it
// ran, and of them those replayed at the add. `cold`: the runs of a strategy added
// without history.
std::pair<uint64_t, uint64_t> bar_closes(const std::filesystem::path& root, int64_t t0, int read, uint64_t cold) {
  const core::Instrument ins = backtest::testing::instrument();
  StratAutomationCore core(btc_engine(), nullptr, root.string());
  core.set_stream(test::FakeEngine::kStreamKey);
  for (int k = 1; k <= read; ++k) core.process(stream_trade(ins, t0, k));
  StrategyRecord r = compiled("Warm", "strategy \"W\" with size = 1\nplot(close)\n");
  r.instrument = ins;
  r.bars = bars::BarType{1, 10, 0};
  const auto added = core.add(r);
  EXPECT_TRUE(added) << added.error();
  if (!added) return {};
  const uint64_t at_add = core.view(added->first)->updates_run;
  for (int k = read + 1; k <= 120; ++k) core.process(stream_trade(ins, t0, k));
  const uint64_t replayed = at_add - cold - 1;  // the history's end is the one more
  return {replayed + (core.view(added->first)->updates_run - at_add), replayed};
}

// The runs of a strategy added cold.
uint64_t cold_runs() {
  StratAutomationCore core(btc_engine());
  core.set_stream(test::FakeEngine::kStreamKey);
  StrategyRecord r = compiled("Cold", "strategy \"W\" with size = 1\nplot(close)\n");
  r.instrument = backtest::testing::instrument();
  const auto added = core.add(r);
  EXPECT_TRUE(added) << added.error();
  return added ? core.view(added->first)->updates_run : 0;
}

// A first strategy added in the middle of the day being recorded sees each of the
// day's trades once: those the recorder has written out from the files, those it still
// holds (read by the worker since) from the day's live tail, and the rest live; trades
// the files hold that the worker has not read yet are not handed to it again. Bars of
// 10 trades: 120 trades close 12 bars however they are split.
TEST(StratAutomationCore, AStrategyAddedMidDaySeesEveryTradeOfTheDayOnce) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "qx-automation-live-tail";
  const core::Instrument ins = backtest::testing::instrument();
  const int64_t day = 20'200;
  const int64_t t0 = day * 86'400'000'000'000 + 9 * 3'600'000'000'000;
  struct Case {
    const char* name;
    int written;  // trades the recorder has written out when the strategy is added
    int read;     // trades the worker has read from the stream by then
  };
  const Case cases[] = {
      {"the recorder behind the stream", 60, 100},
      {"the stream behind the recorder", 100, 60},
      {"both at one trade", 80, 80},
      {"nothing read yet", 50, 0},
  };
  const uint64_t cold = cold_runs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = fresh_day_writer(root, ins, day);
    ASSERT_TRUE(w);
    const int known = std::max(c.written, c.read);
    for (int k = 1; k <= known; ++k) {
      ASSERT_TRUE(store::day_writer_append(**w, recorded_trade(ins, t0, k)));
      if (k == c.written) ASSERT_TRUE(store::day_writer_commit(**w));  // the recorder's flush
    }
    const auto [closes, replayed] = bar_closes(root, t0, c.read, cold);
    store::day_writer_close(std::move(*w));
    EXPECT_EQ(replayed, uint64_t(known / 10)) << "the day's bars up to the add close in the replay";
    EXPECT_EQ(closes, 12u);
  }
  std::filesystem::remove_all(root);
}

// The same with the recorder running: it has written out the first 60 trades the
// engine handed it (and flushed once more since), the worker has read 100.
TEST(StratAutomationCore, AStrategyAddedMidDayWhileTheRecorderRunsSeesEveryTradeOnce) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "qx-automation-recorder";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  const core::Instrument ins = backtest::testing::instrument();
  const int64_t t0 = 20'200 * 86'400'000'000'000 + 9 * 3'600'000'000'000;
  const uint64_t cold = cold_runs();
  auto [tx, rx] = spsc::channel<core::MarketEvent>(1 << 12);
  store::RecorderSetup setup;
  setup.root = root;
  setup.instruments = {store::RecordedInstrument{ins, store::BookMode::None, {}}};
  setup.flush_interval_ms = 1;
  setup.rings.push_back(std::move(rx));
  auto rec = store::recorder_start(std::move(setup));
  ASSERT_TRUE(rec) << rec.error();
  std::vector<core::MarketEvent> first;
  for (int k = 1; k <= 60; ++k) first.push_back(recorded_trade(ins, t0, k));
  size_t pushed = 0;
  while (pushed < first.size()) {
    pushed += tx.push_slice(std::span(first).subspan(pushed));
    tx.publish();
  }
  // Wait for the 60 trades, then for a flush that began after them.
  const auto wait_for = [&](auto&& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    store::RecorderStats st = store::recorder_read_stats(rec->status());
    while (!pred(st) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      st = store::recorder_read_stats(rec->status());
    }
    return st;
  };
  const store::RecorderStats written = wait_for([](const store::RecorderStats& s) { return s.trades_written == 60; });
  ASSERT_EQ(written.trades_written, 60u) << "the recorder never wrote the first 60 trades";
  const uint64_t flushes = written.flushes;
  ASSERT_GT(wait_for([&](const store::RecorderStats& s) { return s.flushes > flushes; }).flushes, flushes);
  const auto [closes, replayed] = bar_closes(root, t0, 100, cold);
  const store::RecorderStats st = store::recorder_stop(*rec);
  EXPECT_EQ(st.errors, 0u) << store::recorder_last_error(rec->status()).value_or("");
  EXPECT_EQ(replayed, 10u) << "60 trades from the files, 40 from the day's tail";
  EXPECT_EQ(closes, 12u);
  std::filesystem::remove_all(root);
}

// The day log the replay reads: the files' 60 trades, then the 40 the worker read
// after them as the day's tail, numbered in one run with the files' rows (a group's
// id is 1 + the day row of its first trade) and with the engine's inferred sides
// flagged as the recording flags them.
TEST(LiveTradeTail, TheDayBeingRecordedGoesOnWithTheTradesReadAfterItsFiles) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "qx-automation-tail-rows";
  const core::Instrument ins = backtest::testing::instrument();
  const int64_t day = 20'200;
  const int64_t t0 = day * 86'400'000'000'000 + 9 * 3'600'000'000'000;
  auto w = fresh_day_writer(root, ins, day);
  ASSERT_TRUE(w);
  LiveTradeTail tail;
  for (int k = 1; k <= 100; ++k) {
    core::StreamRecord r = stream_trade(ins, t0, k);
    if (k == 75) r.flags |= 4;  // a side the engine inferred
    tail.take(r);
    if (k <= 60) ASSERT_TRUE(store::day_writer_append(**w, recorded_trade(ins, t0, k)));
  }
  ASSERT_TRUE(store::day_writer_commit(**w));
  strat::TradeLogCatalogue log;
  strat::trade_log_add_recorded_days(log, root.string(), ins);
  tail.join(log, ins.id);
  ASSERT_EQ(log.instruments.count(ins.id), 1u);
  const auto days = log.instruments.at(ins.id)->days;
  ASSERT_EQ(days.size(), 1u);
  const strat::DayLog& d = *days.at(day);
  EXPECT_EQ(d.mapped_rows, 60u);
  EXPECT_EQ(d.tail_rows(), 40u);
  std::vector<flow::TapeRow> rows;
  ASSERT_EQ(strat::day_log_read(d, 0, 4096, rows), 100u);
  for (int k = 1; k <= 100; ++k) {
    const flow::TapeRow& t = rows[size_t(k - 1)];
    EXPECT_EQ(t.trade_id, uint64_t(k));
    EXPECT_EQ(t.time, t0 + int64_t(k) * 1'000'000'000);
    EXPECT_EQ(t.price, 40'000 + 25 * (k % 7));
    EXPECT_EQ(t.side, 1 + k % 2);
  }
  // Day rows 60 (trade 61, alone in its group of the tail's first), 61 and 62 (trades 62
  // and 63, one group), 63 ...
  EXPECT_EQ(rows[60].group, 61u);
  EXPECT_EQ(rows[61].group, 62u);
  EXPECT_EQ(rows[62].group, 62u);
  EXPECT_EQ(rows[63].group, 64u);
  EXPECT_NE(rows[74].flags & 0x40, 0);
  EXPECT_EQ(rows[73].flags & 0x40, 0);
  // The stream goes on after the tail's last trade: nothing of it is dropped.
  EXPECT_TRUE(tail.pass(stream_trade(ins, t0, 101)));
  store::day_writer_close(std::move(*w));
  std::filesystem::remove_all(root);
}

// Before the recorder writes the day out, the day being recorded is the trades the
// worker has read of it: they make the day's log, and those of an earlier day do not.
TEST(LiveTradeTail, ADayNotWrittenYetIsTheTradesReadOfIt) {
  const core::Instrument ins = backtest::testing::instrument();
  const int64_t day = 20'200;
  const int64_t t0 = day * 86'400'000'000'000 + 9 * 3'600'000'000'000;
  LiveTradeTail tail;
  const int64_t before = t0 - 86'400'000'000'000;
  for (int k = 1; k <= 10; ++k) tail.take(stream_trade(ins, before, k));
  for (int k = 1; k <= 30; ++k) tail.take(stream_trade(ins, t0, k));
  strat::TradeLogCatalogue log;
  tail.join(log, ins.id);
  ASSERT_EQ(log.instruments.count(ins.id), 1u);
  const auto days = log.instruments.at(ins.id)->days;
  ASSERT_EQ(days.size(), 1u);
  ASSERT_EQ(days.count(day), 1u);
  const strat::DayLog& d = *days.at(day);
  EXPECT_EQ(d.mapped_rows, 0u);
  EXPECT_EQ(d.tail_rows(), 30u);
  std::vector<flow::TapeRow> rows;
  ASSERT_EQ(strat::day_log_read(d, 0, 4096, rows), 30u);
  for (int k = 1; k <= 30; ++k) EXPECT_EQ(rows[size_t(k - 1)].trade_id, uint64_t(k));
  EXPECT_TRUE(tail.pass(stream_trade(ins, t0, 31)));
  // Nothing read and nothing recorded: the instrument gets no days.
  LiveTradeTail empty;
  strat::TradeLogCatalogue none;
  empty.join(none, ins.id);
  EXPECT_TRUE(none.instruments.empty());
}

// Through the worker: a first strategy added before the recorder's first flush of the
// day replays the day's trades read so far, and sees each trade of the day once.
TEST(StratAutomationCore, AStrategyAddedBeforeTheDayIsWrittenSeesEveryTradeOfItOnce) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "qx-automation-unwritten";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  const int64_t t0 = 20'200 * 86'400'000'000'000 + 9 * 3'600'000'000'000;
  const auto [closes, replayed] = bar_closes(root, t0, 50, cold_runs());
  EXPECT_EQ(replayed, 5u);
  EXPECT_EQ(closes, 12u);
  std::filesystem::remove_all(root);
}

// On a venue without trade ids, trade 80 (the files' last) repeats trade 50 exactly
// but for its receive time. However far the stream has read, each of the 120 trades
// reaches the strategy once: from the files, from the day's tail, or live.
TEST(LiveTradeTail, ATwinOfTheFilesLastTradeDoesNotEndTheSkipEarly) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "qx-automation-twins";
  const core::Instrument ins = backtest::testing::instrument();
  const int64_t day = 20'200;
  const int64_t t0 = day * 86'400'000'000'000 + 9 * 3'600'000'000'000;
  const auto stream = [&](int k) {
    core::StreamRecord r = stream_trade(ins, t0, k);
    const int like = k == 80 ? 50 : k;
    const core::StreamRecord l = stream_trade(ins, t0, like);
    const int64_t id = 0, ts_exch = l.time;
    std::memcpy(reinterpret_cast<char*>(&r) + 16, reinterpret_cast<const char*>(&l) + 16, 8);  // price
    std::memcpy(reinterpret_cast<char*>(&r) + 16 + 64, &id, 8);
    std::memcpy(reinterpret_cast<char*>(&r) + 16 + 72, &ts_exch, 8);
    r.side = l.side;
    return r;
  };
  const auto recorded = [&](int k) {
    const core::StreamRecord r = stream(k);
    core::MarketEvent e = recorded_trade(ins, t0, k);
    std::memcpy(&e.price, reinterpret_cast<const char*>(&r) + 16, 8);
    std::memcpy(&e.ts_exch, reinterpret_cast<const char*>(&r) + 16 + 72, 8);
    e.id = 0;
    e.meta = core::market_event_meta(ins.id, core::MarketEventKind::Trade, r.side, core::kFlagEndOfBatch, 0);
    return e;
  };
  for (const int read : {40, 60, 80, 100}) {
    SCOPED_TRACE(read);
    auto w = fresh_day_writer(root, ins, day);
    ASSERT_TRUE(w);
    for (int k = 1; k <= 80; ++k) ASSERT_TRUE(store::day_writer_append(**w, recorded(k)));
    ASSERT_TRUE(store::day_writer_commit(**w));
    LiveTradeTail tail;
    for (int k = 1; k <= read; ++k) tail.take(stream(k));
    strat::TradeLogCatalogue log;
    strat::trade_log_add_recorded_days(log, root.string(), ins);
    tail.join(log, ins.id);
    ASSERT_EQ(log.instruments.count(ins.id), 1u);
    const strat::DayLog& d = *log.instruments.at(ins.id)->days.at(day);
    EXPECT_EQ(d.mapped_rows, 80u);
    EXPECT_EQ(d.tail_rows(), uint64_t(std::max(0, read - 80)));
    std::vector<int> passed;
    for (int k = read + 1; k <= 120; ++k) {
      const core::StreamRecord r = stream(k);
      tail.take(r);
      if (tail.pass(r)) passed.push_back(k);
    }
    std::vector<int> live;
    for (int k = std::max(read, 80) + 1; k <= 120; ++k) live.push_back(k);
    EXPECT_EQ(passed, live);
    store::day_writer_close(std::move(*w));
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qx::app
