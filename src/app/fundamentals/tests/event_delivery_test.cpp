// Events in the hub's store reach the strategies: a paper strategy's automation worker
// and a strategy test on recorded days, each through its own event source over the hub.
// Nothing is fetched over the network.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/automation/strat_core_adapter.hpp"
#include "app/automation/tests/fake_engine.hpp"
#include "app/fundamentals/fund_boot.hpp"
#include "app/fundamentals/fund_event_source.hpp"
#include "app/tester/strategy_test.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "core/time.hpp"
#include "fund/tests/fake.hpp"
#include "script/compile/compile.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kDayNs = 86'400 * kSec;
constexpr core::SourceId kSourceId = 9;

// A source that needs no network: every run hands the store the events a test put in
// it. Its events concern the United States, like a central bank's decisions.
class ListSource final : public fund::FundSource {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, int64_t>> events;  // (id, scheduled time)
    void add(uint64_t id, int64_t time) {
      std::lock_guard l(mutex);
      events.emplace_back(id, time);
    }
  };
  explicit ListSource(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  core::SourceId id() const override { return kSourceId; }
  uint32_t period_s() const override { return 1; }
  fund::FundPlan build_requests(int64_t now) override {
    fund::FundPlan p;
    fund::FundRequest r;
    r.url = "static://list";
    r.cost = 1;
    r.timeout_ms = 10000;
    p.requests.push_back(r);
    p.next_due_ns = now + kSec;
    return p;
  }
  fund::ParseResult parse(const fund::FundRequest&, const fund::FundResponse&, int64_t now,
                          core::FundBatch& batch) override {
    std::lock_guard l(s_->mutex);
    for (const auto& [id, time] : s_->events) {
      core::FundEvent e;
      e.id = id;
      e.time_ns = time;
      e.fetched_ns = e.known_ns = now;
      e.actual = e.expected = e.before = e.revised_before = core::kFundNone;
      e.source = kSourceId;
      e.kind = 2;
      e.importance = 3;
      e.subject_kind = uint8_t(core::FundKeyKind::Country);
      e.subject_key = 840;
      e.country = 840;
      for (auto& v : e.value_sources) v = kSourceId;
      core::fund_batch_push(batch, e, "Rate decision", "");
    }
    return {};
  }
  std::string_view terms() const override { return "test list"; }

 private:
  std::shared_ptr<Shared> s_;
};

// An event source that counts the queries it passes on (and among them the worker's own
// polls, which ask for a week back and 60 days ahead) and the answers holding `watched`.
class Watching final : public strat::EventSource {
 public:
  Watching(std::shared_ptr<strat::EventSource> inner, uint64_t watched) : inner_(std::move(inner)), id_(watched) {}
  std::expected<std::vector<core::FundEvent>, std::string> query(int64_t from, int64_t to,
                                                                 std::span<const core::FundKey> keys) override {
    auto r = inner_->query(from, to, keys);
    ++queries;
    if (to - from == 67 * 86'400 * kSec) ++polls;
    if (r)
      for (const core::FundEvent& e : *r)
        if (e.id == id_) ++answers_with_event;
    return r;
  }
  std::atomic<uint64_t> queries{0};
  std::atomic<uint64_t> polls{0};
  std::atomic<uint64_t> answers_with_event{0};

 private:
  std::shared_ptr<strat::EventSource> inner_;
  uint64_t id_;
};

// The hub on a test clock a few seconds behind the wall clock, which places the
// worker's window (in the program both read the one clock), with the list source alone.
struct Hub {
  std::shared_ptr<fund::ManualClock> clock = std::make_shared<fund::ManualClock>(core::anchored_now_ns() - 5 * kSec);
  std::shared_ptr<ListSource::Shared> list = std::make_shared<ListSource::Shared>();
  std::shared_ptr<fund::test::RecordingTransport> transport = std::make_shared<fund::test::RecordingTransport>(clock);
  std::shared_ptr<fund::FundHub> hub;
  Hub() {
    FundBootInputs in;
    in.clock = clock;
    in.transport = transport;
    in.country = "US";
    in.sources.push_back(std::make_unique<ListSource>(list));
    FundBootResult r = fund_boot_start(std::move(in));
    EXPECT_TRUE(r.error.empty()) << r.error;
    hub = std::move(r.hub);
  }
  ~Hub() {
    if (hub) fund::fund_hub_stop(*hub);
  }
  // Steps the hub's clock (its source runs every second of it), never past the wall
  // clock, until `done`; a generous real-time deadline, never a fixed wait.
  template <class F>
  bool step_until(F&& done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      if (clock->now_ns() < core::anchored_now_ns() - kSec) clock->advance(100'000'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
};

StrategyRecord compiled(const char* name, const std::string& source) {
  auto c = script::script_compile(source, script::CompileOptions{});
  EXPECT_TRUE(c.module);
  StrategyRecord r;
  r.name = name;
  if (c.module) r.module_bytes = *c.module;
  r.instrument.id = 1;
  r.instrument.symbol = *core::symbol_from_text("BTCUSD");
  r.instrument.asset_class = core::AssetClass::CryptoSpot;
  r.instrument.price_exp = 2;
  r.instrument.tick_units = 1;
  strat::StrategyParams p;
  p.size = 1;
  r.params = p;
  return r;
}

// A paper strategy that buys on a fundamental event: an event the hub's store takes
// after the worker's first look reaches the strategy, and its order goes out.
TEST(EventDelivery, AStoreEventReachesAPaperStrategy) {
  Hub h;
  ASSERT_TRUE(h.hub);
  constexpr uint64_t kEvent = 0xfeed'0001;
  auto source = std::make_shared<Watching>(fund_event_source(h.hub), kEvent);
  auto engine = std::make_shared<test::FakeEngine>();
  core::Instrument btc;
  btc.id = 1;
  btc.symbol = *core::symbol_from_text("BTCUSD");
  btc.asset_class = core::AssetClass::CryptoSpot;
  engine->instruments = {btc};
  AutomationWorker worker(engine, source);
  worker.send({AutomationCommandKind::Add, false, 1,
               compiled("News", "strategy \"E\" with size = 1\non event e:\n    buy()\nplot(high)\n")});
  worker.send({AutomationCommandKind::Start, false, 1, std::nullopt});
  const auto armed = [&] {
    const auto r = worker.reports();
    return r.size() == 1 && r[0].state == SlotReportState::Armed;
  };
  ASSERT_TRUE(h.step_until(armed)) << (worker.reports().empty() ? "" : worker.reports()[0].state_text);
  core::StreamRecord trade;
  trade.time = core::anchored_now_ns();
  trade.kind = 1;
  trade.instrument = 1;
  trade.flags = core::kStreamFlagEndOfBatch;
  const int64_t price = 25'000, qty = 1;
  std::memcpy(reinterpret_cast<char*>(&trade) + 16, &price, 8);
  std::memcpy(reinterpret_cast<char*>(&trade) + 24, &qty, 8);
  engine->publish({trade});
  // The worker's first poll only notes what is there (the strategy's own reads of the
  // event values go through the same source).
  ASSERT_TRUE(h.step_until([&] { return source->polls.load() >= 1; }));
  EXPECT_EQ(source->answers_with_event.load(), 0u);
  h.list->add(kEvent, core::anchored_now_ns() + kDayNs);
  const auto sent = [&] {
    const auto r = worker.reports();
    return r.size() == 1 && r[0].orders_sent >= 1;
  };
  ASSERT_TRUE(h.step_until(sent)) << "the event never reached the strategy: " << source->polls.load() << " polls, "
                                  << source->answers_with_event.load() << " answers with the event";
  EXPECT_GE(source->answers_with_event.load(), 1u);
  EXPECT_EQ(engine->posted.size(), 1u);
  EXPECT_TRUE(h.transport->snapshot().empty()) << "nothing goes over the network";
}

// A strategy test on a recorded day asks the hub's store, through the request's event
// source, for the events around its bars, and the store's event of that day is in the answer.
TEST(EventDelivery, AStoreEventReachesAStrategyTest) {
  Hub h;
  ASSERT_TRUE(h.hub);
  constexpr int64_t kDay = 20'000;
  constexpr uint64_t kEvent = 0xfeed'0002;
  h.list->add(kEvent, kDay * kDayNs + 12 * 3600 * kSec);
  // The store holds the event before the test starts.
  auto probe = fund_event_source(h.hub);
  ASSERT_TRUE(probe);
  ASSERT_TRUE(h.step_until([&] {
    auto r = probe->query(kDay * kDayNs, (kDay + 1) * kDayNs,
                          std::vector<core::FundKey>{{840, 0, core::FundKeyKind::Country}});
    return r && !r->empty();
  }));
  const fs::path root = fs::temp_directory_path() / ("qx_event_delivery_" + std::to_string(::getpid()));
  fs::remove_all(root);
  ASSERT_TRUE(backtest::testing::record_day(root, kDay, backtest::testing::generate_day(kDay, 11, 3000)));
  auto module =
      script::script_compile("strategy \"News\" with size = 1\nplot(events.next())\n", script::CompileOptions{});
  ASSERT_TRUE(module.module);
  TestRequest r;
  r.script_name = "News";
  r.module_bytes = *module.module;
  r.recordings_folder = root.string();
  r.data_folder = (root / "data").string();
  r.symbol = "TESTUSD";
  r.venue = core::VenueCode::Synth;
  r.limits_note = "none";
  r.bar_context = bars::BarType{1, 25, 0};
  r.warmup_sessions = 0;
  auto source = std::make_shared<Watching>(fund_event_source(h.hub), kEvent);
  r.fundamentals = source;
  TestProgressCells cells;
  const TestOutcome got = strategy_test_run(r, cells);
  fs::remove_all(root);
  ASSERT_TRUE(std::holds_alternative<StrategyTestResult>(got)) << std::get<std::string>(got);
  EXPECT_GT(source->queries.load(), 0u);
  EXPECT_GT(source->answers_with_event.load(), 0u) << "the run never saw the store's event";
}

}  // namespace
}  // namespace qx::app
