// Strategy tester benchmarks.
//  - bound batch <strategy>: a batch run of one recorded day (feed thread,
//    ring, engine, strategy, accounting, report) over the same day's events
//    applied straight to a fresh run engine with no strategy (the work no run
//    can avoid), both timed on the wall clock.
//  - self visual at Max: the same day played by a visual run on its own
//    thread as fast as it goes (steps, journal, frames) over the batch run.
//  - paced-step lateness: a visual run at 1024x market time on the system
//    clock for two seconds; the 99th percentile of how late its steps came.
//  - report of 100,000 trades and journal appends: plain timings.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "backtest/journal.hpp"
#include "backtest/report.hpp"
#include "backtest/session.hpp"
#include "backtest/tester_engine.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "backtest/visual_run.hpp"
#include "bars/series.hpp"
#include "bench_common.hpp"
#include "engine/shard/shard.hpp"
#include "store/format.hpp"
#include "store/hist.hpp"
#include "store/reader.hpp"
#include "strat/script.hpp"

namespace {

using namespace qx;
using namespace qx::backtest::testing;

// A count of days, not a calendar number: times are kDay * kDayNs, while the store's folder name
// needs days_to_day_number.
constexpr int64_t kDay = 20'000;
constexpr size_t kEvents = 300'000;

// Records one generated day into a scratch store and reads it back. The runs that open the store
// and the engine that is fed from memory thus work on the same events, which is what makes their
// times comparable.
struct Fixture {
  std::filesystem::path root;
  std::vector<core::MarketEvent> events;  // as read back from the store
  Fixture() {
    root = std::filesystem::temp_directory_path() / ("qx_backtest_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const core::Instrument inst = instrument();
    if (!record_day(root, kDay, generate_day(kDay, 7, kEvents))) std::abort();
    const store::Path folder =
        store::store_day_folder(root, uint8_t(inst.venue), inst.symbol.view(), store::days_to_day_number(kDay));
    auto day = store::store_open_day(folder);
    if (!day) std::abort();
    auto cursor = store::day_read_event_range(**day, 0, (*day)->event_rows);
    while (auto e = store::day_event_cursor_next(*cursor)) {
      // BM_EngineOnly hands these events to the engine as they are, so the slot has to be set
      // here.
      e->set_slot(1);
      events.push_back(*e);
    }
  }
  ~Fixture() { std::filesystem::remove_all(root); }
};

// Built at the first call and shared by the benchmarks; the folder goes when the program exits.
// The batch, visual and engine benchmarks ask for the event count before their timed body, so
// recording the day is not in their times.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// One configuration for the batch, visual and engine-only runs, so the engine has the same room in
// all of them. The range ends where the next day starts, and no warm-up sessions are asked for,
// since the store holds just this one day.
backtest::BacktestConfig config() {
  backtest::BacktestConfig c = backtest::backtest_default_engine_config();
  c.data_folder = fixture().root.string();
  c.instruments = {{core::VenueCode::Synth, "TESTUSD"}};
  c.start_ns = kDay * kDayNs;
  c.end_ns = (kDay + 1) * kDayNs;
  c.warmup_sessions = 0;
  c.engine.order_capacity = 1 << 14;
  c.engine.level_capacity = 1 << 14;
  c.engine.flow_ring_len = 1024;
  c.engine.stream_ring_capacity = 1 << 16;
  c.engine.max_stream_readers = 2;
  return c;
}

// Buys whenever it is flat, with both exits 3 ticks away, so it keeps trading through the day. The
// batch and visual runs share this text; their ratio means something only while they play the same
// strategy.
const std::string kBracket =
    "strategy \"Bracket\" with size = 1\nif position.is_flat:\n    buy(stop_loss = 3 ticks, take_profit = 3 "
    "ticks)\nplot(close)\n";

// Makes a new instance for one run from a module compiled once, outside the clock. Empty when the
// parameters or the instance cannot be made.
std::optional<strat::StrategyInstance> bench_instance(const std::shared_ptr<const wasm::ScriptModule>& module) {
  auto p = strat::strat_params_from_manifest(module->manifest_json, module->manifest.input_defaults);
  if (!p) return std::nullopt;
  // High enough that the cap on orders a minute does not hold back a strategy that trades all the
  // time.
  p->max_orders_per_minute = 1'000'000;
  auto inst =
      strat::strat_create_instance(strat::StrategyInstanceRequest{"bench", {}, module, *p, {}, 1, instrument()});
  if (!inst) return std::nullopt;
  return std::move(*inst);
}

// The condition is checked before the deadline, so one that already holds returns true without a
// sleep. In the timed visual run the polling can add about one sleep, 200 us, to each wait.
bool wait_until(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The clock covers making the instance, opening the run, playing the day and the end of its
// thread; only the compile is left out. A failure inside the body sets a flag, which is reported
// once the timing is over.
void BM_VisualAtMaxBracket(benchmark::State& state) {
  auto module = compile(kBracket);
  if (!module) return qx::bench::fail_run(state, "the strategy does not compile");
  bool ok = true;
  qx::bench::run_clocked(state, "visual", double(fixture().events.size()), qx::bench::steady_seconds, [&] {
    auto inst = bench_instance(module);
    if (!inst) return void(ok = false);
    auto h = backtest::visual_run_open(config(), bars::BarType{1, 25, 0}, {}, std::move(*inst), {});
    if (!h) return void(ok = false);
    auto slot = backtest_request_result(*h->control);
    // Index 0 means no answer yet. Any other index ends the wait, but only 1 counts as a result.
    ok = ok && wait_until([&] { return backtest::result_slot_read(*slot).index() != 0; }, 600) &&
         backtest::result_slot_read(*slot).index() == 1;
    // The control goes first, then the wait for the thread's end, so that a finished run does not
    // take processor time from the next one.
    h->control.reset();
    ok = ok && wait_until([&] { return h->board->thread_ended.load(); }, 60);
  });
  if (!ok) qx::bench::fail_run(state, "the visual run failed");
}

void BM_PacedLateness(benchmark::State& state) {
  auto module = compile(kBracket);
  if (!module) return qx::bench::fail_run(state, "the strategy does not compile");
  std::vector<int64_t> lateness;
  for (auto _ : state) {
    auto inst = bench_instance(module);
    if (!inst) return qx::bench::fail_run(state, "no instance");
    backtest::VisualRunOptions o;
    o.speed = 1024.0;
    o.collect_timing = true;
    auto h = backtest::visual_run_open(config(), bars::BarType{1, 25, 0}, o, std::move(*inst), {});
    if (!h) return qx::bench::fail_run(state, "the visual run did not start");
    // At 1024x two seconds play 2,048 s of the market, about 34 minutes of the day.
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the run plays on its own clock meanwhile
    // The run is paused and idle before its figures are read, so the copy holds all the steps it
    // played.
    h->control->pause();
    if (!wait_until([&] { return h->board->idle.load(); }, 60)) return qx::bench::fail_run(state, "no pause");
    {
      std::lock_guard lock(h->board->timing_lock);
      lateness.insert(lateness.end(), h->board->lateness.begin(), h->board->lateness.end());
    }
    h->control.reset();
    if (!wait_until([&] { return h->board->thread_ended.load(); }, 60)) return qx::bench::fail_run(state, "no end");
  }
  if (lateness.empty()) return qx::bench::fail_run(state, "no paced step");
  std::sort(lateness.begin(), lateness.end());
  // With 1,000 steps this reads index 990 of the sorted times; the index stays below the size for
  // any list that is not empty. Nanoseconds become milliseconds.
  const double p99 = double(lateness[lateness.size() * 99 / 100]) / 1e6;
  state.counters["lateness_p99_ms"] = p99;
  std::printf("paced-step lateness p99: %.3f ms over %zu steps\n", p99, lateness.size());
}

// Times a whole batch run, from opening the session to the pumped result, with a new session and
// instance each time. The module is compiled before the clock starts.
void batch(benchmark::State& state, const std::string& name, const std::string& source) {
  auto module = compile(source);
  if (!module) return qx::bench::fail_run(state, "the strategy does not compile");
  const double n = double(fixture().events.size());
  bool ok = true;
  qx::bench::run_clocked(state, name, n, qx::bench::steady_seconds, [&] {
    auto s = backtest::backtest_run_batch(config(), "qx-bt-feed-0");
    if (!s) return void(ok = false);
    auto p = strat::strat_params_from_manifest(module->manifest_json, module->manifest.input_defaults);
    if (!p) return void(ok = false);
    // The same cap as in bench_instance, so the bracket strategy trades under one limit in the
    // batch and visual runs.
    p->max_orders_per_minute = 1'000'000;
    auto inst =
        strat::strat_create_instance(strat::StrategyInstanceRequest{"bench", {}, module, *p, {}, 1, instrument()});
    if (!inst || !backtest::backtest_start_strategy(**s, std::move(*inst), bars::BarType{1, 25, 0}))
      return void(ok = false);
    auto r = backtest::backtest_pump_events(**s, nullptr, nullptr);
    ok = ok && r.has_value();
    benchmark::DoNotOptimize(r);
  });
  if (!ok) qx::bench::fail_run(state, "the run failed");
}

// Without orders, what it costs above the engine alone is the feed, the ring, the script and the
// report.
void BM_BatchNeverTrades(benchmark::State& state) {
  batch(state, "never", "strategy \"Never\" with size = 1\nplot(close)\n");
}
void BM_BatchEmaCross(benchmark::State& state) {
  batch(state, "ema",
        "strategy \"Cross\" with size = 1, allow = both\nfast = ema(close, 5)\nslow = ema(close, 20)\n"
        "if crosses_above(fast, slow):\n    buy()\nelif crosses_below(fast, slow):\n    sell()\nplot(fast)\n");
}
void BM_BatchBracketEveryBar(benchmark::State& state) {
  batch(state, "bracket", kBracket);
}

// The same events straight into a fresh run engine: no strategy, feed thread or ring.
void BM_EngineOnly(benchmark::State& state) {
  const auto& events = fixture().events;
  qx::bench::run_clocked(state, "engine", double(events.size()), qx::bench::steady_seconds, [&] {
    // A fresh engine for each pass, since the events change its books and counters.
    auto e = engine::local_engine_build(config().engine, {{instrument(), feed::BookMode::Levels}});
    if (!e) std::abort();
    for (const core::MarketEvent& ev : events) engine::shard_apply_event(e->shard, ev, 0);
    benchmark::DoNotOptimize(e->shard.events_total);
  });
}

void BM_Report100kTrades(benchmark::State& state) {
  backtest::RunTables t;
  std::mt19937_64 rnd(1);
  t.initial_equity = 10'000'000'000;
  int64_t time = kDay * kDayNs, equity = t.initial_equity;
  for (uint32_t i = 0; i < 100'000; i++) {
    backtest::TradeRecord r;
    // Each trade takes 2 s, one before the entry and one to the exit, so none overlap and 100,000
    // of them span 200,000 s, a little over two days.
    r.entry_t = time += 1'000'000'000;
    r.exit_t = time += 1'000'000'000;
    // From -990,000 to 1,009,999, about 10,000 on average, so equity climbs by roughly a tenth
    // over the run. The cast comes before the subtraction because the unsigned remainder would
    // wrap below zero.
    r.pnl = int64_t(rnd() % 2'000'000) - 990'000;
    r.n = i + 1;
    r.side = 1;
    equity += r.pnl;
    t.trades.push_back(r);
    t.equity.push_back({time, equity, 0, 0});
  }
  // Made once before the loop, so the times hold the report alone.
  t.daily = backtest::daily_rows(t.equity, t.initial_equity, t.trades);
  backtest::RunFacts f;
  f.instruments = {"synth:TESTUSD"};
  for (auto _ : state) {
    auto r = backtest::backtest_report_build(t, config(), f, 0);
    benchmark::DoNotOptimize(r.run_hash);
  }
}

void BM_JournalAppend(benchmark::State& state) {
  for (auto _ : state) {
    // Starts empty in each pass, so the journal's growth is part of the time.
    backtest::RunJournal j;
    for (int64_t i = 0; i < 1'000'000; i++) {
      backtest::JournalRecord r;
      r.time_ns = i;
      r.kind = 9;
      backtest::journal_append(j, r);
    }
    benchmark::DoNotOptimize(j.next_seq);
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}

BENCHMARK(BM_EngineOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BatchNeverTrades)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BatchEmaCross)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BatchBracketEveryBar)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VisualAtMaxBracket)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PacedLateness)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Report100kTrades)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalAppend)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The pairs use the names given to run_clocked, timed side first and its base second, and the
  // labels follow in the same order. A name changed in a benchmark must change here too.
  return qx::bench::bench_main(argc, argv,
                               {{"never", "engine"}, {"ema", "engine"}, {"bracket", "engine"}, {"visual", "bracket"}},
                               {"bound batch never trades", "bound batch EMA cross", "bound batch bracket every bar",
                                "self visual at Max over batch bracket every bar"});
}
