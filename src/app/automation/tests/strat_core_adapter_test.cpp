#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/automation/strat_core_adapter.hpp"
#include "app/automation/tests/fake_engine.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "core/time.hpp"
#include "script/compile/compile.hpp"
#include "store/format.hpp"
#include "store/hist.hpp"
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

}  // namespace
}  // namespace qx::app
