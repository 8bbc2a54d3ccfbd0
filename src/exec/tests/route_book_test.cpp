// The live route's book: fills booked once with results by the position rule,
// cumulative jumps, busts and corrections traded by the same rule, positions
// replaced by the broker's count and valued at the last price, over-fills,
// and entries left without their stop or target.
#include <gtest/gtest.h>

#include <algorithm>

#include "exec/route_book.hpp"

namespace qx::exec {
namespace {

using oms::RouteOrderState;
using oms::live::LiveEvent;
using oms::live::LiveRoute;
using oms::live::RouteOrder;
using oms::live::RoutePosition;
namespace live = oms::live;

constexpr uint32_t kInst = 4;
constexpr uint16_t kAcct = 1;

uint32_t add_order(LiveRoute& route, uint64_t id, int64_t qty, uint8_t side = 1,
                   RouteOrderState state = RouteOrderState::Working) {
  RouteOrder o;
  o.key = {7, id};
  o.client_order_id = id;
  o.qty = qty;
  o.side = side;
  o.instrument_id = kInst;
  o.account = kAcct;
  o.state = state;
  o.venue_order_id = static_cast<int64_t>(500 + id);
  route.route_orders.push_back(o);
  const auto slot = static_cast<uint32_t>(route.route_orders.size() - 1);
  route.order_slots[id] = slot;
  return slot;
}

ExecReport fill(const LiveRoute& route, uint32_t slot, int64_t fill_id, int64_t qty, int64_t price,
                ExecReportKind kind = ExecReportKind::PartialFill) {
  const RouteOrder& o = route.route_orders[slot];
  ExecReport r;
  r.kind = kind;
  r.venue_order_id = o.venue_order_id;
  r.fill_id = fill_id;
  r.instrument = kInst;
  r.account = kAcct;
  r.side = o.side;
  r.qty = qty;
  r.price = price;
  r.event_ns = 100 + fill_id;
  return r;
}

const RoutePosition& pos(const LiveRoute& r) {
  return *route_position_find(r, kInst, kAcct);
}

size_t events(const LiveRoute& r, uint8_t kind, int code = -1) {
  size_t n = 0;
  for (const LiveEvent& e : r.pending_events) n += e.kind == kind && (code < 0 || e.value16 == code);
  return n;
}

TEST(RouteBook, ReversalRealisesTheClosedPartOnly) {
  LiveRoute route;
  const uint32_t buy = add_order(route, 1, 3);
  route_apply_fill(route, buy, fill(route, buy, 1, 3, 100), 1, false);
  const uint32_t sell = add_order(route, 2, 5, 2);
  route_apply_fill(route, sell, fill(route, sell, 2, 5, 110), 2, false);
  EXPECT_EQ(pos(route).qty, -2);
  EXPECT_EQ(static_cast<int64_t>(pos(route).cost), -220);
  EXPECT_EQ(static_cast<int64_t>(pos(route).realised), 30);
  EXPECT_EQ(route.route_orders[sell].state, RouteOrderState::Filled);
  // The same fill again is only counted.
  route_apply_fill(route, sell, fill(route, sell, 2, 5, 110), 3, false);
  EXPECT_EQ(pos(route).qty, -2);
  EXPECT_EQ(route.book_counters.duplicate_fills, 1u);
  EXPECT_EQ(events(route, live::kLiveEventFilled), 2u);
}

TEST(RouteBook, CumulativeQuantitiesRepairFills) {
  LiveRoute route;
  const uint32_t s = add_order(route, 1, 20);
  route_apply_fill(route, s, fill(route, s, 1, 6, 100), 1, false);
  ExecReport r = fill(route, s, 2, 3, 100);
  r.cum_qty = 10;
  route_apply_fill(route, s, r, 2, false);
  EXPECT_EQ(route.route_orders[s].filled, 10);
  EXPECT_EQ(route.book_counters.repaired_qty, 1u);
  EXPECT_EQ(route.pending_events.back().arg, 1);  // shown as "(price repaired)"
  route_apply_cum(route, s, 9, 100, 3, 0);        // not above what is filled: nothing
  EXPECT_EQ(route.route_orders[s].filled, 10);
  route_apply_cum(route, s, 12, 101, 4, 0);
  EXPECT_EQ(route.route_orders[s].filled, 12);
  EXPECT_EQ(pos(route).qty, 12);
  route_apply_cum(route, s, 12, 101, 5, 0);
  EXPECT_EQ(pos(route).qty, 12);
  EXPECT_NE(cum_fill_id(0, 12), 0);
  EXPECT_EQ(cum_fill_id(0, 12), cum_fill_id(1, 12));
}

// A bust takes back a trade that never happened: the position and its cost
// lose the fill at its own price, and the realised result stays as it was
// (booking the bust as an opposite trade would realise a phantom 30 here).
// A bust trades the fill back out at its own price and a correction trades the
// old fill out and the new one in, each by the position rule.
TEST(RouteBook, BustsAndCorrectionsTradeByThePositionRule) {
  LiveRoute route;
  const uint32_t a = add_order(route, 1, 2);
  const uint32_t b = add_order(route, 2, 3);
  route_apply_fill(route, a, fill(route, a, 1, 2, 75, ExecReportKind::Fill), 1, false);
  route_apply_fill(route, b, fill(route, b, 2, 3, 100, ExecReportKind::Fill), 2, false);
  ASSERT_EQ(pos(route).qty, 5);
  ASSERT_EQ(static_cast<int64_t>(pos(route).cost), 450);
  ExecReport bust = fill(route, b, 2, 3, 100, ExecReportKind::TradeBust);
  bust.leaves_qty = 3;
  route_apply_bust(route, b, bust, 3, false);
  // 3 at 100 out of a long 5 that cost 450: 270 of the cost goes, 300 - 270 is realised.
  EXPECT_EQ(pos(route).qty, 2);
  EXPECT_EQ(static_cast<int64_t>(pos(route).cost), 180);
  EXPECT_EQ(static_cast<int64_t>(pos(route).realised), 30);
  EXPECT_EQ(route.route_orders[b].filled, 0);
  EXPECT_EQ(static_cast<int64_t>(route.route_orders[b].fill_cost), 0);
  EXPECT_EQ(route.route_orders[b].state, RouteOrderState::PartFilled);
  ASSERT_EQ(events(route, live::kLiveEventBusted), 1u);
  const auto busted = std::find_if(route.pending_events.begin(), route.pending_events.end(),
                                   [](const LiveEvent& e) { return e.kind == live::kLiveEventBusted; });
  EXPECT_EQ(busted->order_id, 2u);
  EXPECT_EQ(busted->v1, 3);
  EXPECT_EQ(busted->v2, 100);
  EXPECT_EQ(events(route, live::kLiveEventAlert, kAlertFillBusted), 1u);
  route_apply_bust(route, b, bust, 4, false);  // the same bust again takes nothing more
  EXPECT_EQ(pos(route).qty, 2);
  EXPECT_EQ(events(route, live::kLiveEventBusted), 1u);

  // A bust ahead of its fill: the fill, arriving late, is not booked.
  const uint32_t c = add_order(route, 3, 4);
  route_apply_bust(route, c, fill(route, c, 3, 4, 90, ExecReportKind::TradeBust), 5, false);
  route_apply_fill(route, c, fill(route, c, 3, 4, 90), 6, false);
  EXPECT_EQ(pos(route).qty, 2);

  // A correction replaces 2 at 75 by 1 at 80: the 2 leave at 75 against the
  // cost of 180 (realising -30), the 1 enters at 80.
  route_apply_correct(route, a, fill(route, a, 1, 1, 80, ExecReportKind::TradeCorrect), 7, false);
  EXPECT_EQ(pos(route).qty, 1);
  EXPECT_EQ(static_cast<int64_t>(pos(route).cost), 80);
  EXPECT_EQ(static_cast<int64_t>(pos(route).realised), 0);
  EXPECT_EQ(route.route_orders[a].filled, 1);
  EXPECT_EQ(static_cast<int64_t>(route.route_orders[a].fill_cost), 80);
  ASSERT_EQ(events(route, live::kLiveEventCorrected), 1u);
  EXPECT_EQ(route.pending_events.back().v1, -1);

  // A correction of a fill never seen is booked as that fill.
  const uint32_t d = add_order(route, 4, 2);
  route_apply_correct(route, d, fill(route, d, 9, 2, 85, ExecReportKind::TradeCorrect), 8, false);
  EXPECT_EQ(route.route_orders[d].filled, 2);
  EXPECT_EQ(pos(route).qty, 3);
}

// In cumulative mode a bust's cumulative quantity is what the order has filled afterwards.
TEST(RouteBook, BustAlignsTheOrderWithItsCumulativeQuantity) {
  LiveRoute route;
  const uint32_t a = add_order(route, 1, 6);
  route_apply_fill(route, a, fill(route, a, 1, 2, 100), 1, false);
  route_apply_fill(route, a, fill(route, a, 2, 2, 100), 2, false);
  ExecReport bust = fill(route, a, 1, 2, 100, ExecReportKind::TradeBust);
  bust.cum_qty = 1;  // the broker counts 1 filled after the bust: one more unit is gone
  route_apply_bust(route, a, bust, 3, true);
  EXPECT_EQ(route.route_orders[a].filled, 1);
  EXPECT_EQ(pos(route).qty, 1);
  // Without cumulative mode the cumulative quantity is not read.
  LiveRoute other;
  const uint32_t o = add_order(other, 1, 6);
  route_apply_fill(other, o, fill(other, o, 1, 2, 100), 1, false);
  route_apply_fill(other, o, fill(other, o, 2, 2, 100), 2, false);
  route_apply_bust(other, o, bust, 3, false);
  EXPECT_EQ(other.route_orders[o].filled, 2);
}

// Fills the broker no longer counts leave the position at the order's average
// by the position rule: the part they close is realised against the position's cost.
TEST(RouteBook, TakenBackFillsTradeOutByThePositionRule) {
  LiveRoute route;
  const uint32_t a = add_order(route, 1, 4);
  route_apply_fill(route, a, fill(route, a, 1, 4, 100), 1, false);
  const uint32_t b = add_order(route, 2, 4);
  route_apply_fill(route, b, fill(route, b, 2, 4, 110), 2, false);
  ASSERT_EQ(static_cast<int64_t>(pos(route).cost), 840);
  route_take_back(route, a, 2);
  EXPECT_EQ(route.route_orders[a].filled, 2);
  EXPECT_EQ(static_cast<int64_t>(route.route_orders[a].fill_cost), 200);
  EXPECT_EQ(pos(route).qty, 6);
  EXPECT_EQ(static_cast<int64_t>(pos(route).cost), 630);      // 840 - 840 * 2 / 8
  EXPECT_EQ(static_cast<int64_t>(pos(route).realised), -10);  // 2 * 100 - 210
  EXPECT_EQ(events(route, live::kLiveEventTakenBack), 1u);
  EXPECT_EQ(route.book_counters.taken_back, 1u);
  // A sell order's quantity taken back adds to a short position at its average.
  LiveRoute other;
  const uint32_t s = add_order(other, 1, 3, 2);
  route_apply_fill(other, s, fill(other, s, 1, 3, 90), 1, false);
  route_take_back(other, s, 0);
  EXPECT_EQ(pos(other).qty, 0);
  EXPECT_EQ(static_cast<int64_t>(pos(other).cost), 0);
  EXPECT_EQ(static_cast<int64_t>(pos(other).realised), 0);
  // Nothing to take back: nothing changes.
  route_take_back(other, s, 0);
  EXPECT_EQ(other.book_counters.taken_back, 1u);
}

TEST(RouteBook, OverfillIsReportedOnce) {
  LiveRoute route;
  const uint32_t s = add_order(route, 1, 2);
  route_apply_fill(route, s, fill(route, s, 1, 3, 100), 1, false);
  route_apply_fill(route, s, fill(route, s, 2, 1, 100), 2, false);
  EXPECT_EQ(pos(route).qty, 4);  // the position follows the broker
  EXPECT_EQ(events(route, live::kLiveEventOverfilled), 1u);
  EXPECT_EQ(events(route, live::kLiveEventAlert, kAlertOverfilled), 1u);
  EXPECT_TRUE(pos(route).needs_check);
  // A fill after the order was final is booked and marked late.
  EXPECT_TRUE(route.route_orders[s].book_flags & live::kBookLateFill);
}

TEST(RouteBook, BrokerCountReplacesAPositionAtTheLastPrice) {
  LiveRoute route;
  route.check_interval_ns = 10;
  const uint32_t s = add_order(route, 1, 2);
  route_apply_fill(route, s, fill(route, s, 1, 2, 120, ExecReportKind::Fill), 1, false);
  const uint32_t t = add_order(route, 2, 2, 2);
  route_apply_fill(route, t, fill(route, t, 2, 2, 125, ExecReportKind::Fill), 1, false);
  ASSERT_EQ(pos(route).qty, 0);
  RoutePosition& p = route_position(route, kInst, kAcct);
  p.broker_qty = 3;
  p.broker_ns = 1'000;
  p.broker_known = 1;
  p.mismatches = 2;
  route_position_check(route, kAcct, 1'000);
  EXPECT_EQ(pos(route).qty, 3);
  EXPECT_EQ(static_cast<int64_t>(pos(route).cost), 375);  // not 0: no phantom profit of the whole value
  EXPECT_EQ(events(route, live::kLiveEventPositionCorrected), 1u);
  EXPECT_EQ(events(route, live::kLiveEventAlert, kAlertPositionReplaced), 1u);
  // Same sign: the cost scales.
  p.broker_qty = 6;
  p.broker_known = 1;
  p.mismatches = 2;
  p.updated_ns = INT64_MIN;
  route_position_check(route, kAcct, 2'000);
  EXPECT_EQ(static_cast<int64_t>(pos(route).cost), 750);
  // Not while an order of the pair is live.
  add_order(route, 3, 1);
  p.broker_qty = 1;
  p.broker_known = 1;
  p.mismatches = 2;
  p.updated_ns = INT64_MIN;
  route_position_check(route, kAcct, 3'000);
  EXPECT_EQ(pos(route).qty, 6);
}

// A count that opens or reverses a position values it at the market's price over
// the latest fill; with neither the cost waits, unknown, for the first price: a
// mark of the instrument or a fill of the pair, which realises nothing against it.
TEST(RouteBook, BrokerCountValuesANewPositionAtTheMarketOrWaitsForAPrice) {
  const auto replace = [](LiveRoute& route, int64_t qty, int64_t now) {
    RoutePosition& p = route_position(route, kInst, kAcct);
    p.broker_qty = qty;
    p.broker_ns = now;
    p.broker_known = 1;
    p.mismatches = 2;
    p.updated_ns = INT64_MIN;
    route_position_check(route, kAcct, now);
  };
  {
    LiveRoute route;
    const uint32_t s = add_order(route, 1, 2);
    route_apply_fill(route, s, fill(route, s, 1, 2, 120, ExecReportKind::Fill), 1, false);
    EXPECT_FALSE(route_mark(route, kInst, 131));
    EXPECT_FALSE(route_mark(route, kInst, 0));  // no price: the last one stays
    replace(route, -1, 1'000);
    EXPECT_EQ(static_cast<int64_t>(pos(route).cost), -131);
    EXPECT_EQ(pos(route).cost_unknown, 0);
  }
  LiveRoute route;
  route_mark(route, kInst + 1, 50);  // another instrument's price is not this one's
  replace(route, 3, 1'000);
  EXPECT_EQ(pos(route).qty, 3);
  EXPECT_EQ(static_cast<int64_t>(pos(route).cost), 0);
  EXPECT_EQ(pos(route).cost_unknown, 1);
  EXPECT_FALSE(route_mark(route, kInst + 1, 51));
  EXPECT_EQ(pos(route).cost_unknown, 1);
  EXPECT_TRUE(route_mark(route, kInst, 110));
  EXPECT_EQ(static_cast<int64_t>(pos(route).cost), 330);
  EXPECT_EQ(pos(route).cost_unknown, 0);
  EXPECT_FALSE(route_mark(route, kInst, 111));
  EXPECT_EQ(static_cast<int64_t>(pos(route).cost), 330);
  // Reversed with no price again (a new route, so no mark): a sell fill gives the cost.
  LiveRoute bare;
  replace(bare, 4, 1'000);
  ASSERT_EQ(pos(bare).cost_unknown, 1);
  const uint32_t t = add_order(bare, 2, 1, 2);
  route_apply_fill(bare, t, fill(bare, t, 2, 1, 90, ExecReportKind::Fill), 2'000, false);
  EXPECT_EQ(pos(bare).qty, 3);
  EXPECT_EQ(pos(bare).cost_unknown, 0);
  EXPECT_EQ(static_cast<int64_t>(pos(bare).cost), 270);
  EXPECT_EQ(static_cast<int64_t>(pos(bare).realised), 0);
}

TEST(RouteBook, ReduceWithinPosition) {
  LiveRoute route;
  const uint32_t s = add_order(route, 1, 5);
  route_apply_fill(route, s, fill(route, s, 1, 5, 100, ExecReportKind::Fill), 1, false);
  const uint32_t other = add_order(route, 2, 2, 2);
  EXPECT_EQ(reduce_within_position(route, kInst, kAcct, 2, 2), (std::pair<bool, int64_t>{true, 4}));
  route.route_orders[other].qty = 4;
  EXPECT_FALSE(reduce_within_position(route, kInst, kAcct, 2, 2).first);
  EXPECT_FALSE(reduce_within_position(route, kInst, kAcct, 1, 1).first);
  EXPECT_FALSE(reduce_within_position(route, kInst + 1, kAcct, 2, 1).first);
}

// An entry (id 1, a buy of 2) and its stop (id 2) in list 9, the stop in `stop_state`.
std::pair<uint32_t, uint32_t> entry_and_stop(LiveRoute& route, RouteOrderState stop_state) {
  const uint32_t entry = add_order(route, 1, 2);
  route.route_orders[entry].list_id = 9;
  const uint32_t stop = add_order(route, 2, 2, 2, stop_state);
  route.route_orders[stop].list_id = 9;
  route.route_orders[stop].leg = 1;
  return {entry, stop};
}

TEST(RouteBook, FilledEntryWithoutLegsAlerts) {
  LiveRoute route;
  const auto [entry, stop] = entry_and_stop(route, RouteOrderState::Refused);
  // The entry's first fill finds its stop refused: protection alert.
  route_apply_fill(route, entry, fill(route, entry, 1, 1, 100), 1, false);
  EXPECT_EQ(events(route, live::kLiveEventAlert, kAlertUnprotected), 1u);
  EXPECT_EQ(route.route_orders[entry].protect_deadline_ns, 0);  // cleared by the alert
  route_protection_check(route, stop);                          // already alerted: once
  EXPECT_EQ(events(route, live::kLiveEventAlert, kAlertUnprotected), 1u);
  // An unfilled entry whose leg was refused is cancelled instead.
  LiveRoute r2;
  const uint32_t e2 = add_order(r2, 1, 2);
  r2.route_orders[e2].list_id = 3;
  route_leg_refused(r2, 3, kAcct, kInst);
  EXPECT_EQ(events(r2, live::kLiveEventEntryUnprotected), 1u);
}

// A snapshot's cumulative count that completes an order already given another
// end makes it filled; a fill report after the end is booked late instead.
TEST(RouteBook, SnapshotCountThatCompletesAnEndedOrderFillsIt) {
  for (const RouteOrderState end : {RouteOrderState::Cancelled, RouteOrderState::Refused}) {
    LiveRoute route;
    const uint32_t a = add_order(route, 1, 4, 1, end);
    route_apply_cum(route, a, 4, 100, 1, 0);
    EXPECT_EQ(route.route_orders[a].state, RouteOrderState::Filled);
    EXPECT_FALSE(route.route_orders[a].book_flags & live::kBookLateFill);
    EXPECT_EQ(pos(route).qty, 4);
    const uint32_t b = add_order(route, 2, 4, 1, end);
    route_apply_cum(route, b, 2, 100, 1, 0);  // not complete: the end stands
    EXPECT_EQ(route.route_orders[b].state, end);
  }
}

// A protective order of the list that is still open, a stop without a leg
// number among them, keeps the missing-protection alert back.
TEST(RouteBook, AnOpenProtectiveOrderOfTheListCountsAsProtection) {
  LiveRoute route;
  const auto [entry, stop] = entry_and_stop(route, RouteOrderState::Cancelled);
  const uint32_t guard = add_order(route, 3, 2, 2, RouteOrderState::Working);
  route.route_orders[guard].list_id = 9;
  route.route_orders[guard].flags = live::kFlagProtective;
  route_apply_fill(route, entry, fill(route, entry, 1, 2, 100), 1, false);
  route_protection_check(route, stop);
  EXPECT_EQ(events(route, live::kLiveEventAlert, kAlertUnprotected), 0u);
  route.route_orders[guard].state = RouteOrderState::Cancelled;
  route_protection_check(route, stop);
  EXPECT_EQ(events(route, live::kLiveEventAlert, kAlertUnprotected), 1u);
}

// Once a filled entry's deadline passes, its legs must be at the broker with
// none still unanswered, unknown or refused; otherwise one alert.
TEST(RouteBook, ProtectionDeadlineLooksAtTheLegs) {
  struct Case {
    std::vector<RouteOrderState> legs;
    size_t alerts;
  };
  const Case cases[] = {
      {{RouteOrderState::Working, RouteOrderState::Working}, 0},
      {{RouteOrderState::Working, RouteOrderState::Filled}, 0},
      {{RouteOrderState::Working, RouteOrderState::Sent}, 1},
      {{RouteOrderState::Working, RouteOrderState::StatusUnknown}, 1},
      {{RouteOrderState::Cancelled, RouteOrderState::Cancelled}, 1},
      {{}, 1},
  };
  for (const Case& c : cases) {
    LiveRoute route;
    route.protect_after_ns = 100;
    const uint32_t entry = add_order(route, 1, 2);
    route.route_orders[entry].list_id = 9;
    uint8_t leg = 1;
    for (const RouteOrderState st : c.legs) {
      const uint32_t s = add_order(route, 1 + leg, 2, 2, st);
      route.route_orders[s].list_id = 9;
      route.route_orders[s].leg = leg++;
    }
    route_apply_fill(route, entry, fill(route, entry, 1, 2, 100), 10, false);
    const size_t before = events(route, live::kLiveEventAlert, kAlertUnprotected);
    route_protection_deadlines(route, 109);
    EXPECT_EQ(events(route, live::kLiveEventAlert, kAlertUnprotected), before);  // not yet
    route_protection_deadlines(route, 110);
    route_protection_deadlines(route, 500);
    EXPECT_EQ(events(route, live::kLiveEventAlert, kAlertUnprotected) - before, c.alerts) << c.legs.size();
    EXPECT_EQ(route.route_orders[entry].protect_deadline_ns, 0);
  }
}

}  // namespace
}  // namespace qx::exec
