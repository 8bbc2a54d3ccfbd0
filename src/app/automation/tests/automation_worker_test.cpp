#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "app/automation/automation_worker.hpp"
#include "app/automation/tests/fake_engine.hpp"
#include "core/time.hpp"

namespace qx::app {
namespace {

// A core that arms by a table and records what it was asked.
struct FakeCore : AutomationCore {
  std::mutex mu;
  uint32_t next = 1;
  std::map<uint32_t, SlotReportState> states;
  std::map<uint32_t, uint32_t> instrument_of;
  std::vector<std::string> calls;
  std::atomic<size_t> processed{0};
  std::expected<std::pair<uint32_t, uint16_t>, std::string> add(const StrategyRecord& r) override {
    std::lock_guard l(mu);
    if (r.name == "broken") return std::unexpected(std::string("not a valid script module"));
    const uint32_t id = next++;
    states[id] = SlotReportState::Signals;
    instrument_of[id] = r.instrument.id;
    return std::pair{id, static_cast<uint16_t>(10 + id)};
  }
  std::expected<void, ArmRefusal> arm(uint32_t id) override {
    std::lock_guard l(mu);
    for (auto& [o, st] : states)
      if (o != id && instrument_of[o] == instrument_of[id] && st == SlotReportState::Armed)
        return std::unexpected(ArmRefusal{true, {}});
    states[id] = SlotReportState::Armed;
    return {};
  }
  bool active(uint32_t id) override { return states[id] == SlotReportState::Armed; }
  void stop(uint32_t id, bool close) override {
    states[id] = SlotReportState::Stopped;
    calls.push_back("stop " + std::to_string(id) + (close ? " close" : ""));
  }
  void stop_all(bool close) override {
    for (auto& [id, st] : states)
      if (st == SlotReportState::Armed) st = SlotReportState::Signals;
    calls.push_back(std::string("stop_all") + (close ? " close" : ""));
  }
  void remove(uint32_t id) override {
    states.erase(id);
    calls.push_back("remove " + std::to_string(id));
  }
  void process(const core::StreamRecord&) override { ++processed; }
  std::optional<AutomationInstanceView> view(uint32_t id) override {
    if (!states.count(id)) return std::nullopt;
    AutomationInstanceView v;
    v.state = states[id];
    return v;
  }
  std::optional<std::string> take_last_error() override { return std::nullopt; }
  struct Delivered {
    uint32_t instrument;
    double id, revision;
    int64_t time, orders_time;
  };
  std::vector<Delivered> delivered;
  bool deliver_event(uint32_t instrument, const std::array<double, 32>& values, int64_t time,
                     int64_t orders_time) override {
    std::lock_guard l(mu);
    delivered.push_back({instrument, values[11], values[9], time, orders_time});
    return true;
  }
  std::vector<Delivered> deliveries() {
    std::lock_guard l(mu);
    return delivered;
  }
};

StrategyRecord record(const char* name, uint32_t instrument, const char* symbol) {
  StrategyRecord r;
  r.name = name;
  r.instrument.id = instrument;
  r.instrument.symbol = *core::symbol_from_text(symbol);
  r.instrument.tick_units = 1;
  return r;
}

struct Running {
  std::shared_ptr<test::FakeEngine> engine = std::make_shared<test::FakeEngine>();
  Channel<AutomationCommand> commands;
  AutomationShared shared;
  FakeCore core;
  std::thread thread;
  std::shared_ptr<test::FakeEvents> events;
  void start() {
    thread = std::thread([this] { automation_loop(commands, engine, shared, core, events); });
  }
  ~Running() {
    shared.stop = true;
    if (thread.joinable()) thread.join();
  }
  void send(AutomationCommandKind k, uint32_t slot, std::optional<StrategyRecord> r = std::nullopt,
            bool close = false) {
    commands.send(AutomationCommand{k, close, slot, std::move(r)});
  }
  // The reports once `pred` holds for them.
  template <class P>
  std::vector<SlotReport> until(P&& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::vector<SlotReport> copy;
      {
        std::lock_guard l(shared.lock);
        copy = shared.reports;
      }
      if (pred(copy) || std::chrono::steady_clock::now() > end) return copy;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

bool has_line(const SlotReport& r, const std::string& line) {
  return std::find(r.log.begin(), r.log.end(), line) != r.log.end();
}

TEST(AutomationWorker, UnavailableMode) {
  Running w;
  w.engine->stream_error = core::ApiError::engine_stopped();
  w.send(AutomationCommandKind::Add, 5, record("a", 1, "BTCUSD"));
  w.send(AutomationCommandKind::Start, 5);
  w.send(AutomationCommandKind::Add, 2, record("b", 1, "BTCUSD"));
  w.start();
  const auto r = w.until([](const auto& v) { return v.size() == 2; });
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].slot, 5u);  // in the order received
  EXPECT_EQ(r[1].slot, 2u);
  EXPECT_EQ(r[0].state, SlotReportState::Faulted);
  EXPECT_EQ(r[0].state_text, "automation is not available on this data source (EngineStopped)");
}

core::StreamRecord stream_record(uint8_t kind, uint32_t instrument, int64_t time, uint16_t owner = 0, int64_t price = 0,
                                 int64_t qty = 0, uint8_t side = 0, uint8_t aux2 = 0) {
  core::StreamRecord r;
  r.time = time;
  r.kind = kind;
  r.instrument = instrument;
  r.sub_key = owner;
  r.side = side;
  r.aux2 = aux2;
  r.flags = core::kStreamFlagEndOfBatch;
  std::memcpy(reinterpret_cast<char*>(&r) + 16, &price, 8);
  std::memcpy(reinterpret_cast<char*>(&r) + 24, &qty, 8);
  return r;
}

TEST(AutomationWorker, CommandsRecordsAndReports) {
  Running w;
  core::Instrument btc;
  btc.id = 1;
  w.engine->instruments = {btc};
  w.start();
  w.send(AutomationCommandKind::Add, 2, record("Trend", 1, "BTCUSD"));
  w.send(AutomationCommandKind::Add, 1, record("Revert", 1, "BTCUSD"));
  w.send(AutomationCommandKind::Add, 3, record("broken", 1, "BTCUSD"));
  w.send(AutomationCommandKind::Start, 2);
  w.send(AutomationCommandKind::Start, 1);
  w.send(AutomationCommandKind::Start, 99);  // unknown: nothing
  auto r = w.until([](const auto& v) { return v.size() == 3 && v[1].state == SlotReportState::Armed; });
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].slot, 1u);  // sorted by slot
  EXPECT_EQ(r[0].last_message, "BTCUSD is being traded by Trend");
  EXPECT_TRUE(has_line(r[1], "Trend: paper trading started"));
  EXPECT_EQ(r[2].state, SlotReportState::Faulted);
  EXPECT_EQ(r[2].state_text, "not a valid script module");

  // Records: a trade, a refusal and a fill of slot 2's orders (owner 11: its instance came first), a refusal of
  // nobody's.
  w.engine->publish({stream_record(1, 1, 100, 0, 250, 1), stream_record(10, 1, 101, 11, 0, 0, 1, 3),
                     stream_record(11, 1, 102, 11, 250, 2, 1), stream_record(10, 1, 103, 0, 0, 0, 1, 3)});
  r = w.until([](const auto& v) { return v.size() == 3 && !v[1].fills.empty(); });
  ASSERT_EQ(r[1].fills.size(), 1u);
  EXPECT_EQ(r[1].fills[0], (FillMarker{102, 250, true}));
  EXPECT_EQ(r[1].refusals, 1u);
  EXPECT_EQ(r[1].last_message, "The paper account refused an order: MaxDailyLoss");
  EXPECT_EQ(r[0].refusals, 0u);

  w.send(AutomationCommandKind::StopAll, 0, std::nullopt, false);
  r = w.until([](const auto& v) { return v.size() == 3 && v[1].state == SlotReportState::Signals; });
  EXPECT_TRUE(has_line(r[1], "stopped by Stop all automated trading"));
  w.send(AutomationCommandKind::Stop, 1, std::nullopt, true);
  w.send(AutomationCommandKind::Remove, 3);
  r = w.until([](const auto& v) { return v.size() == 2 && v[0].state == SlotReportState::Stopped; });
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(has_line(r[0], "stopped, position closed"));
  w.shared.stop = true;
  w.thread.join();
  EXPECT_TRUE(w.engine->closed);
  EXPECT_EQ(w.core.calls.back(), "stop_all");  // the exit disarms without closing
  EXPECT_EQ(w.core.processed.load(), 4u);
}

// Scheduled events of a slot's instrument: the first poll only learns what exists,
// later polls hand over new events and revisions in time order, the handlers at the
// event's own time and the orders step at the delivery time (an event polled up to
// half a second late would otherwise meet the running-behind guard); a failed query
// hands nothing over and the next poll catches up.
TEST(AutomationWorker, FundamentalEventsDelivery) {
  Running w;
  core::Instrument btc;
  btc.id = 1;
  btc.symbol = *core::symbol_from_text("BTCUSD");
  btc.venue = core::VenueCode(1);
  w.engine->instruments = {btc};
  w.events = std::make_shared<test::FakeEvents>();
  w.events->add(1, 0, 1'000);
  const auto wait_for = [](auto&& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
  };
  StrategyRecord traded = record("a", 1, "BTCUSD");
  traded.instrument = btc;
  w.send(AutomationCommandKind::Add, 5, traded);
  w.start();
  ASSERT_TRUE(wait_for([&] { return w.events->count() >= 1; }));
  {
    std::lock_guard l(w.events->mu);
    EXPECT_EQ(w.events->keys, core::instrument_fund_keys(btc));
    EXPECT_EQ(w.events->span, 67 * 86'400'000'000'000);
  }
  const uint64_t primed_at = w.events->count();
  ASSERT_TRUE(wait_for([&] { return w.events->count() > primed_at; }));
  EXPECT_TRUE(w.core.deliveries().empty());  // the event known at the first poll is not news

  const int64_t before = core::anchored_now_ns();
  w.events->add(7, 0, 5'000, 9'000);  // its time is the later of the two
  w.events->add(1, 1, 2'000);         // a new revision of the first event
  w.events->add(3, 0, 2'000);
  ASSERT_TRUE(wait_for([&] { return w.core.deliveries().size() >= 3; }));
  auto d = w.core.deliveries();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].id, 1);  // by known time, then id
  EXPECT_EQ(d[0].revision, 1);
  EXPECT_EQ(d[1].id, 3);
  EXPECT_EQ(d[2].id, 7);
  EXPECT_EQ(d[0].time, 2'000);
  EXPECT_EQ(d[2].time, 9'000);
  for (const auto& e : d) {
    EXPECT_EQ(e.instrument, 1u);
    EXPECT_GE(e.orders_time, before);
  }

  {
    std::lock_guard l(w.events->mu);
    w.events->fail = true;
  }
  w.events->add(8, 0, 3'000);
  const uint64_t failing_at = w.events->count();
  ASSERT_TRUE(wait_for([&] { return w.events->count() > failing_at + 1; }));
  EXPECT_EQ(w.core.deliveries().size(), 3u);
  {
    std::lock_guard l(w.events->mu);
    w.events->fail = false;
  }
  ASSERT_TRUE(wait_for([&] { return w.core.deliveries().size() >= 4; }));
  d = w.core.deliveries();
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[3].id, 8);
}

// A slot's instrument is polled from the moment the slot is added: a market
// that has sent nothing yet still gets its events, and an instrument without a
// slot is never asked about.
TEST(AutomationWorker, EventsPolledFromSlotAdd) {
  Running w;
  core::Instrument btc, eth;
  btc.id = 1;
  btc.symbol = *core::symbol_from_text("BTCUSD");
  btc.venue = core::VenueCode(1);
  eth.id = 2;
  eth.symbol = *core::symbol_from_text("ETHUSD");
  eth.venue = core::VenueCode(1);
  w.engine->instruments = {btc, eth};
  w.events = std::make_shared<test::FakeEvents>();
  const auto wait_for = [](auto&& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
  };
  w.start();
  ASSERT_TRUE(wait_for([&] { return w.shared.publications.load() >= 1; }));
  // Records of the instrument no slot trades start no poll.
  w.engine->publish({stream_record(1, 2, 100, 0, 250, 1)});
  ASSERT_TRUE(wait_for([&] { return w.core.processed >= 1; }));

  StrategyRecord traded = record("a", 1, "BTCUSD");
  traded.instrument = btc;
  w.send(AutomationCommandKind::Add, 5, traded);
  ASSERT_TRUE(wait_for([&] { return w.events->count() >= 1; }));  // primed, with no record of BTCUSD
  {
    std::lock_guard l(w.events->mu);
    EXPECT_EQ(w.events->keys, core::instrument_fund_keys(btc));
  }
  w.events->add(4, 0, 1'000);
  ASSERT_TRUE(wait_for([&] { return w.core.deliveries().size() >= 1; }));
  const auto d = w.core.deliveries();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].instrument, 1u);
  EXPECT_EQ(d[0].id, 4);
  std::lock_guard l(w.events->mu);
  for (const auto& k : w.events->asked) EXPECT_EQ(k, core::instrument_fund_keys(btc));
}

// A fill that comes within 100 ms of the last publication is shown by the next
// pass that may publish, even when no record follows it.
TEST(AutomationWorker, AChangeTooSoonAfterAPublicationIsPublishedByALaterQuietPass) {
  constexpr int64_t ms = 1'000'000;
  ReportGate g;
  struct Step {
    bool records;
    int64_t at_ms;
    bool publishes;
  };
  const Step steps[] = {
      {false, 0, true},     // the first pass publishes the starting reports
      {false, 50, false},   // nothing changed
      {true, 60, false},    // a fill 60 ms after the publication: held back
      {false, 99, false},   // still inside the spacing
      {false, 100, true},   // quiet, but the held fill goes out
      {false, 500, false},  // nothing left to publish
      {true, 700, true},    // a change after the spacing goes out at once
  };
  for (const Step& s : steps) EXPECT_EQ(g.pass(s.records, s.at_ms * ms), s.publishes) << "at " << s.at_ms << " ms";
}
}  // namespace
}  // namespace qx::app
