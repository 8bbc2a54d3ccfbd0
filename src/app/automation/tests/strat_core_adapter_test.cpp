#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/automation/strat_core_adapter.hpp"
#include "app/automation/tests/fake_engine.hpp"
#include "script/compile/compile.hpp"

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

// Main's strategy core behind the worker: two strategies on one instrument, the
// second refused while the first trades.
TEST(StratAutomationCore, ArmsOneStrategyPerInstrument) {
  auto engine = std::make_shared<test::FakeEngine>();
  core::Instrument btc;
  btc.id = 1;
  engine->instruments = {btc};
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
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
  auto engine = std::make_shared<test::FakeEngine>();
  core::Instrument btc;
  btc.id = 1;
  engine->instruments = {btc};
  {
    AutomationWorker w(engine);
    w.send({AutomationCommandKind::Add, false, 4, compiled("Trend", "strategy \"W\" with size = 1\nplot(high)\n")});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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

}  // namespace
}  // namespace qx::app
