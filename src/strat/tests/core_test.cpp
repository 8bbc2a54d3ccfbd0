// The strategy core driven by stream records: the golden strategy closes a bar,
// its order request goes out with its stop leg, fills move its position and a
// position report reconciles it.
#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "strat/core.hpp"
#include "strat/errors.hpp"
#include "wasm/tests/testkit.hpp"

namespace qx::strat {
namespace {

constexpr int64_t kSec = 1'000'000'000;
const int64_t kT0 = 20'000 * 86'400 * kSec + 3600 * kSec;

struct Backend : StrategyBackend {
  std::vector<oms::OmsMessage> sent;
  std::vector<uint64_t> ids;
  int cancel_alls = 0;
  std::vector<bool> cancel_protection;
  uint16_t next_owner = 4;
  std::optional<core::ApiError> order_state_error;
  std::vector<uint32_t> order_states;
  std::expected<uint16_t, core::ApiError> register_owner(std::string_view, uint8_t) override { return next_owner++; }
  std::expected<OrderSideView, core::ApiError> order_state(uint32_t instrument) override {
    order_states.push_back(instrument);
    if (order_state_error) return std::unexpected(*order_state_error);
    return OrderSideView{instrument, 2, {11, 12}};
  }
  void cancel_all(uint16_t, uint32_t, uint32_t, bool protection) override {
    cancel_alls++;
    cancel_protection.push_back(protection);
  }
  SubmitAnswer submit(const oms::OmsMessage& m, uint64_t id, int64_t) override {
    sent.push_back(m);
    ids.push_back(id);
    return std::holds_alternative<oms::MsgCancel>(m) ? SubmitAnswer::Accepted : answer;
  }
  std::optional<int64_t> now() override { return std::nullopt; }
  SubmitAnswer answer = SubmitAnswer::Accepted;
};

OrderInstrument instrument(uint32_t id = 7, double tick = 0.25) {
  OrderInstrument oi;
  oi.id = id;
  oi.tick_size = tick;
  return oi;
}

StrategyParams sized(OnFault on_fault = OnFault::KeepProtection) {
  StrategyParams p;
  p.size = 1;
  p.on_fault = on_fault;
  return p;
}

// Adds with header changes made by `edit` first.
template <class Edit>
std::expected<uint32_t, StrategyCoreError> add_with(StrategyCore& core, StrategyBackend& backend,
                                                    const wasm::test::Bytes& bytes,
                                                    std::optional<StrategyParams> params, Edit edit,
                                                    OrderInstrument oi = instrument()) {
  auto m = wasm::load_script_module(bytes);
  EXPECT_TRUE(m);
  auto inst = strat_create_instance(StrategyInstanceRequest{"s", {}, *m, params, {}, oi.id, std::nullopt});
  EXPECT_TRUE(inst);
  edit(inst->header);
  return strat_core_add_instance(core, backend, std::move(*inst), oi, {}, bars::BarType{1, 2, 0}, kT0);
}

// Loads `bytes` and adds one instance of it to the core (an indicator when `params` is none
// and `trading` is false); the instance id or the core's refusal.
std::expected<uint32_t, StrategyCoreError> add(StrategyCore& core, Backend& backend, const wasm::test::Bytes& bytes,
                                               std::optional<StrategyParams> params, bars::BarType bars,
                                               OrderInstrument oi = instrument(), bool trading = true,
                                               features::FrameInstrument fi = {}) {
  auto m = wasm::load_script_module(bytes);
  EXPECT_TRUE(m);
  auto inst = strat_create_instance(StrategyInstanceRequest{"s", {}, *m, params, {}, oi.id, std::nullopt});
  EXPECT_TRUE(inst);
  if (!trading) inst->header.state[0] = 0;
  return strat_core_add_instance(core, backend, std::move(*inst), oi, fi, bars, kT0);
}

// A session's end reaches the scripts at the open time of the first bar the
// instrument's first row stores, the least time before any bar.
TEST(StrategyCore, SessionEndTimeIsTheFirstStoredBarsOpen) {
  StrategyCore core;
  Backend backend;
  auto id = add(core, backend, wasm::test::golden(), std::nullopt, bars::BarType{1, 3, 0}, instrument(), false);
  ASSERT_TRUE(id) << strategy_core_error_text(id.error());
  EXPECT_EQ(strat_session_end_time(core.instruments.at(7)), INT64_MIN);
  for (int i = 0; i < 7; i++) {
    CoreRecord r;
    r.kind = 1, r.instrument = 7, r.time = kT0 + 5 * kSec + i * kSec, r.order_time = r.time, r.price = 400 + i;
    r.qty = 1, r.side = 1, r.flags = 1;
    strat_core_process_update(core, backend, r);
  }
  const CoreInstrument& ci = core.instruments.at(7);
  ASSERT_GE(ci.frame->series.at(0).series.bars.size(), 2u);
  EXPECT_EQ(strat_session_end_time(ci), ci.frame->series[0].series.bars.front().open_time);
  EXPECT_EQ(strat_session_end_time(ci), kT0 + 5 * kSec);
}

TEST(StrategyCore, GoldenStrategyTradesThroughTheCore) {
  StrategyCore core;
  Backend backend;
  OrderInstrument oi = instrument();
  oi.tick_units = 25;
  oi.price_exp = 2;
  features::FrameInstrument fi;
  fi.tick_units = 25;
  fi.price_exp = 2;
  auto id = add(core, backend, wasm::test::golden(), sized(), bars::BarType{1, 3, 0}, oi, true, fi);
  ASSERT_TRUE(id) << strategy_core_error_text(id.error());
  EXPECT_EQ(strat_core_arm(core, 99).error().kind, StrategyCoreError::Kind::UnknownInstance);
  // Adding ran init.
  CoreInstance& ci = core.instances.at(*id);
  ASSERT_FALSE(ci.fault);
  EXPECT_EQ(ci.updates, 1u);
  EXPECT_EQ(ci.view.status.kind, StrategyStateKind::Signals);  // may place orders, not armed yet
  ASSERT_TRUE(strat_core_arm(core, *id));
  EXPECT_EQ(ci.view.status.kind, StrategyStateKind::Armed);
  for (int i = 0; i < 4; i++) {
    CoreRecord r;
    // Within the first second: the golden timer (every second, out of fuel by design) has not fired yet.
    r.kind = 1, r.instrument = 7, r.time = kT0 + i * kSec / 8, r.order_time = r.time, r.price = 400 + i, r.qty = 1,
    r.side = 1;
    r.flags = i == 3 ? 1 : 0;
    strat_core_process_update(core, backend, r);
  }
  ASSERT_FALSE(ci.fault) << ci.fault->message;
  const InstanceOutputs* out = strat_core_instance_outputs(core, *id);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->plots.size(), 1u);
  EXPECT_FALSE(out->plots[0].empty());
  EXPECT_EQ(out->marks.size(), 1u);
  // The app's copy: the price-pane plot in prices, the mark with its text.
  InstanceViewCopy copy;
  strat_copy_instance_view(ci.view, OutputKey{INT64_MIN, 0, 0, 0, 0}, copy);
  ASSERT_EQ(copy.series.size(), 1u);
  ASSERT_EQ(copy.series[0].points.size(), out->plots[0].size());
  for (size_t i = 0; i < copy.series[0].points.size(); i++) {
    if (!std::isnan(out->plots[0][i].value)) {
      EXPECT_DOUBLE_EQ(copy.series[0].points[i].value, out->plots[0][i].value / 100);
    }
  }
  ASSERT_EQ(copy.marks.size(), 1u);
  EXPECT_EQ(copy.marks[0].text_length, out->marks[0].text_length);
  EXPECT_EQ(copy.short_name.view(), ci.name.substr(0, 31));
  // The go_long request with its 2.0 price-distance stop: 8 steps.
  ASSERT_EQ(backend.sent.size(), 1u);
  const auto& order = std::get<oms::MsgNewWithExits>(backend.sent[0]);
  EXPECT_EQ(order.entry.qty, 1);
  EXPECT_EQ(order.exits.stop.value, 8);
  EXPECT_EQ(backend.ids[0] >> 48, 4u);

  CoreRecord acc;
  acc.kind = 9, acc.instrument = 7, acc.owner = 4, acc.order_id = 500, acc.client_order_id = backend.ids[0];
  acc.qty = 1, acc.side = 1, acc.time = kT0 + kSec / 2;
  strat_core_process_update(core, backend, acc);
  EXPECT_EQ(ci.orders.book.working_entry_orders.size(), 1u);
  CoreRecord fill = acc;
  fill.kind = 11, fill.price = 403, fill.filled = 1;
  strat_core_process_update(core, backend, fill);
  EXPECT_EQ(ci.orders.book.position, 1);
  EXPECT_TRUE(ci.orders.book.working_entry_orders.empty());
  CoreRecord report;
  report.kind = 17, report.instrument = 7, report.position_after = 0;
  strat_core_process_update(core, backend, report);
  EXPECT_EQ(ci.orders.book.position, 0);
  EXPECT_EQ(ci.orders.state, InstanceRunState::Running);
  EXPECT_EQ(backend.cancel_alls, 1);
  EXPECT_EQ(out->log.back().rfind("resync: 1 of this strategy's position was closed outside it", 0), 0u);
  // A trade past the first whole second fires the timer, which runs out of fuel on its line.
  CoreRecord later;
  later.kind = 1, later.instrument = 7, later.time = kT0 + kSec, later.price = 404, later.qty = 1, later.side = 1;
  strat_core_process_update(core, backend, later);
  ASSERT_TRUE(ci.fault);
  EXPECT_NE(ci.fault->message.find("fuel budget of 200000"), std::string::npos) << ci.fault->message;
  EXPECT_NE(ci.fault->line, 0u);
  strat_core_remove_instance(core, backend, *id);
  EXPECT_EQ(strat_core_instance_outputs(core, *id), nullptr);
}

// A pause that the orders step makes (the fifth refused submission within a
// minute) shows in the instance's status at once.
TEST(StrategyCore, RejectPauseShowsInTheStatus) {
  StrategyCore core;
  Backend backend;
  backend.answer = SubmitAnswer::Refused;
  auto id = add(core, backend, wasm::test::golden(), sized(), bars::BarType{1, 3, 0});
  ASSERT_TRUE(id) << strategy_core_error_text(id.error());
  ASSERT_TRUE(strat_core_arm(core, *id));
  CoreInstance& ci = core.instances.at(*id);
  ASSERT_TRUE(ci.orders.guards);
  for (int k = 0; k < 4; k++) ci.orders.guards->reject_times[k] = kT0 + k;
  ci.orders.guards->rejects = 4;
  wasm::OrderRequest r{};
  r.kind = 20, r.action = 9, r.size = 1, r.argument_bits = 1;
  ci.orders.pending.push_back(r);
  strat_core_place_orders(core, backend, 7, kT0 + kSec);
  EXPECT_EQ(backend.sent.size(), 1u);
  EXPECT_EQ(ci.orders.state, InstanceRunState::PausedRejects);
  EXPECT_EQ(ci.view.status.kind, StrategyStateKind::Paused);
}

// A fault under on_fault `Exit` closes the position and cancels with protection;
// a plain stop only cancels, keeping protection.
TEST(StrategyCore, StoppingAndFaults) {
  const wasm::test::Bytes golden = wasm::test::golden();
  for (bool fault : {true, false}) {
    StrategyCore core;
    Backend backend;
    auto id = add(core, backend, golden, sized(OnFault::Exit), bars::BarType{1, 1000, 0});
    ASSERT_TRUE(id);
    CoreInstance& ci = core.instances.at(*id);
    ASSERT_TRUE(strat_core_arm(core, *id));
    ci.orders.book.position = 3;
    ci.orders.book.working_entry_orders[9] = WorkingEntry{1, 0, oms::Side::Buy};
    if (fault) {
      // The timer loops until its fuel runs out.
      strat_core_run_update(ci, core.instruments.at(7), ScriptUpdate{3, 0}, 0, 4, kT0);
      ASSERT_TRUE(ci.fault);
      CoreRecord r;
      r.kind = 1, r.instrument = 7, r.time = kT0, r.price = 400, r.qty = 1, r.side = 1;
      strat_core_process_update(core, backend, r);
      EXPECT_EQ(ci.orders.state, InstanceRunState::Faulted);
      EXPECT_EQ(ci.view.status.kind, StrategyStateKind::Faulted);
      EXPECT_EQ(ci.view.status_text, ci.fault->message);
      ASSERT_EQ(backend.sent.size(), 2u);
      EXPECT_TRUE(std::holds_alternative<oms::MsgCancel>(backend.sent[0]));
      EXPECT_EQ(std::get<oms::MsgNew>(backend.sent[1]).request.qty, 3);
      EXPECT_EQ(std::get<oms::MsgNew>(backend.sent[1]).request.side, oms::Side::Sell);
      EXPECT_EQ(ci.outputs.log.back(),
                "fault: line 9: the script ran too long in one update (its fuel budget of 200000 was used up)");
    } else {
      strat_stop_all(core, backend, false);
      EXPECT_EQ(ci.orders.state, InstanceRunState::Running);
      EXPECT_TRUE(backend.sent.empty());
    }
    EXPECT_EQ(backend.cancel_alls, 1);
  }
}

TEST(StrategyCore, WarmUpRunsTheBarBodyOnReplayedCloses) {
  const wasm::test::Bytes golden = wasm::test::golden();
  StrategyCore core;
  Backend backend;
  auto id = add(core, backend, golden, sized(), bars::BarType{1, 2, 0});
  ASSERT_TRUE(id);
  CoreInstance& ci = core.instances.at(*id);
  std::vector<flow::TapeRow> trades(9);
  for (size_t i = 0; i < trades.size(); i++) {
    trades[i] = flow::TapeRow{};
    trades[i].time = kT0 + int64_t(i) * kSec;
    trades[i].price = 400 + int64_t(i);
    trades[i].qty = 1;
    trades[i].side = 1;
  }
  uint32_t fed = strat_warm_up(core, *id, trades, 0);
  EXPECT_GE(fed, 3u);
  EXPECT_FALSE(ci.fault);
  EXPECT_EQ(ci.updates, 2u + fed);                       // init, the replayed closes and the history end
  EXPECT_EQ(ci.script->call_statistics()[0], 1u + fed);  // the history end calls nothing in the module
  // Each replayed close asked for go_long: history never trades, so none of
  // them waits to be placed at the first live batch.
  EXPECT_EQ(ci.orders.pending.size(), 0u);
  EXPECT_EQ(ci.orders.submissions, 0u);
  EXPECT_TRUE(backend.sent.empty());
  EXPECT_EQ(core.instruments.at(7).instrument.last_price, 408);
  // A cap stops the replay.
  auto id2 = add(core, backend, golden, sized(), bars::BarType{1, 2, 0}, instrument(8));
  ASSERT_TRUE(id2);
  EXPECT_EQ(strat_warm_up(core, *id2, trades, 2), 2u);
}

// The replay runs a closed bar's body with that bar's open time, as live bar closes do, and a
// cap ends the replay after the trade whose closes reach it, every close of that trade run.
TEST(StrategyCore, WarmUpBarsRunAtTheirOpenAndACapEndsAfterTheWholeTrade) {
  wasm::test::ScriptWat w;
  // Every bar writes one ladder line at 400 (its entry keeps the time of the last write).
  w.bar =
      "(i32.store (i32.const 0x3000) (i32.const 1)) (i32.store8 (i32.const 0x3010) (i32.const 9))"
      " (f64.store (i32.const 0x3018) (f64.const 400)) i32.const 0";
  const auto bytes = wasm::test::with_sections(wasm::test::wat(w.text()), wasm::test::meta(",\"ladders\":1"));
  std::vector<flow::TapeRow> trades(7);
  for (size_t i = 0; i < trades.size(); i++) {
    trades[i] = flow::TapeRow{};
    trades[i].time = kT0 + int64_t(i) * kSec;
    trades[i].price = 400;
    trades[i].qty = 1;
    trades[i].side = 1;
  }
  {
    StrategyCore core;
    Backend backend;
    auto id = add(core, backend, bytes, std::nullopt, bars::BarType{1, 2, 0}, instrument(), false);
    ASSERT_TRUE(id);
    const uint32_t fed = strat_warm_up(core, *id, trades, 0);
    const CoreInstance& ci = core.instances.at(*id);
    ASSERT_FALSE(ci.fault);
    ASSERT_GE(fed, 2u);
    ASSERT_EQ(ci.outputs.ladders.size(), 1u);
    // Two trades a bar: the last bar run opened at the trade two before the last one fed.
    const features::FrameSeries& s = core.instruments.at(7).frame->series[ci.armed.frame_row];
    const int64_t last_open = s.series.bars[fed - 1].open_time;
    EXPECT_EQ(ci.outputs.ladders[0].time, last_open);
  }
  {
    // Volume bars of one unit: a trade of 5 closes five bars at once. A cap of 2 met by its
    // closes stops the replay after all five have run, and the third trade is not fed.
    StrategyCore core;
    Backend backend;
    auto id = add(core, backend, bytes, std::nullopt, bars::BarType{2, 0, 1}, instrument(), false);
    ASSERT_TRUE(id);
    std::vector<flow::TapeRow> big(trades.begin(), trades.begin() + 3);
    big[1].qty = 5;
    big[2].qty = 3;
    const uint32_t fed = strat_warm_up(core, *id, big, 2);
    EXPECT_EQ(fed, 6u);
    EXPECT_EQ(core.instances.at(*id).updates, 2u + fed);  // init, the closes, the history end
  }
}

// Trade and aggressive-order events reach the handlers whose filters pass.
TEST(StrategyCore, MarketEventsRunTheirHandlers) {
  wasm::test::ScriptWat w;
  // Every event counts itself at 0x45000 + 8 × handler.
  w.event =
      "(i64.store (i32.add (i32.const 0x45000) (i32.shl (local.get $p) (i32.const 3)))"
      " (i64.add (i64.load (i32.add (i32.const 0x45000) (i32.shl (local.get $p) (i32.const 3)))) (i64.const 1)))"
      " i32.const 0";
  auto bytes = wasm::test::with_sections(
      wasm::test::wat(w.text()),
      wasm::test::meta(",\"handlers\":[{\"on\":\"trade\",\"filter\":[[\"is_buy\",\"==\",1]]},{\"on\":\"market_order\"},"
                       "{\"on\":\"trade\",\"filter\":[[\"size\",\">\",2]]}]"));
  StrategyCore core;
  Backend backend;
  auto id = add(core, backend, bytes, std::nullopt, bars::BarType{1, 1000, 0}, instrument(7, 1), false);
  ASSERT_TRUE(id);
  // The frame's own events for the same trades say which handlers must run.
  auto frame = features::frame_new(features::FrameInstrument{}, features::FrameSettings{}, kT0, false, 0, 0, 0);
  features::frame_add_series(*frame, bars::BarType{1, 1000, 0});
  uint64_t expected = 0;
  for (int i = 0; i < 6; i++) {
    CoreRecord r;
    r.kind = 1, r.instrument = 7, r.time = kT0 + i * kSec, r.price = 400, r.qty = 1 + i, r.side = i % 2 ? 2 : 1;
    strat_core_process_update(core, backend, r);
    features::StreamRecord s{};
    s.kind = 1, s.time = r.time, s.w[1] = r.price, s.w[2] = r.qty, s.side = r.side, s.flags = 2;
    std::vector<features::FrameEvent> events;
    features::frame_feed_record(*frame, s, events);
    for (const features::FrameEvent& e : events) {
      if (e.kind == features::kEvTrade) expected += (e.trade.side == 1) + (e.trade.quantity > 2);
      if (e.kind == features::kEvOrderClosed && e.order.distinct_prices < 2) expected += 1;
    }
  }
  CoreInstance& ci = core.instances.at(*id);
  EXPECT_GT(expected, 4u);
  EXPECT_EQ(ci.updates, 1 + expected);  // init, then the handlers
}

TEST(StrategyCore, TradingInstanceNeedsParameters) {
  StrategyCore core;
  Backend backend;
  auto id = add(core, backend, wasm::test::golden(), std::nullopt, bars::BarType{1, 3, 0});
  ASSERT_FALSE(id);
  EXPECT_EQ(strategy_core_error_text(id.error()), "MissingStrategyParams");
}

// A bar type its series cannot be built for is named as such, not as a full frame table.
TEST(StrategyCore, AnUnbuildableBarTypeIsABarsError) {
  StrategyCore core;
  Backend backend;
  auto id = add(core, backend, wasm::test::golden(), sized(), bars::BarType{1, 0, 0});
  ASSERT_FALSE(id);
  EXPECT_EQ(strategy_core_error_text(id.error()), "Features(Bars(InvalidSpec))");
}

// The order side's view is asked once per new instrument, and two cores trading
// through one backend never hold the same instrument armed at once.
TEST(StrategyCore, BackendOrderStateAndSharedArming) {
  Backend backend;
  StrategyCore a, b;
  auto ia = add(a, backend, wasm::test::golden(), sized(), bars::BarType{1, 1000, 0});
  ASSERT_TRUE(ia);
  auto ia2 = add(a, backend, wasm::test::golden(), sized(), bars::BarType{1, 1000, 0});
  ASSERT_TRUE(ia2);
  EXPECT_EQ(backend.order_states, std::vector<uint32_t>{7});
  EXPECT_EQ(a.instruments.at(7).order_view.working_orders, (std::vector<uint64_t>{11, 12}));
  auto ib = add(b, backend, wasm::test::golden(), sized(), bars::BarType{1, 1000, 0});
  ASSERT_TRUE(ib);

  ASSERT_TRUE(strat_core_arm(a, *ia));
  auto busy = strat_core_arm(b, *ib);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, StrategyCoreError::Kind::InstrumentBusy);
  strat_stop_instance(a.instances.at(*ia), backend, 11, false);
  EXPECT_TRUE(strat_core_arm(b, *ib));
  strat_core_remove_instance(b, backend, *ib);
  EXPECT_TRUE(strat_core_arm(a, *ia));

  StrategyCore c;
  backend.order_state_error = core::ApiError::of(core::ApiErrorKind::Timeout);
  auto failed = add(c, backend, wasm::test::golden(), sized(), bars::BarType{1, 1000, 0}, instrument(8));
  ASSERT_FALSE(failed);
  EXPECT_EQ(strategy_core_error_text(failed.error()), "Backend(Timeout)");
  EXPECT_TRUE(c.instruments.empty());
  // The failed add used up its id: the next instance gets the one after it.
  EXPECT_EQ(c.next_id, 2u);
  backend.order_state_error.reset();
  auto next = add(c, backend, wasm::test::golden(), sized(), bars::BarType{1, 1000, 0}, instrument(8));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 2u);
}

// Halting by reason and on_fault: what is cancelled or closed and where the instance ends.
TEST(StrategyCore, HaltReasonsAndArmingRule) {
  struct Case {
    uint8_t reason;
    OnFault mode;
    bool force;
    int64_t position;
    size_t sent;
    bool protection;
    InstanceRunState after;
  };
  const Case cases[] = {
      {9, OnFault::Exit, false, 3, 2, true, InstanceRunState::Faulted},
      {7, OnFault::Exit, false, 3, 0, false, InstanceRunState::Stopped},
      {8, OnFault::CancelAll, false, 3, 0, true, InstanceRunState::Running},
      {10, OnFault::KeepProtection, false, 3, 0, false, InstanceRunState::Running},
      {11, OnFault::KeepProtection, true, 3, 2, true, InstanceRunState::Running},
      {12, OnFault::Exit, false, 3, 0, false, InstanceRunState::Stopped},
      {13, OnFault::Exit, false, 3, 0, false, InstanceRunState::PausedLossLimit},
      {9, OnFault::Exit, false, 0, 0, true, InstanceRunState::Faulted},  // flat: only the cancel
  };
  const wasm::test::Bytes golden = wasm::test::golden();
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.reason));
    StrategyCore core;
    Backend backend;
    auto id = add(core, backend, golden, sized(c.mode), bars::BarType{1, 1000, 0});
    ASSERT_TRUE(id);
    CoreInstance& ci = core.instances.at(*id);
    ASSERT_TRUE(strat_core_arm(core, *id));
    ci.orders.book.position = c.position;
    ci.orders.book.working_entry_orders[9] = WorkingEntry{1, 0, oms::Side::Buy};
    const uint32_t sequence = ci.orders.sequence;
    strat_stop_instance(ci, backend, c.reason, c.force);
    EXPECT_EQ(ci.orders.state, c.after);
    // An order id is made only for a closing order that goes out.
    EXPECT_EQ(ci.orders.sequence, sequence + (c.sent ? 1u : 0u));
    ASSERT_EQ(backend.sent.size(), c.sent);
    if (c.sent == 2) {
      EXPECT_EQ(std::get<oms::MsgCancel>(backend.sent[0]).id, 9u);
      EXPECT_EQ(std::get<oms::MsgNew>(backend.sent[1]).request.qty, 3);
      EXPECT_EQ(std::get<oms::MsgNew>(backend.sent[1]).request.side, oms::Side::Sell);
      EXPECT_EQ(backend.ids[0], backend.ids[1]);
    }
    EXPECT_EQ(backend.cancel_protection, std::vector<bool>{c.protection});
  }
  // Paused for the loss limit shows as paused with code 1; an instance without
  // an order source changes phase and sends nothing.
  StrategyCore core;
  Backend backend;
  auto a = add(core, backend, golden, sized(OnFault::Exit), bars::BarType{1, 1000, 0});
  auto b = add(core, backend, golden, std::nullopt, bars::BarType{1, 1000, 0}, instrument(), false);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(strat_core_arm(core, *a));
  EXPECT_EQ(strat_core_arm(core, *b).error().kind, StrategyCoreError::Kind::InstrumentBusy);
  strat_stop_instance(core.instances.at(*a), backend, 13, false);
  EXPECT_EQ(core.instances.at(*a).view.status, (StrategyState{StrategyStateKind::Paused, 1}));
  EXPECT_EQ(strat_core_arm(core, *b).error().kind, StrategyCoreError::Kind::InstrumentBusy);  // paused still holds it
  strat_stop_instance(core.instances.at(*a), backend, 9, false);
  ASSERT_TRUE(strat_core_arm(core, *b));  // a faulted instance does not block
  (void)strat_core_arm(core, *a);         // nor is it armed again
  EXPECT_EQ(core.instances.at(*a).orders.state, InstanceRunState::Faulted);
  // The loss-limit halt pauses whatever the phase: the pause is phase 0 of the armed family.
  strat_stop_instance(core.instances.at(*a), backend, 13, false);
  EXPECT_EQ(core.instances.at(*a).orders.state, InstanceRunState::PausedLossLimit);
  strat_stop_instance(core.instances.at(*a), backend, 9, false);
  backend.sent.clear();
  backend.cancel_alls = 0;
  core.instances.at(*b).orders.book.position = 2;
  strat_stop_instance(core.instances.at(*b), backend, 9, true);
  EXPECT_EQ(core.instances.at(*b).orders.state, InstanceRunState::Faulted);
  EXPECT_TRUE(backend.sent.empty());
  EXPECT_EQ(backend.cancel_alls, 0);
}

TEST(StrategyCore, AddingRunsInitBindsRequestsAndArmsWhenAsked) {
  const wasm::test::Bytes golden = wasm::test::golden();
  StrategyCore core;
  Backend backend;
  // Refused before the backend is asked; the id is not used up.
  StrategyParams zero = sized();
  zero.size = 0;
  EXPECT_FALSE(add(core, backend, golden, zero, bars::BarType{1, 1000, 0}));
  EXPECT_EQ(core.next_id, 1u);
  EXPECT_EQ(backend.next_owner, 4);

  auto arm = [](StrategyInstanceHeader& h) { h.state[2] = 1; };
  auto a = add_with(core, backend, golden, sized(), arm);
  ASSERT_TRUE(a);
  const CoreInstance& ia = core.instances.at(*a);
  EXPECT_EQ(ia.view.status.kind, StrategyStateKind::Armed);
  EXPECT_EQ(ia.updates, 1u);  // init; the backend has no trade log, so no history ran
  // The data requests of the plan are bound to the instrument's shared tables.
  EXPECT_EQ(ia.armed.price_queries.size(), ia.plan.price_queries.size());
  EXPECT_EQ(ia.armed.seqs.size(), ia.plan.seqs.size());
  EXPECT_EQ(ia.armed.feature_slots.size(), ia.plan.features.size());

  auto b = add_with(core, backend, golden, sized(), arm);
  ASSERT_TRUE(b);
  const CoreInstance& ib = core.instances.at(*b);
  EXPECT_EQ(ib.view.status.kind, StrategyStateKind::Signals);
  ASSERT_GE(ib.outputs.log.size(), 2u);
  EXPECT_EQ(ib.outputs.log[ib.outputs.log.size() - 2],
            "no history: this instrument is already live (a later instance on a warm instrument starts from now)");
  EXPECT_EQ(ib.outputs.log.back(), "not armed: another strategy is already armed on this instrument");

  // An indicator runs after init; an init that traps leaves the instance registered and faulted.
  auto c = add(core, backend, golden, std::nullopt, bars::BarType{1, 1000, 0}, instrument(), false);
  ASSERT_TRUE(c);
  EXPECT_EQ(core.instances.at(*c).view.status.kind, StrategyStateKind::Running);
  wasm::test::ScriptWat w;
  w.init = "unreachable";
  auto d = add(core, backend, wasm::test::with_sections(wasm::test::wat(w.text()), wasm::test::meta()), std::nullopt,
               bars::BarType{1, 1000, 0}, instrument(), false);
  ASSERT_TRUE(d);
  const CoreInstance& id = core.instances.at(*d);
  EXPECT_EQ(id.orders.state, InstanceRunState::Faulted);
  EXPECT_EQ(id.view.status.kind, StrategyStateKind::Faulted);
  ASSERT_TRUE(id.fault);
  EXPECT_EQ(id.view.status_text, id.fault->message);
  EXPECT_FALSE(id.fault->message.empty());
  // Faulted or not, a later instance on a warm instrument is told it starts from now.
  ASSERT_FALSE(id.outputs.log.empty());
  EXPECT_EQ(id.outputs.log.back(),
            "no history: this instrument is already live (a later instance on a warm instrument starts from now)");
  // The first instance of an instrument that faults in init still takes the history
  // step: the instrument is warm, and the next instance is told it starts from now.
  auto e = add(core, backend, wasm::test::with_sections(wasm::test::wat(w.text()), wasm::test::meta()), std::nullopt,
               bars::BarType{1, 1000, 0}, instrument(8), false);
  ASSERT_TRUE(e);
  EXPECT_EQ(core.instances.at(*e).orders.state, InstanceRunState::Faulted);
  EXPECT_EQ(core.instances.at(*e).view.status.kind, StrategyStateKind::Faulted);
  EXPECT_TRUE(core.instruments.at(8).warm);
  for (const std::string& line : core.instances.at(*e).outputs.log)
    EXPECT_EQ(line.rfind("no history", 0), std::string::npos) << "the first instance on the instrument";
  auto f = add(core, backend, golden, std::nullopt, bars::BarType{1, 1000, 0}, instrument(8), false);
  ASSERT_TRUE(f);
  ASSERT_FALSE(core.instances.at(*f).outputs.log.empty());
  EXPECT_EQ(core.instances.at(*f).outputs.log.back(),
            "no history: this instrument is already live (a later instance on a warm instrument starts from now)");
}

// A trade log with recorded days: sealed columns and a live tail.
struct Columns {
  std::vector<int64_t> time, exch, recv, price, qty;
  std::vector<uint64_t> id;
  std::vector<uint8_t> aggressor, venue, flags;
  void add(int64_t t, int64_t p, int64_t q, uint8_t side, int64_t received) {
    time.push_back(t), exch.push_back(t), recv.push_back(received), price.push_back(p), qty.push_back(q);
    id.push_back(id.size() + 1), aggressor.push_back(side), venue.push_back(3), flags.push_back(0);
  }
  std::shared_ptr<const TradeColumns> make() const {
    auto keep = std::make_shared<Columns>(*this);
    auto c = std::make_shared<TradeColumns>();
    c->time = keep->time, c->ts_exch = keep->exch, c->ts_recv = keep->recv, c->price = keep->price, c->qty = keep->qty,
    c->trade_id = keep->id, c->aggressor = keep->aggressor, c->venue = keep->venue, c->flags = keep->flags;
    c->keep = keep;
    return c;
  }
};

TEST(TradeLog, GroupsChunksTailAndBrokenDays) {
  constexpr int64_t kUs = 1000;
  Columns c;
  for (int64_t t : {0, 40, 80, 140}) c.add(kT0 + t * kUs, 400, 1, 1, kT0);
  c.add(kT0 + 150 * kUs, 401, 0, 2, kT0);  // zero quantity: read, never applied
  DayLog day;
  day.segments = {MappedSegment{c.make(), 0, 5, 0}};
  day.mapped_rows = 5;
  day.group_window_us = 50;
  day.tail_append(TailRow{uint64_t(kT0 + 200 * kUs), uint64_t(kT0), 402, 2, 99, 7u | (2ull << 32) | (5ull << 40)});
  std::vector<flow::TapeRow> rows;
  ASSERT_EQ(day_log_read(day, 0, kWarmUpChunk, rows), 6u);
  EXPECT_EQ(rows[0].group, 1u);
  EXPECT_EQ(rows[1].group, 1u);
  EXPECT_EQ(rows[2].group, 1u);
  EXPECT_EQ(rows[3].group, 4u);  // 60 µs after the one before
  EXPECT_EQ(rows[4].side, 2);
  EXPECT_EQ(rows[5].group, 7u);  // the tail row carries its own
  EXPECT_EQ(rows[5].side, 2);
  EXPECT_EQ(rows[5].venue, 5);
  EXPECT_EQ(rows[5].ts_exch, rows[5].time);
  // A read starting inside a group walks back to its first trade.
  ASSERT_EQ(day_log_read(day, 2, 2, rows), 2u);
  EXPECT_EQ(rows[0].group, 1u);
  EXPECT_EQ(rows[1].group, 4u);
  // A day whose segments do not start at row 0, or outrun their columns, reads as empty.
  DayLog broken;
  broken.segments = {MappedSegment{c.make(), 0, 5, 1}};
  broken.mapped_rows = 5;
  EXPECT_EQ(day_log_read(broken, 0, kWarmUpChunk, rows), 0u);
  broken.segments = {MappedSegment{c.make(), 2, 5, 0}};
  EXPECT_EQ(day_log_read(broken, 0, kWarmUpChunk, rows), 0u);

  TradeLogCatalogue cat;
  auto map = std::make_shared<DayMap>();
  for (int64_t d = 1; d <= 8; d++) map->days[d] = std::make_shared<DayLog>();
  cat.instruments[7] = map;
  auto days = trade_log_days(cat, 7, 0);
  ASSERT_TRUE(days);
  EXPECT_EQ(days->keys, (std::vector<int64_t>{4, 5, 6, 7, 8}));
  EXPECT_EQ(trade_log_days(cat, 7, 20)->keys.size(), 8u);
  EXPECT_FALSE(trade_log_days(cat, 8, 0));
}

struct LogBackend : Backend {
  std::shared_ptr<TradeLogCatalogue> log = std::make_shared<TradeLogCatalogue>();
  std::shared_ptr<const TradeLogCatalogue> trade_log() override { return log; }
};

TEST(StrategyCore, FirstInstanceWarmsUpFromTheTradeLog) {
  const wasm::test::Bytes golden = wasm::test::golden();
  // No day map: nothing but init runs. A day map without days: the history end too.
  for (bool with_map : {false, true}) {
    StrategyCore core;
    LogBackend backend;
    if (with_map) backend.log->instruments[7] = std::make_shared<DayMap>();
    auto id = add(core, backend, golden, sized(), bars::BarType{1, 2, 0});
    ASSERT_TRUE(id);
    EXPECT_EQ(core.instances.at(*id).updates, with_map ? 2u : 1u);
  }
  // An instance whose init faults warms the instrument up all the same (its handlers do not
  // run): the next one starts from now, with init as its only update.
  {
    StrategyCore core;
    LogBackend backend;
    backend.log->instruments[7] = std::make_shared<DayMap>();
    wasm::test::ScriptWat w;
    w.init = "unreachable";
    auto bad = add(core, backend, wasm::test::with_sections(wasm::test::wat(w.text()), wasm::test::meta()),
                   std::nullopt, bars::BarType{1, 2, 0}, instrument(), false);
    ASSERT_TRUE(bad);
    EXPECT_TRUE(core.instruments.at(7).warm);
    EXPECT_EQ(core.instances.at(*bad).updates, 1u);  // init only: a faulted script runs no more
    auto good = add(core, backend, golden, sized(), bars::BarType{1, 2, 0});
    ASSERT_TRUE(good);
    EXPECT_EQ(core.instances.at(*good).updates, 1u);  // init; the history was the first one's
    // Every instance removed, the instrument is not replayed for the next one.
    strat_core_remove_instance(core, backend, *bad);
    strat_core_remove_instance(core, backend, *good);
    auto again = add(core, backend, golden, sized(), bars::BarType{1, 2, 0});
    ASSERT_TRUE(again);
    EXPECT_EQ(core.instances.at(*again).updates, 1u);
    EXPECT_EQ(core.instances.at(*again).outputs.log.back(),
              "no history: this instrument is already live (a later instance on a warm instrument starts from now)");
  }
  // Two days of one trade a second, the second half of the newest still in the tail.
  StrategyCore core;
  LogBackend backend;
  auto map = std::make_shared<DayMap>();
  for (int64_t d = 0; d < 2; d++) {
    Columns c;
    auto day = std::make_shared<DayLog>();
    const int64_t start = kT0 + d * 86'400 * kSec;
    for (int64_t i = 0; i < 10; i++) c.add(start + i * kSec, 400 + i, 1, 1, start + i * kSec);
    day->segments = {MappedSegment{c.make(), 0, d == 0 ? 10u : 5u, 0}};
    day->mapped_rows = d == 0 ? 10 : 5;
    if (d == 1)
      for (int64_t i = 5; i < 10; i++)
        day->tail_append(
            TailRow{uint64_t(start + i * kSec), uint64_t(start + i * kSec), uint64_t(500 + i), 1, 0, 1ull << 32});
    map->days[d] = day;
  }
  backend.log->instruments[7] = map;
  auto id = add_with(core, backend, golden, sized(), [](StrategyInstanceHeader& h) { h.history_bar_cap = 3; });
  ASSERT_TRUE(id);
  const CoreInstance& ci = core.instances.at(*id);
  // Init, three replayed closes (the cap), the history end.
  EXPECT_EQ(ci.updates, 5u);
  EXPECT_TRUE(core.instruments.at(7).warm);
  auto all = add_with(
      core, backend, golden, sized(), [](StrategyInstanceHeader&) {}, instrument(8));
  ASSERT_TRUE(all);
  backend.log->instruments[8] = map;
  StrategyCore fresh;
  auto whole = add(fresh, backend, golden, sized(), bars::BarType{1, 2, 0}, instrument(8));
  ASSERT_TRUE(whole);
  EXPECT_EQ(fresh.instruments.at(8).instrument.last_price, 509);  // the tail's last trade
  EXPECT_GE(fresh.instances.at(*whole).updates, 2u + 9u);
}

// Book changes and icebergs of the stream reach the `book` and `iceberg` handlers with their values.
// A trade tells its handlers the size resting at its price and the best bid and ask
// it met; a trade that came without the book knows none of them.
TEST(StrategyCore, TradeEventsCarryRestingSizeAndTheBestPrices) {
  wasm::test::ScriptWat w;
  auto bytes = wasm::test::with_sections(
      wasm::test::wat(w.text()),
      wasm::test::meta(",\"handlers\":[{\"on\":\"trade\",\"filter\":[[\"resting\",\"==\",6]]},"
                       "{\"on\":\"trade\",\"filter\":[[\"bid\",\"==\",399]]},"
                       "{\"on\":\"trade\",\"filter\":[[\"ask\",\"==\",401]]},"
                       "{\"on\":\"trade\",\"filter\":[[\"resting\",\">=\",0]]}]"));
  StrategyCore core;
  Backend backend;
  auto id = add(core, backend, bytes, std::nullopt, bars::BarType{1, 1000, 0}, instrument(7, 1), false);
  ASSERT_TRUE(id);
  const CoreInstance& ci = core.instances.at(*id);
  const uint64_t after_init = ci.updates;
  features::StreamRecord s{};
  s.kind = 1, s.time = kT0 + kSec, s.side = 1, s.flags = 2;
  s.w[1] = 400, s.w[2] = 2, s.w[3] = 6;                  // price, size, resting at the price
  s.w[5] = 399, s.w[6] = 401, s.w[7] = 10, s.w[8] = 12;  // best bid and ask: prices, then sizes
  CoreRecord r;
  r.kind = 1, r.instrument = 7, r.time = s.time, r.price = 400, r.qty = 2, r.side = 1, r.stream = &s;
  strat_core_process_update(core, backend, r);
  ASSERT_FALSE(ci.fault);
  EXPECT_EQ(ci.updates, after_init + 4) << "every handler hears the trade's resting size, bid and ask";
  CoreRecord plain;
  plain.kind = 1, plain.instrument = 7, plain.time = kT0 + 2 * kSec, plain.price = 400, plain.qty = 2, plain.side = 1;
  strat_core_process_update(core, backend, plain);
  EXPECT_EQ(ci.updates, after_init + 4) << "without the book all three are na";
}

// A session's start reaches its handlers at the session's own start, not at the time
// of the record that opened it.
TEST(StrategyCore, SessionStartHandlersRunAtTheSessionsStart) {
  wasm::test::ScriptWat w;
  auto bytes = wasm::test::with_sections(wasm::test::wat(w.text()),
                                         wasm::test::meta(",\"handlers\":[{\"on\":\"session_start\"}]"));
  StrategyCore core;
  Backend backend;
  auto id = add(core, backend, bytes, std::nullopt, bars::BarType{1, 1000, 0}, instrument(7, 1), false);
  ASSERT_TRUE(id);
  const CoreInstance& ci = core.instances.at(*id);
  const uint64_t after_init = ci.updates;
  // The frame's own session for the same first trade.
  auto frame = features::frame_new(features::FrameInstrument{}, features::FrameSettings{}, kT0, false, 0, 0, 0);
  features::StreamRecord s{};
  s.kind = 1, s.time = kT0 + 90 * kSec, s.w[1] = 400, s.w[2] = 1, s.side = 1, s.flags = 2;
  std::vector<features::FrameEvent> events;
  features::frame_feed_record(*frame, s, events);
  std::optional<int64_t> start;
  for (const features::FrameEvent& e : events)
    if (e.kind == features::kEvSessionStarted) start = e.session.start;
  ASSERT_TRUE(start);
  ASSERT_LT(*start, s.time);
  CoreRecord r;
  r.kind = 1, r.instrument = 7, r.time = s.time, r.price = 400, r.qty = 1, r.side = 1;
  strat_core_process_update(core, backend, r);
  ASSERT_EQ(ci.updates, after_init + 1);
  EXPECT_EQ(ci.view.now, *start);
}

TEST(StrategyCore, BookAndIcebergEventsRunTheirHandlers) {
  wasm::test::ScriptWat w;
  auto bytes = wasm::test::with_sections(
      wasm::test::wat(w.text()), wasm::test::meta(",\"handlers\":[{\"on\":\"book\",\"filter\":[[\"pulled\",\"==\",5]]},"
                                                  "{\"on\":\"book\",\"filter\":[[\"is_ask\",\"==\",1]]},"
                                                  "{\"on\":\"iceberg\",\"filter\":[[\"refills\",\"==\",2]]}]"));
  StrategyCore core;
  Backend backend;
  auto id = add(core, backend, bytes, std::nullopt, bars::BarType{1, 1000, 0}, instrument(7, 1), false);
  ASSERT_TRUE(id);
  auto level = [&](int64_t t, uint8_t side, int64_t size, int64_t old, uint8_t flags, int64_t refills) {
    features::StreamRecord s{};
    s.kind = 3, s.time = kT0 + t, s.side = side, s.flags = flags;
    s.w[1] = 400, s.w[2] = size, s.w[3] = old, s.w[5] = 1, s.w[6] = 400, s.w[7] = 401, s.w[8] = refills;
    CoreRecord r;
    r.kind = 3, r.instrument = 7, r.time = s.time, r.stream = &s;
    strat_core_process_update(core, backend, r);
  };
  level(1, 0, 10, 15, 0, 0);     // bid pulled by 5
  level(2, 1, 20, 10, 0, 0);     // ask stacked
  level(3, 0, 10, 10, 0x80, 2);  // an iceberg refilled twice
  const CoreInstance& ci = core.instances.at(*id);
  ASSERT_FALSE(ci.fault);
  EXPECT_EQ(ci.updates, 1u + 3u);  // init, then one handler per record
}

// Absorption handlers hear only the detector of their own quiet time.
TEST(StrategyCore, AbsorptionHandlersListenToTheirDetector) {
  wasm::test::ScriptWat w;
  auto bytes = wasm::test::with_sections(
      wasm::test::wat(w.text()),
      wasm::test::meta(",\"handlers\":[{\"on\":\"absorption\",\"quiet_ms\":1000},"
                       "{\"on\":\"absorption\",\"quiet_ms\":2000},{\"on\":\"absorption\",\"quiet_ms\":1000}]"));
  StrategyCore core;
  Backend backend;
  auto id = add(core, backend, bytes, std::nullopt, bars::BarType{1, 1000, 0}, instrument(7, 1), false);
  ASSERT_TRUE(id);
  EXPECT_EQ(core.instruments.at(7).frame->detectors.size(), 2u);
  // A frame of its own with the same detectors says how many records each one makes.
  auto frame = features::frame_new(features::FrameInstrument{}, features::FrameSettings{}, kT0, false, 0, 0, 0);
  features::frame_add_series(*frame, bars::BarType{1, 1000, 0});
  features::absorption_detector_add(frame->detectors, 1000);
  features::absorption_detector_add(frame->detectors, 2000);
  uint64_t expected = 0;
  for (int i = 0; i < 8; i++) {
    CoreRecord r;
    r.kind = 1, r.instrument = 7, r.time = kT0 + int64_t(i) * 700'000'000, r.price = 400 + (i / 3), r.qty = 1,
    r.side = 1;
    strat_core_process_update(core, backend, r);
    features::StreamRecord s{};
    s.kind = 1, s.time = r.time, s.w[1] = r.price, s.w[2] = r.qty, s.side = r.side, s.flags = 2;
    std::vector<features::FrameEvent> events;
    features::frame_feed_record(*frame, s, events);
    for (const features::FrameEvent& e : events)
      if (e.kind == features::kEvAbsorption) expected += e.absorption.detector == 0 ? 2 : 1;
  }
  EXPECT_GT(expected, 8u);
  EXPECT_EQ(core.instances.at(*id).updates, 1 + expected);
}

// A zone drawn by init ends when a trade touches it and runs the `touch` handler of its owner only.
TEST(StrategyCore, TouchedZoneRunsItsOwnersTouchHandler) {
  wasm::test::ScriptWat w;
  w.init =
      "(i32.store (i32.const 0x3000) (i32.const 1)) (i32.store8 (i32.const 0x3010) (i32.const 7))"
      " (f64.store (i32.const 0x3018) (f64.const 101)) (f64.store (i32.const 0x3020) (f64.const 102)) i32.const 0";
  const std::string handlers = ",\"handlers\":[{\"on\":\"touch\"}]";
  auto drawer = wasm::test::with_sections(wasm::test::wat(w.text()),
                                          wasm::test::meta(handlers + ",\"zones\":[{\"until\":\"touched\"}]"));
  wasm::test::ScriptWat plain;
  auto other = wasm::test::with_sections(wasm::test::wat(plain.text()), wasm::test::meta(handlers));
  StrategyCore core;
  Backend backend;
  auto a = add(core, backend, drawer, std::nullopt, bars::BarType{1, 1000, 0}, instrument(7, 1), false);
  auto b = add(core, backend, other, std::nullopt, bars::BarType{1, 1000, 0}, instrument(7, 1), false);
  ASSERT_TRUE(a && b);
  const CoreInstance& ca = core.instances.at(*a);
  ASSERT_FALSE(ca.fault) << ca.fault->message;
  ASSERT_EQ(ca.outputs.zones.size(), 1u);
  for (int64_t price : {100, 105, 101}) {
    CoreRecord r;
    r.kind = 1, r.instrument = 7, r.time = kT0 + price * kSec, r.price = price, r.qty = 1, r.side = 1;
    strat_core_process_update(core, backend, r);
  }
  EXPECT_TRUE(ca.outputs.zones[0].ended);
  // It ends on the newest bar: later copies from a cursor past that bar leave it out.
  ASSERT_TRUE(ca.outputs.zones[0].end_key);
  EXPECT_EQ(*ca.outputs.zones[0].end_key, strat_update_key(core.instruments.at(7), ca, ScriptUpdate{0}, 0));
  EXPECT_EQ(ca.outputs.zones[0].state, 1u);
  EXPECT_EQ(ca.updates, 2u);  // init and one touch
  EXPECT_EQ(core.instances.at(*b).updates, 1u);
}

// The script reads its own position, average entry, armed state and working quantity.
// A script whose bar plots the context fields at these offsets, plot i the i-th.
wasm::test::Bytes plotting_fields(std::span<const int> fields) {
  wasm::test::ScriptWat w;
  std::string bar = "(i32.store (i32.const 0x3000) (i32.const " + std::to_string(fields.size()) + "))";
  std::string plots;
  for (size_t i = 0; i < fields.size(); i++) {
    bar += " (i32.store8 (i32.const " + std::to_string(0x3010 + 32 * i) + ") (i32.const 1)) (i32.store16 (i32.const " +
           std::to_string(0x3012 + 32 * i) + ") (i32.const " + std::to_string(i) + ")) (f64.store (i32.const " +
           std::to_string(0x3018 + 32 * i) + ") (f64.load (i32.const " + std::to_string(0x1000 + fields[i]) + ")))";
    plots += i == 0 ? "{}" : ",{}";
  }
  w.bar = bar + " i32.const 0";
  return wasm::test::with_sections(wasm::test::wat(w.text()), wasm::test::meta(",\"plots\":[" + plots + "]"));
}

// Prices in quarter steps with two decimals, sizes with one.
OrderInstrument quarter_instrument() {
  OrderInstrument oi = instrument(7, 0.25);
  oi.tick_units = 25;
  oi.price_exp = 2;
  oi.qty_exp = 1;
  return oi;
}

TEST(StrategyCore, ScriptSeesItsPositionAndOrders) {
  const int fields[4] = {688, 696, 816, 928};  // position.size, avg_price, is_armed, pending
  const auto bytes = plotting_fields(fields);
  StrategyCore core;
  Backend backend;
  const OrderInstrument oi = quarter_instrument();
  auto id = add(core, backend, bytes, sized(), bars::BarType{1, 1000, 0}, oi);
  ASSERT_TRUE(id);
  ASSERT_TRUE(strat_core_arm(core, *id));
  CoreInstance& ci = core.instances.at(*id);
  ci.orders.book.position = 30;                                                   // 3.0 long
  ci.orders.book.cost_basis = 30 * 401;                                           // at 401 steps: 100.25
  ci.orders.book.working_entry_orders[5] = WorkingEntry{20, 5, oms::Side::Sell};  // 1.5 left to sell
  strat_core_run_update(ci, core.instruments.at(7), ScriptUpdate{1, 0, 2}, 0, 2, kT0);
  ASSERT_FALSE(ci.fault) << ci.fault->message;
  const double want[4] = {3.0, 100.25, 1.0, -1.5};
  for (int i = 0; i < 4; i++) {
    ASSERT_FALSE(ci.outputs.plots[size_t(i)].empty()) << i;
    EXPECT_DOUBLE_EQ(ci.outputs.plots[size_t(i)].back().value, want[i]) << i;
  }
}

// Fills reaching the core become the script's results and last fill: a
// round trip closed by a reversal, read back through the context.
TEST(StrategyCore, ScriptSeesItsResultsAndLastFill) {
  const int fields[8] = {752, 760, 768, 776, 784, 792, 800, 808};  // results.*, last_fill.*
  const auto bytes = plotting_fields(fields);
  StrategyCore core;
  Backend backend;
  OrderInstrument oi = quarter_instrument();
  oi.point_value = 1'000'000;
  auto id = add(core, backend, bytes, sized(), bars::BarType{1, 1000, 0}, oi);
  ASSERT_TRUE(id);
  CoreInstance& ci = core.instances.at(*id);
  const auto read = [&] {
    strat_core_run_update(ci, core.instruments.at(7), ScriptUpdate{1, 0, 2}, 0, 2, kT0);
    EXPECT_FALSE(ci.fault);
    std::vector<double> v;
    for (const auto& p : ci.outputs.plots) v.push_back(p.empty() ? -1 : p.back().value);
    return v;
  };
  std::vector<double> before = read();
  ASSERT_EQ(before.size(), 8u);
  EXPECT_EQ((std::vector<double>(before.begin(), before.begin() + 4)), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_TRUE(std::isnan(before[4]) && std::isnan(before[5]) && std::isnan(before[7]));
  EXPECT_EQ(before[6], 0);
  CoreRecord fill;
  fill.kind = 11, fill.instrument = 7, fill.owner = 4, fill.order_id = 1, fill.side = 1;
  fill.qty = fill.filled = 10, fill.price = 400, fill.time = kT0 + kSec;  // buy 1.0 at 100.00
  strat_core_process_update(core, backend, fill);
  fill.order_id = 2, fill.side = 2, fill.qty = fill.filled = 20, fill.price = 404;  // sell 2.0 at 101.00
  fill.time = kT0 + 7 * kSec + 999'999;
  strat_core_process_update(core, backend, fill);
  EXPECT_EQ(ci.orders.book.position, -10);
  // One round trip won 1.00 (1.0 × 1.00); the reversal's rest is open.
  const std::vector<double> want = {1.0, 1, 1, 0, 101.0, 2.0, 0, double((kT0 + 7 * kSec) / 1'000'000)};
  EXPECT_EQ(read(), want);
}

// A script in place of the instance's that notes the event hook each update
// gets and asks it for the values of the update's time, as a bar reading the
// fundamental event values does.
struct HookProbe final : StrategyScript {
  ScriptDataNeeds needs;
  std::vector<const EventHook*>* seen = nullptr;
  const ScriptDataNeeds& data_needs() const override { return needs; }
  std::expected<void, ScriptRunFault> run_update(UpdateContext& ctx, const ScriptUpdate&) override {
    seen->push_back(ctx.event_hook);
    if (ctx.event_hook && ctx.event_filter) ctx.event_hook->compute(*ctx.event_filter, ctx.time, ctx.time);
    return {};
  }
  bool handler_passes(uint16_t, const std::array<double, 32>&) const override { return true; }
  uint64_t module_source_hash() const override { return 0; }
  std::array<uint64_t, 3> call_statistics() const override { return {}; }
};

struct EmptySource final : EventSource {
  std::expected<std::vector<core::FundEvent>, std::string> query(int64_t, int64_t,
                                                                 std::span<const core::FundKey>) override {
    return std::vector<core::FundEvent>{};
  }
};

// The core's event hook is the one every instrument's updates use, those
// added before it was set and after; a new hook replaces the old one
// everywhere (the old one is released), and without one the updates ask
// nothing.
TEST(StrategyCore, EventHookReachesEveryInstrumentUntilReplaced) {
  wasm::test::ScriptWat w;
  const auto bytes = wasm::test::with_sections(wasm::test::wat(w.text()), wasm::test::meta());
  StrategyCore core;
  Backend backend;
  std::vector<const EventHook*> seen;
  const auto add_probe = [&](uint32_t instrument_id) {
    auto m = wasm::load_script_module(bytes);
    EXPECT_TRUE(m);
    auto inst =
        strat_create_instance(StrategyInstanceRequest{"s", {}, *m, std::nullopt, {}, instrument_id, std::nullopt});
    EXPECT_TRUE(inst);
    inst->header.state[0] = 0;
    auto probe = std::make_unique<HookProbe>();
    probe->needs = inst->header.needs;
    probe->seen = &seen;
    inst->script = std::move(probe);
    auto id = strat_core_add_instance(core, backend, std::move(*inst), instrument(instrument_id), {},
                                      bars::BarType{1, 1000, 0}, kT0);
    EXPECT_TRUE(id);
    return id.value_or(0);
  };
  const auto bar = [&](uint32_t id, int64_t t) {
    CoreInstance& ci = core.instances.at(id);
    strat_core_run_update(ci, core.instruments.at(ci.instrument), ScriptUpdate{1, 0, 2}, 0, 2, t);
  };
  const uint32_t a = add_probe(7);
  EmptySource source;
  const auto clock = [] { return kT0 + 3600 * kSec; };
  auto first = std::make_shared<EventHook>(source, clock);
  set_event_hook(core, first);
  const uint32_t b = add_probe(8);  // a later instrument takes the core's hook
  EXPECT_EQ(core.instruments.at(7).event_hook, first);
  EXPECT_EQ(core.instruments.at(8).event_hook, first);
  EXPECT_EQ(first.use_count(), 4);  // ours, the core's and each instrument's
  bar(a, kT0 + kSec);
  bar(b, kT0 + 2 * kSec);
  EXPECT_GE(first->queries(), 1u);
  const uint64_t first_queries = first->queries();

  auto second = std::make_shared<EventHook>(source, clock);
  set_event_hook(core, second);
  EXPECT_EQ(first.use_count(), 1);  // released everywhere
  bar(b, kT0 + 3 * kSec);
  bar(a, kT0 + 4 * kSec);
  EXPECT_EQ(first->queries(), first_queries);
  EXPECT_GE(second->queries(), 1u);
  const uint64_t second_queries = second->queries();

  set_event_hook(core, nullptr);
  EXPECT_EQ(second.use_count(), 1);
  bar(a, kT0 + 5 * kSec);
  EXPECT_EQ(second->queries(), second_queries);
  // Each update saw the hook of its moment, in order: the two inits, then the bars.
  const std::vector<const EventHook*> want = {nullptr,      first.get(),  first.get(), first.get(),
                                              second.get(), second.get(), nullptr};
  EXPECT_EQ(seen, want);
}

// The data requests of two instances on one instrument share its data
// tables by kind: footprint tables per frame, recent values, pulled and
// stacked sizes per window, the others by their byte alone; drawing
// requests are bound from their own fields.
TEST(StrategyCore, DataRequestsShareTheInstrumentsTables) {
  const wasm::test::Bytes golden = wasm::test::golden();
  StrategyCore core;
  Backend backend;
  const auto with = [](std::vector<PriceQueryPlan> queries) {
    return [queries](StrategyInstanceHeader& h) {
      h.plan.price_queries = queries;
      h.state[0] = 0;  // an indicator
    };
  };
  const std::vector<PriceQueryPlan> first = {
      {0, 3, 0, 0},   {2, 1, 0, 5000},   {2, 1, 0, 10000},           {3, 0, 9, 0},
      {9, 255, 0, 0}, {10, 0, 4, 0x102}, {kQueryUnreadable, 0, 0, 0}};
  auto a = add_with(core, backend, golden, std::nullopt, with(first));
  ASSERT_TRUE(a);
  // On another frame of the instrument.
  auto m = wasm::load_script_module(golden);
  ASSERT_TRUE(m);
  auto inst = strat_create_instance(StrategyInstanceRequest{"s", {}, *m, std::nullopt, {}, 7, std::nullopt});
  ASSERT_TRUE(inst);
  inst->header.state[0] = 0;
  inst->header.plan.price_queries = {{0, 3, 0, 0}, {2, 1, 0, 5000}, {3, 0, 4, 0}, {9, 255, 0, 0}, {3, 1, 9, 0}};
  auto b = strat_core_add_instance(core, backend, std::move(*inst), instrument(), {}, bars::BarType{1, 500, 0}, kT0);
  ASSERT_TRUE(b);
  const auto& qa = core.instances.at(*a).armed.price_queries;
  const auto& qb = core.instances.at(*b).armed.price_queries;
  ASSERT_EQ(qa.size(), first.size());
  ASSERT_EQ(qb.size(), 5u);
  const auto& tables = core.instruments.at(7).queries.queries;
  // a: footprint, two recent windows, book size, imbalance: five tables.
  EXPECT_NE(qa[1].registry, qa[2].registry);
  EXPECT_EQ(qb[0].type, 0);
  EXPECT_NE(qb[0].registry, qa[0].registry);  // another frame
  EXPECT_EQ(qb[1].registry, qa[1].registry);  // the same window
  EXPECT_EQ(qb[2].registry, qa[3].registry);  // the same byte; the u16 does not count
  EXPECT_NE(qb[3].registry, qa[4].registry);  // imbalance per frame
  EXPECT_NE(qb[4].registry, qa[3].registry);  // the other side
  EXPECT_EQ(tables.size(), 5u + 3u);
  // A drawing request: a level count of selector 2 at level 4, no table.
  EXPECT_EQ(qa[5].type, 1);
  EXPECT_EQ(qa[5].selector, 2);
  EXPECT_EQ(qa[5].level_index, 4);
  EXPECT_EQ(qa[6].registry, UINT32_MAX);
}

// Instances with equal bar specs share a frame; an instrument holds at most 64 of them.
TEST(StrategyCore, FramesAreSharedAndCapped) {
  wasm::test::ScriptWat w;
  const auto bytes = wasm::test::with_sections(wasm::test::wat(w.text()), wasm::test::meta());
  StrategyCore core;
  Backend backend;
  auto a = add(core, backend, bytes, std::nullopt, bars::BarType{0, 60, 0}, instrument(), false);
  auto b = add(core, backend, bytes, std::nullopt, bars::BarType{0, 60, 0}, instrument(), false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(core.instances.at(*a).armed.frame_row, core.instances.at(*b).armed.frame_row);
  for (uint32_t n = 1; n < 64; n++)
    ASSERT_TRUE(add(core, backend, bytes, std::nullopt, bars::BarType{0, 60 + n, 0}, instrument(), false)) << n;
  auto over = add(core, backend, bytes, std::nullopt, bars::BarType{0, 200, 0}, instrument(), false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, StrategyCoreError::Kind::Features);
  EXPECT_EQ(over.error().features.kind, FeatureError::Kind::TooManyFrames);
  // Full, a bar spec the bars cannot build is refused for the room first.
  auto full_bad = add(core, backend, bytes, std::nullopt, bars::BarType{0, 0, 0}, instrument(), false);
  ASSERT_FALSE(full_bad);
  EXPECT_EQ(strategy_core_error_text(full_bad.error()), "Features(TooManyFrames)");
}

// A bar spec out of its range fails the add with the bars' own error, whatever room
// the instrument has; nothing is added for it.
TEST(StrategyCore, ABarSpecOutOfRangeIsTheBarsError) {
  wasm::test::ScriptWat w;
  const auto bytes = wasm::test::with_sections(wasm::test::wat(w.text()), wasm::test::meta());
  const bars::BarType bad[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 0, 0}, {7, 3, 0}, {9, 0, 0}, {8, 0, 0}};
  for (const bars::BarType& type : bad) {
    StrategyCore core;
    Backend backend;
    auto r = add(core, backend, bytes, std::nullopt, type, instrument(), false);
    ASSERT_FALSE(r) << int(type.kind);
    EXPECT_EQ(r.error().kind, StrategyCoreError::Kind::Features);
    EXPECT_EQ(strategy_core_error_text(r.error()), "Features(Bars(InvalidSpec))") << int(type.kind);
    EXPECT_TRUE(core.instances.empty());
    // A good spec is added after it.
    EXPECT_TRUE(add(core, backend, bytes, std::nullopt, bars::BarType{0, 60, 0}, instrument(), false));
  }
}

}  // namespace
}  // namespace qx::strat
