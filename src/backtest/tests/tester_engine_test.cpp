// The run's engine and its order cycles: when a strategy's order reaches the
// order management relative to the events around it, the warm-up, and the
// guard against a strategy that keeps answering its own orders.
#include <gtest/gtest.h>

#include "backtest/tester_engine.hpp"
#include "core/instrument.hpp"

namespace qx::backtest {
namespace {

constexpr int64_t kMs = 1'000'000;

core::Instrument instrument() {
  core::Instrument i;
  i.id = 1;
  i.venue = core::VenueCode::Synth;
  i.symbol = *core::symbol_from_text("TESTUSD");
  i.price_exp = 2;
  i.tick_units = 1;
  i.qty_exp = 0;
  i.lot_units = 1;
  i.point_value = 1'000'000;
  return i;
}

core::MarketEvent trade(int64_t t, bool batch_end) {
  core::MarketEvent e;
  e.ts_exch = e.ts_recv = t;
  e.price = 100;
  e.qty = 1;
  e.meta = core::market_event_meta(1, core::MarketEventKind::Trade, 1, batch_end ? core::kFlagEndOfBatch : 0, 0);
  return e;
}

// Notes what the engine looked like each time the records were pumped, and
// may answer with a new order each time.
struct Probe final : RecordPump {
  TesterEngine* e = nullptr;
  struct Seen {
    uint64_t applied;
    int64_t last_event, clock;
  };
  std::vector<Seen> seen;
  bool answer = false;
  void pump() override {
    seen.push_back({e->orders_applied, e->last_event_ns, e->engine.shard.data_clock_ns});
    if (answer) tester_submit_order(*e, oms::MsgCancel{99}, 0, e->last_event_ns);
  }
};

struct Fixture {
  TesterEngine e;
  Probe probe;
  Fixture(int64_t latency, int64_t warmup_end) {
    engine::EngineSettings s = engine::engine_settings_tester();
    s.order_capacity = 1 << 10;
    s.level_capacity = 1 << 10;
    s.flow_ring_len = 16;
    s.stream_ring_capacity = 1 << 10;
    auto built = engine::local_engine_build(s, {{instrument(), feed::BookMode::Levels}});
    EXPECT_TRUE(built.has_value());
    e.engine = std::move(*built);
    e.order_latency_ns = latency;
    e.warmup_end_ns = warmup_end;
    probe.e = &e;
    e.pump = &probe;
  }
  // The pump that followed the order cycle which applied the first order.
  const Probe::Seen* first_cycle() const {
    for (const Probe::Seen& s : probe.seen)
      if (s.applied > 0) return &s;
    return nullptr;
  }
};

TEST(OrderCycles, WhenOrdersReachTheOrderManagement) {
  const struct {
    const char* name;
    int64_t submit_at;             // the order's own time (0: sent without one)
    std::vector<int64_t> events;   // receive times, ms, after the first event at 10 ms
    std::vector<bool> batch_ends;  // of those events
    int64_t applied_after_event;   // the last event before the order went in (ms)
    int64_t clock;                 // the time it went in with (ms)
  } cases[] = {
      // Due at 12 ms, exactly the next event's time: it goes in before that event.
      {"due at the event", 10, {12, 13}, {true, true}, 10, 12},
      // Sent at time 0: due long ago, it goes in at the next batch end with the
      // last event's time.
      {"time 0", 0, {11, 12, 13}, {true, true, true}, 10, 10},
      // Sent with a time before the last event's: due 2 ms after that time.
      {"earlier time", 9, {11, 12, 13}, {true, true, true}, 10, 11},
      // Due at 12 ms inside a batch of 11 to 14 ms: it waits for the batch end and
      // goes in with the last event's time.
      {"mid-batch", 10, {11, 12, 13, 14, 20}, {false, false, false, true, true}, 14, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(2 * kMs, 0);
    core::MarketEvent first = trade(10 * kMs, true);
    ASSERT_TRUE(local_apply_batch(f.e, &first, 1).has_value());
    tester_submit_order(f.e, oms::MsgCancel{1}, 0, c.submit_at * kMs);
    for (size_t i = 0; i < c.events.size(); i++) {
      core::MarketEvent ev = trade(c.events[i] * kMs, c.batch_ends[i]);
      ASSERT_TRUE(local_apply_batch(f.e, &ev, 1).has_value());
    }
    const Probe::Seen* s = f.first_cycle();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->last_event, c.applied_after_event * kMs);
    EXPECT_EQ(s->clock, c.clock * kMs);
    EXPECT_EQ(f.e.orders_applied, 1u);
    EXPECT_TRUE(f.e.pending.empty());
  }
}

TEST(OrderCycles, OrdersOfTheWarmUpAreCountedNotSent) {
  Fixture f(0, 20 * kMs);
  core::MarketEvent a = trade(10 * kMs, true);
  ASSERT_TRUE(local_apply_batch(f.e, &a, 1).has_value());
  EXPECT_TRUE(f.e.in_warmup);
  tester_submit_order(f.e, oms::MsgCancel{1}, 0, 10 * kMs);
  EXPECT_EQ(f.e.unsent_orders, 1u);
  EXPECT_TRUE(f.e.pending.empty());
  core::MarketEvent b = trade(20 * kMs, true);
  ASSERT_TRUE(local_apply_batch(f.e, &b, 1).has_value());
  EXPECT_FALSE(f.e.in_warmup);
  tester_submit_order(f.e, oms::MsgCancel{1}, 0, 20 * kMs);
  EXPECT_EQ(f.e.pending.size(), 1u);
  EXPECT_EQ(f.e.pending[0].due_ns, 20 * kMs);
  // An empty batch changes nothing; an event on no instrument still ends its batch.
  ASSERT_TRUE(local_apply_batch(f.e, nullptr, 0).has_value());
  core::MarketEvent stray = trade(21 * kMs, true);
  stray.set_slot(9);
  ASSERT_TRUE(local_apply_batch(f.e, &stray, 1).has_value());
  EXPECT_EQ(f.e.events_unmapped, 1u);
  EXPECT_TRUE(f.e.at_boundary);
  EXPECT_EQ(f.e.orders_applied, 1u);
}

TEST(OrderCycles, AStrategyAnsweringItsOwnOrdersIsStopped) {
  Fixture f(0, 0);
  core::MarketEvent a = trade(10 * kMs, true);
  ASSERT_TRUE(local_apply_batch(f.e, &a, 1).has_value());
  tester_submit_order(f.e, oms::MsgCancel{1}, 0, 10 * kMs);
  f.probe.answer = true;
  f.probe.seen.clear();
  core::MarketEvent b = trade(11 * kMs, true);
  auto r = local_apply_batch(f.e, &b, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(backtest_error_text(r.error()),
            "backtest_failed: the strategy keeps reacting to its own orders without market data in between");
  EXPECT_EQ(f.e.orders_applied, uint64_t(kRunawayCycles) + 1);
  EXPECT_EQ(f.e.last_event_ns, 10 * kMs);  // the event was not applied
}

}  // namespace
}  // namespace qx::backtest
