// The live road end to end with a fake clock: orders entered in the route's
// table go to the broker session, the simulated broker answers, and the
// reports move the route's orders, positions and notices. Each fault the
// user must never be misled by is switched fully on here.
#include <gtest/gtest.h>

#include <algorithm>

#include "exec/broker_session.hpp"
#include "exec/route_book.hpp"
#include "exec/route_reports.hpp"
#include "oms/live/orders.hpp"
#include "oms/live/poll.hpp"
#include "oms/live/reject_text.hpp"
#include "oms/messages.hpp"
#include "oms/state.hpp"

namespace qx::exec {
namespace {

using oms::RouteOrderState;
using oms::live::LiveEvent;
using oms::live::LiveRoute;
using oms::live::RouteCommand;
using oms::live::RouteCommandKind;
namespace live = oms::live;

constexpr uint32_t kInst = 1;
constexpr uint16_t kAcct = 3;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000 * kMs;

struct Road {
  SimSession session;
  std::shared_ptr<LiveRoute> owned = std::make_shared<LiveRoute>();
  LiveRoute& route = *owned;
  RouteReportCounters counters;
  int64_t now = 0;
  uint64_t next_id = 1;
  std::vector<ExecReport> seen;

  static SimSessionOptions options(const SimFaults& faults, std::shared_ptr<LiveSharedBlock> shared) {
    SimSessionOptions o;
    o.shared = std::move(shared);
    o.broker = sim_broker_default_config();
    o.broker.synthetic = {{100, 0, kInst}};
    o.broker.owners = {kAcct};
    o.broker.faults = faults;
    o.broker.faults.clock_offset_ns = 0;
    return o;
  }
  explicit Road(SimFaults faults = sim_faults_none(), std::shared_ptr<LiveSharedBlock> shared = nullptr)
      : session(options(faults, std::move(shared))) {
    route.account = kAcct;
    route.venue_key_prefix = (kOwnKeyTag << 32) | 2;
    SessionParams p;
    AccountRequest a;
    a.account = kAcct;
    p.accounts = {a};
    EXPECT_TRUE(session.connect(p));
    std::vector<ExecReport> out;
    session.begin(now, out);
    apply(out);
  }
  void apply(const std::vector<ExecReport>& out) {
    for (const ExecReport& r : out) {
      seen.push_back(r);
      route_apply_report(route, r, now, true, counters);
    }
  }
  // One pass: the route's queued commands go to the session, the answers come back.
  void pass(int64_t dt) {
    now += dt;
    std::vector<RouteCommand> commands;
    commands.swap(route.command_queue);
    std::vector<ExecReport> out;
    session.pass(now, commands, out);
    apply(out);
  }
  void run_for(int64_t total) {
    for (int64_t t = 0; t < total; t += kMs) pass(kMs);
  }
  uint64_t place(int64_t qty, uint8_t side, uint8_t type = 0, int64_t price = 0, uint16_t flags = 0) {
    RouteCommand c;
    c.flags = flags;
    c.key = {route.venue_key_prefix, route.next_venue_seq++};
    c.client_order_id = next_id++;
    c.limit_price = price;
    c.qty = qty;
    c.instrument_id = kInst;
    c.account = kAcct;
    c.kind = RouteCommandKind::New;
    c.side = side;
    c.order_type = type;
    c.time_in_force = 1;
    EXPECT_TRUE(live::route_send_command(route, c, live::kJournalManual));
    return c.client_order_id;
  }
  const live::RouteOrder& order(uint64_t id) { return *route_order_find(route, id); }
  int64_t position() const {
    const live::RoutePosition* p = route_position_find(route, kInst, kAcct);
    return p ? p->qty : 0;
  }
  size_t events(uint8_t kind, int value16 = -1) const {
    return static_cast<size_t>(
        std::count_if(route.pending_events.begin(), route.pending_events.end(),
                      [&](const LiveEvent& e) { return e.kind == kind && (value16 < 0 || e.value16 == value16); }));
  }
};

TEST(LiveRoad, OrdersFillAndTheRouteIsReady) {
  Road r;
  r.run_for(10 * kMs);
  EXPECT_EQ(r.route.venue_state, kVenueReady);
  const uint64_t buy = r.place(3, 1);
  r.run_for(10 * kMs);
  EXPECT_EQ(r.order(buy).state, RouteOrderState::Filled);
  EXPECT_EQ(r.position(), 3);
  EXPECT_EQ(r.events(live::kLiveEventFilled), 1u);
}

// A live fill moves the order-management position and the day's result, and a
// real loss locks the account out; a new trading day counts from zero again.
TEST(LiveRoad, FillsMovePositionsAndTheDayResult) {
  Road r;
  oms::OmsState oms = oms::oms_state_new({.max_position = 1'000, .max_order_qty = 1'000, .max_daily_loss = 100}, 0,
                                         oms::oms_shared_new(1, {1'000, 1'000, 100, 30}, core::SessionSpec{}));
  core::Instrument inst;
  inst.id = kInst;
  oms.instruments[oms::oms_register_instrument(oms, inst)].money_scale = oms::MoneyScale{};
  oms.route = r.owned;
  const auto step = [&](int64_t total) {
    r.run_for(total);
    oms::live::live_route_poll(oms, r.now);
  };
  step(10 * kMs);
  r.place(10, 1);
  r.place(4, 2, 1, 500);  // a resting sell limit: counted as working
  step(20 * kMs);
  const oms::OmsInstrument& in = oms.instruments[0];
  EXPECT_EQ(in.position, 10);
  EXPECT_EQ(static_cast<int64_t>(in.cost), 1'010);  // bought at the ask
  EXPECT_EQ(oms.unrealised_total, 0);               // valued at its fill until a mark comes
  EXPECT_EQ(oms.shared->lockout_until.load(), 0);
  EXPECT_EQ(in.working_qty[0], 0);
  EXPECT_EQ(in.working_qty[1], 4);
  EXPECT_EQ(in.working_count, 1u);
  EXPECT_EQ(oms.realised_total, 0);
  // Nothing changed: the refresh leaves the state clean.
  oms::live::live_route_refresh_positions(oms, r.now);
  EXPECT_EQ(oms.dirty, 0);

  oms::oms_mark_to_market(oms, kInst, 95, r.now);
  EXPECT_EQ(oms.unrealised_total, -60);
  EXPECT_EQ(oms.shared->lockout_until.load(), 0);

  sim_set_live_price(r.session.broker(), kInst, 80);
  r.place(10, 2);
  step(20 * kMs);
  EXPECT_EQ(in.position, 0);
  EXPECT_EQ(in.realised, -220);  // sold at the bid, 79
  EXPECT_EQ(oms.realised_total, -220);
  EXPECT_EQ(oms.unrealised_total, 0);
  const int64_t locked_at = r.now;
  EXPECT_EQ(oms.shared->lockout_until.load(), locked_at + 30 * 60 * kSec);
  EXPECT_EQ(oms::day_pnl_sum(*oms.shared, oms.trading_day), -220);
  oms::VecBook book;
  const oms::OmsReply refused = oms::oms_apply_message(
      oms,
      oms::MsgNew{oms::OrderRequest{
          .qty = 1, .instrument_id = kInst, .order_type = oms::OrderType::Market, .side = oms::Side::Buy}},
      r.now, book, 80);
  ASSERT_TRUE(std::holds_alternative<oms::OmsReject>(refused));
  EXPECT_EQ(std::get<oms::OmsReject>(refused).reason, oms::RejectReason::LockedOut);

  // The next trading day starts from zero; the broker's book keeps the whole result.
  r.now = oms.next_day_ns;
  oms::live::live_route_poll(oms, r.now);
  EXPECT_EQ(oms.realised_total, 0);
  EXPECT_EQ(in.realised, 0);
  EXPECT_EQ(static_cast<int64_t>(route_position_find(r.route, kInst, kAcct)->realised), -220);
  EXPECT_EQ(oms::day_pnl_sum(*oms.shared, oms.trading_day), 0);
}

// The broker thread publishes what the broker holds at most every 40 ms, and
// a drop asked through the shared block takes the connection down for its time.
TEST(LiveRoad, BrokerStatusIsPublished) {
  auto shared = std::make_shared<LiveSharedBlock>();
  Road r(sim_faults_none(), shared);
  r.run_for(10 * kMs);
  r.place(3, 2);
  r.run_for(10 * kMs);
  r.pass(kBrokerStatusEveryNs);  // published now
  const uint64_t before = shared->publications;
  r.pass(kBrokerStatusEveryNs - 1);
  {
    std::lock_guard lock(shared->status_mutex);
    EXPECT_EQ(shared->publications, before);  // not yet 40 ms since the last one
  }
  r.pass(1);
  EXPECT_EQ(shared->publications, before + 1);
  BrokerStatus st = read_broker_status(*shared);
  ASSERT_EQ(st.marks.size(), 1u);
  EXPECT_EQ(st.marks[0], (std::pair<uint32_t, int64_t>{kInst, 100}));
  ASSERT_EQ(st.positions.size(), 1u);
  EXPECT_EQ(st.positions[0].account, kAcct);
  EXPECT_EQ(st.positions[0].qty, -3);
  EXPECT_EQ(st.record.counters.fills, 1u);
  EXPECT_EQ(st.record.dropped, 0);
  shared->drop_request_ms = 500;
  r.pass(kBrokerStatusEveryNs);
  st = read_broker_status(*shared);
  EXPECT_EQ(st.record.dropped, 1);
  EXPECT_EQ(st.record.reconnect_ms, 500u);
  EXPECT_EQ(st.record.drops, 1u);
  r.pass(600 * kMs);
  st = read_broker_status(*shared);
  EXPECT_EQ(st.record.dropped, 0);
  EXPECT_EQ(st.record.reconnect_ms, 0u);
  EXPECT_EQ(st.record.market_updates, 0u);
  // The live session's market and marks reach the broker at its next pass, counted once per change.
  live_shared_set_market(*shared, SimMarketRecord{.instrument = kInst, .bid = 104, .ask = 108});
  r.pass(kBrokerStatusEveryNs);
  EXPECT_EQ(read_broker_status(*shared).marks[0].second, 106);  // the middle before any trade
  live_shared_set_market(*shared, SimMarketRecord{.instrument = kInst, .bid = 104, .ask = 108, .last = 107});
  live_shared_set_marks(*shared, {{kInst + 1, 55}, {kInst + 2, 0}});
  r.pass(kBrokerStatusEveryNs);
  r.pass(kBrokerStatusEveryNs);  // nothing new: not counted again
  st = read_broker_status(*shared);
  EXPECT_EQ(st.record.market_updates, 2u);
  EXPECT_EQ(st.record.marks, 2u);
  EXPECT_EQ(st.marks, (std::vector<std::pair<uint32_t, int64_t>>{{kInst, 107}, {kInst + 1, 55}}));
  EXPECT_EQ(st.record.publications, shared->publications);
}

TEST(LiveRoad, DuplicateFillsMoveThePositionOnce) {
  for (const Fault f : {Fault::FillTwice, Fault::Repeat}) {
    SimFaults faults = sim_faults_none();
    faults[f] = 1000;
    Road r(faults);
    r.run_for(10 * kMs);
    for (int i = 0; i < 3; ++i) r.place(2, 1);
    r.run_for(30 * kMs);
    EXPECT_EQ(r.position(), 6) << fault_label(f);
    EXPECT_EQ(r.events(live::kLiveEventFilled), 3u) << fault_label(f);
  }
}

TEST(LiveRoad, BustLeavesTheRealisedResultAlone) {
  SimFaults faults = sim_faults_none();
  faults[Fault::BustFill] = 1000;
  Road r(faults);
  r.run_for(10 * kMs);
  r.place(2, 1);
  r.run_for(30 * kMs);
  r.place(2, 2);
  r.run_for(30 * kMs);
  const live::RoutePosition* p = route_position_find(r.route, kInst, kAcct);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->qty, 0);
  EXPECT_EQ(static_cast<int64_t>(p->realised), 0);
  EXPECT_EQ(static_cast<int64_t>(p->cost), 0);
  EXPECT_EQ(r.counters.busts, 2u);
}

TEST(LiveRoad, RefusalIsNeverShownAsWorking) {
  SimFaults faults = sim_faults_none();
  faults[Fault::RefuseNew] = 1000;
  Road r(faults);
  r.run_for(10 * kMs);
  const uint64_t id = r.place(1, 1, 1, 50);
  r.run_for(10 * kMs);
  EXPECT_EQ(r.order(id).state, RouteOrderState::Refused);
  EXPECT_EQ(r.events(live::kLiveEventRefused), 1u);
  EXPECT_EQ(r.events(live::kLiveEventWorking), 0u);
}

TEST(LiveRoad, StopThatSilentlyDisappearsIsReported) {
  Road r;
  r.run_for(10 * kMs);
  const uint64_t stop = r.place(1, 2, 2, 60);
  r.run_for(10 * kMs);
  ASSERT_EQ(r.order(stop).state, RouteOrderState::Working);
  // The broker drops the stop without a word; later snapshots no longer list it.
  r.session.broker().orders[0].state = SimOrderState::Parked;
  for (int i = 0; i < 3; ++i) {
    r.now += 11 * kSec;
    request_snapshot(r.session.state(), kAcct, kSnapUnknown, r.now);
    r.run_for(10 * kMs);
  }
  // Missing once it is in doubt; missing again it is gone.
  EXPECT_EQ(r.order(stop).state, RouteOrderState::Refused);
  EXPECT_EQ(r.events(live::kLiveEventAsking), 1u);
  EXPECT_EQ(r.events(live::kLiveEventAbsent), 1u);
  EXPECT_EQ(r.counters.absent, 1u);
}

// A stop moved at the broker reads back at its new stop price once the broker says so.
TEST(LiveRoad, AMovedStopTakesItsNewStopPrice) {
  Road r;
  r.run_for(10 * kMs);
  RouteCommand c;
  c.key = {r.route.venue_key_prefix, r.route.next_venue_seq++};
  c.client_order_id = r.next_id++;
  c.qty = 1;
  c.stop_price = 60;
  c.instrument_id = kInst;
  c.account = kAcct;
  c.kind = RouteCommandKind::New;
  c.side = 2;
  c.order_type = 2;
  c.time_in_force = 1;
  ASSERT_TRUE(live::route_send_command(r.route, c, live::kJournalManual));
  r.run_for(10 * kMs);
  ASSERT_EQ(r.order(c.client_order_id).state, RouteOrderState::Working);
  RouteCommand move = c;
  move.kind = RouteCommandKind::Replace;
  move.key = {r.route.venue_key_prefix, r.route.next_venue_seq++};
  move.key2 = c.key;
  move.stop_price = 55;
  ASSERT_TRUE(live::route_send_command(r.route, move, live::kJournalManual));
  r.run_for(10 * kMs);
  EXPECT_EQ(r.order(c.client_order_id).state, RouteOrderState::Working);
  EXPECT_EQ(r.order(c.client_order_id).stop_price, 55);
  EXPECT_EQ(r.events(live::kLiveEventChanged), 1u);
}

TEST(LiveRoad, CancelAheadOfItsOrderEndsIt) {
  Road r;
  // Not ready yet: an urgent order waits in the session's queue and its cancel takes it back.
  const uint64_t id = r.place(1, 1, 1, 50, oms::live::kFlagUrgent);
  ASSERT_TRUE(live::route_cancel_order(r.route, id, r.now, live::kCancelByUser));
  r.pass(0);
  r.run_for(20 * kMs);
  EXPECT_EQ(r.order(id).state, RouteOrderState::Cancelled);
  EXPECT_EQ(r.session.broker().orders.size(), 0u);
}

TEST(LiveRoad, PlainOrderBeforeTheConnectionIsReadyIsRefused) {
  Road r;
  // Refused at once with "the connection is not ready" rather than sent at some later moment.
  const uint64_t id = r.place(1, 1, 1, 50);
  r.pass(0);
  EXPECT_EQ(r.order(id).state, RouteOrderState::Refused);
  EXPECT_EQ(r.events(live::kLiveEventRefused, kLocalRejectNotReady), 1u);
  EXPECT_EQ(live::venue_reject_phrase(kLocalRejectNotReady), "the connection is not ready");
  EXPECT_EQ(live::venue_reject_phrase(kLocalRejectKilled), "the account is stopped by the kill switch");
  r.run_for(20 * kMs);
  EXPECT_EQ(r.session.broker().orders.size(), 0u);
}

// A linked stop and target ends whole on the live side: refused on a
// blocked instrument, or before the connection is ready, both legs are refused.
TEST(LiveRoad, LinkedPairLegsEndTogether) {
  const auto pair_ids = [](Road& r, oms::OmsState& oms) {
    live::PairRequest p;
    p.qty = 1;
    p.stop_price = 95;
    p.stop_limit_price = 94;
    p.target_price = 105;
    p.instrument_id = kInst;
    p.side = 2;
    const auto ids = live::route_submit_pair(oms, r.route, p, r.now);
    EXPECT_TRUE(ids);
    return ids.value_or(std::pair<uint64_t, uint64_t>{});
  };
  oms::OmsState oms = oms::oms_state_new(oms::OmsLimits{}, 1, nullptr);
  {
    Road r;
    r.run_for(10 * kMs);
    r.session.state().wrong_echo.insert({kAcct, kInst});
    const auto [stop, target] = pair_ids(r, oms);
    r.pass(kMs);
    EXPECT_EQ(r.order(stop).state, RouteOrderState::Refused);
    EXPECT_EQ(r.order(target).state, RouteOrderState::Refused);
  }
  {
    Road r;  // not ready yet: the pair is refused whole, nothing reaches the broker
    const auto [stop, target] = pair_ids(r, oms);
    r.pass(0);
    EXPECT_EQ(r.order(stop).state, RouteOrderState::Refused);
    EXPECT_EQ(r.order(target).state, RouteOrderState::Refused);
    EXPECT_EQ(r.events(live::kLiveEventRefused, kLocalRejectNotReady), 2u);
    r.run_for(20 * kMs);
    EXPECT_EQ(r.session.broker().orders.size(), 0u);
  }
}

TEST(LiveRoad, VenueStateFromAllAccountsOrOurs) {
  Road r;
  r.run_for(10 * kMs);
  ASSERT_EQ(r.route.venue_state, kVenueReady);
  ExecReport other = exec_report_local(ExecReportKind::VenueState, 1, kAcct + 1, kVenueKilled);
  route_apply_report(r.route, other, r.now, true, r.counters);
  EXPECT_EQ(r.route.venue_state, kVenueReady);
  EXPECT_EQ(r.counters.ignored_venue_states, 1u);
  ExecReport ours = exec_report_local(ExecReportKind::VenueState, 1, kAcct, kVenueKilled);
  route_apply_report(r.route, ours, r.now, true, r.counters);
  EXPECT_EQ(r.route.venue_state, kVenueKilled);
  // A drop: down at once, then syncing, then ready.
  r.session.request_drop(3'000);
  r.pass(kMs);
  EXPECT_EQ(r.route.venue_state, kVenueDown);
  std::vector<uint8_t> states;
  for (int64_t t = 0; t < 3'200 * kMs; t += kMs) {
    r.pass(kMs);
    if (states.empty() || states.back() != r.route.venue_state) states.push_back(r.route.venue_state);
  }
  EXPECT_EQ(states, (std::vector<uint8_t>{kVenueDown, kVenueSyncing, kVenueReady}));
}

// Every fault of the simulated broker fully on, one at a time: the road runs
// through orders, a cancel and a resynchronisation without a crash, and where
// the fault leaves every fill visible the route's position is the broker's.
TEST(LiveRoad, EveryFaultAtFullRate) {
  for (size_t i = 0; i < kFaultCount; ++i) {
    const Fault f = static_cast<Fault>(i);
    SimFaults faults = sim_faults_none();
    faults[f] = 1000;
    Road r(faults);
    r.run_for(10 * kMs);
    r.place(2, 1);
    const uint64_t resting = r.place(1, 1, 1, 50);
    r.run_for(20 * kMs);
    (void)live::route_cancel_order(r.route, resting, r.now, live::kCancelByUser);
    r.place(1, 2);
    r.run_for(6'000 * kMs);
    r.now += 11 * kSec;
    request_snapshot(r.session.state(), kAcct, kSnapUnknown, r.now);
    r.run_for(50 * kMs);
    const bool fills_visible = f == Fault::Repeat || f == Fault::FillTwice || f == Fault::OutOfOrder ||
                               f == Fault::FillInPieces || f == Fault::BustFill || f == Fault::CorrectFill ||
                               f == Fault::LateAck;
    if (fills_visible) {
      EXPECT_EQ(r.position(), sim_position(r.session.broker(), kInst, kAcct)) << fault_label(f);
    }
    // Nothing waits for an answer for ever: every order has ended or is known to the broker.
    for (const live::RouteOrder& o : r.route.route_orders) {
      EXPECT_NE(o.state, RouteOrderState::Sent) << fault_label(f) << " order " << o.client_order_id;
    }
  }
}

}  // namespace
}  // namespace qx::exec
