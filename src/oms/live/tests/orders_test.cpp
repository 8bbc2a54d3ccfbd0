// Live route orders: id and venue-key schemes, the command record's bytes,
// flags and journal modes, the order table's states, cancels of lists and
// pairs, and what a refused command leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "oms/live/orders.hpp"

namespace qx::oms::live {
namespace {

// Instrument 7 is the one cancel-all filters on; the mixed fixture puts one order on 8 to have
// something outside it.
constexpr uint32_t kInst = 7;
constexpr int64_t kNow = 1'000'000'000;
// First half of each venue key the route draws. It is also shifted left by 20 to form list ids,
// which leaves the low 20 bits for the pair counter.
constexpr uint64_t kPrefix = 0xABCD;

// One order state with one live route. The three counters start at 50, 100 and 9, far enough apart
// that a value drawn from the wrong counter shows up in the expected numbers.
struct Route {
  OmsState oms = oms_state_new(OmsLimits{}, 1);
  LiveRoute route;
  Route() {
    route.account = 3;
    route.route_tag = 0x5A5A;
    // Becomes the top byte of each order id: 0x42 << 56, with the order sequence in the low bits.
    route.route_byte = 0x42;
    route.venue_key_prefix = kPrefix;
    route.next_venue_seq = 100;
    route.next_pair_seq = 9;
    oms.next_order_seq = 50;
  }
  // A buy of 5 at 1,000. Owner 0 makes it a manual order and any other owner an owned one, which
  // changes both the flags and the journal mode.
  OrderRequest limit(uint64_t owner = 0, uint8_t reduce_only = 0) const {
    return OrderRequest{.qty = 5,
                        .limit_price = 1'000,
                        .owner = owner,
                        .instrument_id = kInst,
                        .order_type = OrderType::Limit,
                        .time_in_force = TimeInForce::Gtc,
                        .side = Side::Buy,
                        .reduce_only = reduce_only};
  }
  // The stop leg rests at 900 with limit 890 and the target at 1,200. Side 2 here comes out as
  // Side::Sell in the snapshots.
  PairRequest pair(int64_t owner = 0) const {
    return PairRequest{.qty = 4,
                       .stop_price = 900,
                       .stop_limit_price = 890,
                       .target_price = 1'200,
                       .owner = owner,
                       .instrument_id = kInst,
                       .side = 2};
  }
  // Goes from id to slot to table entry. at() throws for an id that was never registered, so a
  // lookup mistake fails the test instead of inserting an empty slot.
  RouteOrder& order(uint64_t id) { return route.route_orders[route.order_slots.at(id)]; }
};

// Copies the bytes out instead of casting the pointer, because a field may sit at an unaligned
// offset: the target price is 8 bytes wide and starts at 114.
template <class T>
T read_at(const RouteCommand& c, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&c) + offset, sizeof v);
  return v;
}

// A single order draws one order number and one venue key. A pair draws two of each but sends one
// command and uses one pair number. So two singles and a pair move the order counter from 50 to 54
// and the key counter from 100 to 104, with only three commands queued.
TEST(LiveRouteOrders, IdsVenueKeysAndListIdsAdvanceByTheirSchemes) {
  Route r;
  const uint64_t top = uint64_t{0x42} << 56;
  EXPECT_EQ(*route_submit_single(r.oms, r.route, r.limit(), kNow), top | 50);
  EXPECT_EQ(*route_submit_single(r.oms, r.route, r.limit(), kNow), top | 51);
  const auto pair = route_submit_pair(r.oms, r.route, r.pair(), kNow);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, top | 52);
  EXPECT_EQ(pair->second, top | 53);
  EXPECT_EQ(r.oms.next_order_seq, 54u);
  EXPECT_EQ(r.route.next_venue_seq, 104u);
  const auto& q = r.route.command_queue;
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].key, (VenueKey{kPrefix, 100}));
  EXPECT_EQ(q[1].key, (VenueKey{kPrefix, 101}));
  EXPECT_EQ(q[2].key, (VenueKey{kPrefix, 102}));
  // The pair's command carries both keys: key belongs to the stop leg and key2 to the target leg.
  EXPECT_EQ(q[2].key2, (VenueKey{kPrefix, 103}));
  // 0xABCD << 20 is 0xABCD00000, and xor with pair number 9 gives 0xABCD00009. The next pair ends
  // in A.
  EXPECT_EQ(q[2].list_id, (kPrefix << 20) ^ 9);
  const auto next = route_submit_pair(r.oms, r.route, r.pair(), kNow);
  ASSERT_TRUE(next);
  EXPECT_EQ(r.route.command_queue.back().list_id, (kPrefix << 20) ^ 10);
  EXPECT_EQ(r.route.commands_sent, 4u);
  // The second pair took keys 104 and 105, and its target leg holds the later one.
  EXPECT_EQ(r.order(next->second).key, (VenueKey{kPrefix, 105}));
}

// Pins the command's layout by raw offset, so a field that is moved, resized or reordered fails
// here even if code using the member names still compiles and agrees with itself.
TEST(LiveRouteOrders, PairCommandBytesAndItsTwoLegs) {
  Route r;
  const auto ids = route_submit_pair(r.oms, r.route, r.pair(77), kNow);
  ASSERT_TRUE(ids);
  const RouteCommand& c = r.route.command_queue.at(0);
  EXPECT_EQ(read_at<int64_t>(c, 32), kNow);
  EXPECT_EQ(read_at<uint64_t>(c, 40), ids->first);
  // The limit price comes before the stop price: 890 at 48, then 900 at 56. The two are close in
  // value, so a swap would be easy to miss without both checks.
  EXPECT_EQ(read_at<int64_t>(c, 48), 890);
  EXPECT_EQ(read_at<int64_t>(c, 56), 900);
  EXPECT_EQ(read_at<int64_t>(c, 64), 4);
  EXPECT_EQ(read_at<int64_t>(c, 80), 77);
  EXPECT_EQ(read_at<uint32_t>(c, 88), kInst);
  EXPECT_EQ(read_at<uint16_t>(c, 92), 3);
  EXPECT_EQ(read_at<uint16_t>(c, 94), 0x5A5A);
  const uint8_t expect_bytes[] = {8, 2, 3, 1};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(read_at<uint8_t>(c, 96 + i), expect_bytes[i]) << i;
  // Owner 77 leaves the lowest bit clear. The manual pair at the end of this test has the same
  // flags with that bit set, 0x00C3.
  EXPECT_EQ(read_at<uint16_t>(c, 100), 0x00C2);
  EXPECT_EQ(read_at<uint8_t>(c, 102), 1);
  EXPECT_EQ(read_at<uint8_t>(c, 103), 2);
  EXPECT_EQ(read_at<int64_t>(c, 114), 1'200);
  // The target price fills bytes 114 to 121, so 113 and 122 are its direct neighbours. A price
  // written one byte early would leave a nonzero byte at 113.
  for (size_t i : {104u, 113u, 122u, 127u}) EXPECT_EQ(read_at<uint8_t>(c, i), 0) << i;

  // One command becomes two table entries. The stop leg keeps both its prices, while the target is
  // a plain limit order whose stop price must be 0.
  const RouteOrder& stop = r.order(ids->first);
  EXPECT_EQ(stop.leg, 1);
  EXPECT_EQ(stop.order_type, 3);
  EXPECT_EQ(stop.limit_price, 890);
  EXPECT_EQ(stop.stop_price, 900);
  const RouteOrder& target = r.order(ids->second);
  EXPECT_EQ(target.leg, 2);
  EXPECT_EQ(target.order_type, 1);
  EXPECT_EQ(target.limit_price, 1'200);
  EXPECT_EQ(target.stop_price, 0);
  EXPECT_EQ(target.time_in_force, 1);
  EXPECT_EQ(target.flags, 0x00C2);
  // The shared list id is what ties the two entries together in the table.
  EXPECT_EQ(target.list_id, stop.list_id);
  EXPECT_EQ(target.state, RouteOrderState::Sent);
  EXPECT_EQ(r.route.owner_links.at(ids->second), 77);
  // The journal counts commands and not legs, so a pair leaves a single record.
  ASSERT_EQ(r.route.journal_records.size(), 1u);
  EXPECT_EQ(r.route.journal_records[0].mode, kJournalOwned);
  // Output lists: stop leg's snapshot and event, then the target's.
  ASSERT_EQ(r.oms.snapshots.size(), 2u);
  EXPECT_EQ(r.oms.snapshots[0].order_type, OrderType::StopLimit);
  EXPECT_EQ(r.oms.snapshots[0].limit_price, 890);
  EXPECT_EQ(r.oms.snapshots[1].order_type, OrderType::Limit);
  EXPECT_EQ(r.oms.snapshots[1].limit_price, 1'200);
  EXPECT_EQ(r.oms.snapshots[1].side, Side::Sell);
  ASSERT_EQ(r.oms.events.size(), 2u);
  EXPECT_EQ(r.oms.events[0].id, ids->first);
  EXPECT_EQ(r.oms.events[1].id, ids->second);
  EXPECT_EQ(r.oms.events[1].kind, OmsEventKind::New);
  // Both legs wrote a "sent" notice.
  ASSERT_EQ(r.route.pending_events.size(), 2u);
  EXPECT_EQ(r.route.pending_events[1].kind, kLiveEventSent);
  EXPECT_EQ(r.route.pending_events[1].order_id, ids->second);

  // Owner 0 changes two things about the same pair: 0x00C2 becomes 0x00C3, and the journal mode
  // goes from owned to manual.
  Route manual;
  ASSERT_TRUE(route_submit_pair(manual.oms, manual.route, manual.pair(0), kNow));
  EXPECT_EQ(manual.route.command_queue[0].flags, 0x00C3);
  EXPECT_EQ(manual.route.journal_records[0].mode, kJournalManual);
}

// The flags are a sum of independent parts: 0x0001 when the owner is 0 and 0x0042 when the order
// is reduce-only. A manual reduce-only order therefore carries 0x0043, and an owned plain one
// carries 0. The journal mode follows the owner alone.
TEST(LiveRouteOrders, SingleOrderFlagsAndJournalModes) {
  struct Case {
    uint64_t owner;
    uint8_t reduce_only;
    uint16_t flags;
    uint8_t mode;
  };
  for (const Case& k : {Case{0, 0, 0x0001, kJournalManual}, Case{0, 1, 0x0043, kJournalManual},
                        Case{9, 0, 0x0000, kJournalOwned}, Case{9, 1, 0x0042, kJournalOwned}}) {
    Route r;
    const auto id = route_submit_single(r.oms, r.route, r.limit(k.owner, k.reduce_only), kNow);
    ASSERT_TRUE(id);
    const RouteCommand& c = r.route.command_queue.at(0);
    EXPECT_EQ(c.flags, k.flags) << k.owner << " " << int{k.reduce_only};
    EXPECT_EQ(c.kind, RouteCommandKind::New);
    // List id 0 and leg 0 mark an order that belongs to no list.
    EXPECT_EQ(c.list_id, 0u);
    EXPECT_EQ(c.leg, 0);
    EXPECT_EQ(r.route.journal_records.at(0).mode, k.mode);
    EXPECT_EQ(r.route.journal_records[0].tag, kJournalTagCommand);
    // The journal must hold the queued command byte for byte, padding and spare bytes included, so
    // a field changed between journalling and queueing would fail here.
    EXPECT_EQ(std::memcmp(&r.route.journal_records[0].command, &c, sizeof c), 0);
    EXPECT_EQ(r.order(*id).flags, k.flags);
    EXPECT_EQ(r.oms.snapshots.at(0).owner, static_cast<int64_t>(k.owner));
  }
}

// Open orders accept a cancel, and asking again while one is pending is accepted and queues
// another command. An order of unknown status accepts it too but keeps its state, so the
// uncertainty is not lost. Filled, cancelled and refused orders give the same UnknownOrder answer
// as an id that was never used.
TEST(LiveRouteOrders, CancelMovesLiveOrdersAndRefusesFinishedOrUnknownOnes) {
  struct Case {
    RouteOrderState from;
    RouteOrderState to;
    bool accepted;
  };
  for (const Case& k : {Case{RouteOrderState::Sent, RouteOrderState::CancelPending, true},
                        Case{RouteOrderState::Working, RouteOrderState::CancelPending, true},
                        Case{RouteOrderState::ChangePending, RouteOrderState::CancelPending, true},
                        Case{RouteOrderState::CancelPending, RouteOrderState::CancelPending, true},
                        Case{RouteOrderState::StatusUnknown, RouteOrderState::StatusUnknown, true},
                        Case{RouteOrderState::Filled, RouteOrderState::Filled, false},
                        Case{RouteOrderState::Cancelled, RouteOrderState::Cancelled, false},
                        Case{RouteOrderState::Refused, RouteOrderState::Refused, false}}) {
    Route r;
    const uint64_t id = *route_submit_single(r.oms, r.route, r.limit(), kNow);
    // The state is written straight into the table, since no venue answers in this test.
    r.order(id).state = k.from;
    const auto res = route_cancel_order(r.route, id, kNow + 5, kCancelByUser);
    EXPECT_EQ(res.has_value(), k.accepted) << int(k.from);
    EXPECT_EQ(r.order(id).state, k.to);
    if (!k.accepted) {
      EXPECT_EQ(res.error(), (OmsReject{RejectReason::UnknownOrder, 0, static_cast<int64_t>(id)}));
      // A refused cancel leaves only the submit behind: one queued command and one counted as
      // sent.
      EXPECT_EQ(r.route.command_queue.size(), 1u);
      EXPECT_EQ(r.route.commands_sent, 1u);
      continue;
    }
    // previous_state is checked only where the state really moved; the rows that stay put make no
    // promise about it.
    if (k.from != k.to) {
      EXPECT_EQ(r.order(id).previous_state, k.from);
    }
    const RouteCommand& c = r.route.command_queue.at(1);
    EXPECT_EQ(c.kind, RouteCommandKind::Cancel);
    EXPECT_EQ(c.flags, kCancelByUser);
    // A cancel names its order by id and by the key the order already has. Quantity, price and
    // side stay 0, and no new venue key is drawn.
    EXPECT_EQ(c.qty, 0);
    EXPECT_EQ(c.limit_price, 0);
    EXPECT_EQ(c.side, 0);
    EXPECT_EQ(c.key, r.order(id).key);
    EXPECT_EQ(r.route.journal_records.at(1).mode, kJournalManual);
  }
  Route r;
  const uint64_t missing = make_order_id(0x42, 999);
  EXPECT_EQ(route_cancel_order(r.route, missing, kNow, kCancelByUser).error(),
            (OmsReject{RejectReason::UnknownOrder, 0, static_cast<int64_t>(missing)}));
  const uint64_t id = *route_submit_single(r.oms, r.route, r.limit(), kNow);
  // The same call with kCancelBySystem is journalled as a system action, so the journal can tell
  // it from a cancel the user asked for.
  ASSERT_TRUE(route_cancel_order(r.route, id, kNow, kCancelBySystem));
  EXPECT_EQ(r.route.journal_records.at(1).mode, kJournalSystem);
}

// A replace does not overwrite the order's terms at once. The new quantity and limit are kept
// apart as pending values, 8 and 1,010, and the state the order came from is remembered.
TEST(LiveRouteOrders, ReplaceStoresThePendingChange) {
  Route r;
  const uint64_t id = *route_submit_single(r.oms, r.route, r.limit(), kNow);
  r.order(id).state = RouteOrderState::Working;
  RouteCommand c;
  c.kind = RouteCommandKind::Replace;
  c.client_order_id = id;
  c.qty = 8;
  c.limit_price = 1'010;
  ASSERT_TRUE(route_send_command(r.route, c, kJournalManual));
  EXPECT_EQ(r.order(id).state, RouteOrderState::ChangePending);
  EXPECT_EQ(r.order(id).previous_state, RouteOrderState::Working);
  EXPECT_EQ(r.order(id).pending_qty, 8);
  EXPECT_EQ(r.order(id).pending_limit, 1'010);
  r.order(id).state = RouteOrderState::Filled;
  // The same command against a filled order is refused with EngineUnavailable, not with the
  // UnknownOrder that a cancel would get.
  EXPECT_EQ(route_send_command(r.route, c, kJournalManual).error().reason, RejectReason::EngineUnavailable);
}

// An entry with an attached stop leg and target leg sharing its list id.
struct EntryWithLegs : Route {
  // Sequence 500 is far above the fixture's counter at 50. The commands here are built by hand and
  // draw nothing from the route's counters.
  uint64_t entry = make_order_id(0x42, 500);
  EntryWithLegs() {
    RouteCommand c;
    c.kind = RouteCommandKind::EntryWithLegs;
    c.client_order_id = entry;
    c.key = {kPrefix, 500};
    c.list_id = 0x77;
    c.instrument_id = kInst;
    c.qty = 3;
    // EXPECT is used because a gtest ASSERT returns from the function, which does not compile in a
    // constructor.
    EXPECT_TRUE(route_send_command(route, c, kJournalOwned));
    // The same command object is reused, so both legs inherit the entry's list id, instrument and
    // quantity. Only kind, id, key and leg change: the legs get ids and keys 501 and 502.
    for (uint8_t leg = 1; leg <= 2; ++leg) {
      c.kind = RouteCommandKind::AttachedLeg;
      c.client_order_id = entry + leg;
      c.key = {kPrefix, 500u + leg};
      c.leg = leg;
      EXPECT_TRUE(route_send_command(route, c, kJournalSystem));
    }
  }
};

TEST(LiveRouteOrders, CancellingAnUnfilledListHeadCancelsItsLiveLegs) {
  EntryWithLegs r;
  // The fixture never writes flags or book flags, so these bits are added by the route for an
  // attached leg.
  EXPECT_EQ(r.order(r.entry + 1).flags & 0x0048, 0x0048);
  EXPECT_EQ(r.order(r.entry + 1).book_flags & kBookAttachedLeg, kBookAttachedLeg);
  // A finished leg must be skipped, which leaves leg 1 as the only one to cancel.
  r.order(r.entry + 2).state = RouteOrderState::Filled;
  ASSERT_TRUE(route_cancel_order(r.route, r.entry, kNow, kCancelByUser));
  const auto& q = r.route.command_queue;
  ASSERT_EQ(q.size(), 5u);  // three orders, the head's cancel, one live leg's cancel
  EXPECT_EQ(q[3].client_order_id, r.entry);
  EXPECT_EQ(q[4].client_order_id, r.entry + 1);
  // The user cancelled the head, but the leg's cancel is the route's own consequence of it and is
  // marked and journalled as a system one.
  EXPECT_EQ(q[4].flags, kCancelBySystem);
  EXPECT_EQ(r.route.journal_records.at(4).mode, kJournalSystem);
  EXPECT_EQ(r.order(r.entry + 1).state, RouteOrderState::CancelPending);

  // With 1 of 3 filled there is a position for the legs to cover, so only the head is cancelled:
  // three orders plus one cancel make 4 commands.
  EntryWithLegs filled;
  filled.order(filled.entry).filled = 1;
  ASSERT_TRUE(route_cancel_order(filled.route, filled.entry, kNow, kCancelByUser));
  EXPECT_EQ(filled.route.command_queue.size(), 4u);

  EntryWithLegs leg;  // cancelling a leg leaves its list alone
  ASSERT_TRUE(route_cancel_order(leg.route, leg.entry + 1, kNow, kCancelByUser));
  EXPECT_EQ(leg.route.command_queue.size(), 4u);
}

// Working orders of two instruments, one found at the broker, a pair, one
// being cancelled and one filled.
struct Mixed : Route {
  uint64_t a = 0, found = 0, b = 0;
  std::pair<uint64_t, uint64_t> pair_ids;
  Mixed() {
    Route& r = *this;
    a = *route_submit_single(r.oms, r.route, r.limit(), kNow);
    found = *route_submit_single(r.oms, r.route, r.limit(), kNow);
    // The flag is set by hand on an ordinary order, so it is the only thing that sets this one
    // apart from the first.
    r.order(found).book_flags |= kBookFoundAtBroker;
    pair_ids = *route_submit_pair(r.oms, r.route, r.pair(), kNow);
    OrderRequest other = r.limit();
    other.instrument_id = kInst + 1;
    b = *route_submit_single(r.oms, r.route, other, kNow);
    const uint64_t pending = *route_submit_single(r.oms, r.route, r.limit(), kNow);
    EXPECT_TRUE(route_cancel_order(r.route, pending, kNow, kCancelByUser));
    const uint64_t done = *route_submit_single(r.oms, r.route, r.limit(), kNow);
    r.order(done).state = RouteOrderState::Filled;
  }
};

TEST(LiveRouteOrders, CancelAllSparesFoundOrdersAndCancelsAPairOnce) {
  // This instance only supplies the expected ids. Each case below builds its own, and the ids
  // agree because every instance starts from the same counters and submits in the same order.
  const Mixed m;
  const uint64_t a = m.a, found = m.found, b = m.b;
  const auto pair = m.pair_ids;

  struct Case {
    uint32_t filter;
    bool include_found;
    std::vector<uint64_t> cancelled;
  };
  // Filter 0 reaches both instruments and filter 1 only the one passed in. The pair shows up
  // through its first leg alone, since one cancel covers both. The order already being cancelled
  // and the filled one appear in no row.
  for (const Case& k : {Case{0, false, {a, pair.first, b}}, Case{1, false, {a, pair.first}},
                        Case{0, true, {a, found, pair.first, b}}}) {
    Mixed copy;
    const size_t before = copy.route.command_queue.size();
    route_cancel_all(copy.route, k.filter, kInst, kNow, k.include_found);
    std::vector<uint64_t> got;
    // Starting at the old size skips the setup's commands, one of which is itself a cancel.
    for (size_t i = before; i < copy.route.command_queue.size(); ++i) {
      EXPECT_EQ(copy.route.command_queue[i].kind, RouteCommandKind::Cancel);
      EXPECT_EQ(copy.route.command_queue[i].flags, kCancelByUser);
      got.push_back(copy.route.command_queue[i].client_order_id);
    }
    EXPECT_EQ(got, k.cancelled) << k.filter << " " << k.include_found;
  }
}

// The pair will draw keys 100 and 101. The stop leg registers first with 100, then the target leg
// fails on the key already taken, and the stop leg must be closed again because no command will
// ever go out for it.
TEST(LiveRouteOrders, ARefusedTargetLegFinishesItsStopLegAndNothingIsSent) {
  Route r;
  // Something already holds the key the target leg is about to take.
  RouteCommand squat;
  squat.kind = RouteCommandKind::New;
  squat.client_order_id = make_order_id(0x42, 1);
  squat.key = {kPrefix, 101};
  ASSERT_TRUE(live_register_command(r.route, squat));
  // Counted after the blocking order is registered, so that a notice of its own does not disturb
  // the count.
  const size_t events = r.route.pending_events.size();
  const auto res = route_submit_pair(r.oms, r.route, r.pair(5), kNow);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().reason, RejectReason::EngineUnavailable);
  const RouteOrder& stop = r.order(make_order_id(0x42, 50));
  EXPECT_EQ(stop.state, RouteOrderState::Refused);
  EXPECT_FALSE(r.route.order_slots.contains(make_order_id(0x42, 51)));
  // The blocking order was only registered and never sent, so an empty queue proves that no half
  // of the pair went out.
  EXPECT_TRUE(r.route.command_queue.empty());
  EXPECT_TRUE(r.route.journal_records.empty());
  EXPECT_EQ(r.route.commands_sent, 0u);
  EXPECT_TRUE(r.oms.snapshots.empty());
  // Ids and keys stay used.
  EXPECT_EQ(r.oms.next_order_seq, 52u);
  EXPECT_EQ(r.route.next_venue_seq, 102u);
  EXPECT_EQ(r.route.next_pair_seq, 10u);
  ASSERT_EQ(r.route.pending_events.size(), events + 2);
  EXPECT_EQ(r.route.pending_events.back().kind, kLiveEventRefused);
  EXPECT_EQ(r.route.pending_events.back().order_id, stop.client_order_id);
  // A finished leg is not open: it cannot be cancelled.
  EXPECT_EQ(route_cancel_order(r.route, stop.client_order_id, kNow, kCancelByUser).error().reason,
            RejectReason::UnknownOrder);
}

// Orders are never taken out of a live session's table: it holds 32,768 over
// the session's life, and only the next one is refused.
TEST(LiveRouteOrders, ALiveSessionTakes32768Orders) {
  Route r;
  for (int i = 0; i < 32'768; ++i) {
    ASSERT_TRUE(route_submit_single(r.oms, r.route, r.limit(), kNow)) << i;
    // The output lists are emptied on each round, so the table is the only one of them that fills
    // up and its limit is what refuses order 32,769.
    r.route.command_queue.clear();
    r.route.journal_records.clear();
    r.oms.snapshots.clear();
    r.oms.events.clear();
  }
  const auto refused = route_submit_single(r.oms, r.route, r.limit(), kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, RejectReason::EngineUnavailable);
  EXPECT_EQ(r.route.route_orders.size(), 32'768u);
}

// The two limits act differently. A full table refuses the order before anything is queued, while
// a full journal drops the record and still lets the command go out.
TEST(LiveRouteOrders, AFullTableRefusesAndAFullJournalStillQueues) {
  Route r;
  r.route.max_route_orders = 1;
  ASSERT_TRUE(route_submit_single(r.oms, r.route, r.limit(), kNow));
  const auto refused = route_submit_single(r.oms, r.route, r.limit(), kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, RejectReason::EngineUnavailable);
  EXPECT_EQ(r.route.command_queue.size(), 1u);
  EXPECT_EQ(r.oms.snapshots.size(), 1u);
  // The refused order had already drawn number 51 and stored its owner link, and neither is taken
  // back.
  EXPECT_EQ(r.oms.next_order_seq, 52u);
  EXPECT_TRUE(r.route.owner_links.contains(make_order_id(0x42, 51)));

  Route full;
  full.route.journal_records.resize(kMaxPendingJournal);
  ASSERT_TRUE(route_submit_single(full.oms, full.route, full.limit(), kNow));
  EXPECT_EQ(full.route.journal_records.size(), kMaxPendingJournal);
  EXPECT_EQ(full.route.command_queue.size(), 1u);
}

}  // namespace
}  // namespace qx::oms::live
