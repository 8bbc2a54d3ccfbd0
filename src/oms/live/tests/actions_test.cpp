// Order messages on a live route: which commands reach the broker side,
// with which flags, ids and journal modes, and what the reply says.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "book/level_book.hpp"
#include "oms/live/actions.hpp"
#include "oms/live/orders.hpp"

namespace qx::oms::live {
namespace {

// One instrument and one fixed time serve the whole file, so order ids, lockout ends and the times
// in refusal records can be compared as exact values.
constexpr uint32_t kInst = 7;
constexpr int64_t kNow = 1'000'000'000;

// A state with one registered instrument and a route that the gate lets through. The helpers work
// on the member route. Tests that go through oms_apply_message first copy it into oms.route, and
// from then on the two are separate objects: commands land in the copy, and a change to l.route no
// longer reaches it. Only the kill mask stays common to both, being held by a shared pointer.
// empty_book has to stay declared before book, because book is built from it.
struct Live {
  OmsState oms;
  LiveRoute route;
  book::LevelBook empty_book = book::level_book_new(book::BookConfig{});
  LevelBookView book{empty_book};

  Live() {
    const OmsLimits limits{.max_position = 1'000, .max_order_qty = 1'000, .max_daily_loss = 1'000};
    oms = oms_state_new(limits, 1, oms_shared_new(1, {1'000, 1'000, 1'000, 0}, core::SessionSpec{}));
    core::Instrument i;
    i.id = kInst;
    oms.instruments[oms_register_instrument(oms, i)].money_scale = MoneyScale{};
    // The starting numbers fix the expected ids: the first order is make_order_id(0x42, 50) and
    // its venue key is {0xABCD, 100}.
    oms.next_order_seq = 50;
    route.kill_mask = std::make_shared<std::atomic<uint64_t>>(0);
    // The account number picks the bit of the kill mask, so account 3 is stopped by 1 << 3.
    route.account = 3;
    route.route_tag = 0x5A5A;
    route.route_byte = 0x42;
    route.venue_key_prefix = 0xABCD;
    route.next_venue_seq = 100;
    // Bits 1 to 3 hold the connection phase; 4 gives phase 2, which the gate accepts. The flags
    // and the non-zero notional limit below are needed as well, or each new order would end at the
    // gate.
    route.venue_state = 4;
    route.live_enabled = 1;
    route.armed = 1;
    route.max_notional = 1'000'000'000;
  }
  // Writes the position straight into the state, with no fill behind it. The slot is dereferenced
  // unchecked, which holds because the constructor registers kInst.
  void set_position(int64_t p) { oms.instruments[*oms_instrument_slot(oms, kInst)].position = p; }
  // A missing reply is reported here as a test failure and the test goes on with a default one, so
  // a later check may fail as a consequence. last is the caller's market price; left out, the
  // message arrives with no price.
  OmsReply apply(const OmsMessage& m, std::optional<int64_t> last = std::nullopt) {
    auto r = live_apply_message(oms, route, m, kNow, book, last);
    EXPECT_TRUE(r.has_value());
    return r.value_or(OmsReply{});
  }
  // Calls the bracket placement directly, past the message path. stop and target are prices here,
  // not distances from the entry as in a BracketSpec.
  OmsReply live_place(const OrderRequest& r, std::optional<int64_t> stop, std::optional<int64_t> target) {
    return live_place_bracket(oms, route, r, stop, target, kNow);
  }
  // Puts an order on the route without the gate or the order checks. It leaves its own New command
  // in the queue, so tests clear the queue when they want to see only what comes next.
  uint64_t place_limit(Side side = Side::Buy) {
    const OrderRequest r{.qty = 5,
                         .limit_price = 1'000,
                         .instrument_id = kInst,
                         .order_type = OrderType::Limit,
                         .time_in_force = TimeInForce::Gtc,
                         .side = side};
    auto id = route_submit_single(oms, route, r, kNow);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
};

// Gives all ones for a refusal, not 0, because 0 is a real answer: a flatten and a cancel of all
// orders are accepted with order id 0.
uint64_t accepted_id(const OmsReply& r) {
  const auto* a = std::get_if<OmsAccepted>(&r);
  EXPECT_NE(a, nullptr);
  return a ? a->order_id : ~uint64_t{0};
}

TEST(LiveActions, NewGoesThroughTheGateThenTheRouteTable) {
  Live l;
  MsgNew m{OrderRequest{.qty = 2,
                        .limit_price = 1'000,
                        .instrument_id = kInst,
                        .order_type = OrderType::Limit,
                        .time_in_force = TimeInForce::Gtc,
                        .side = Side::Buy}};
  const auto r = l.apply(m);
  EXPECT_EQ(accepted_id(r), make_order_id(0x42, 50));
  ASSERT_EQ(l.route.command_queue.size(), 1u);
  EXPECT_EQ(l.route.command_queue[0].kind, RouteCommandKind::New);

  // The kill switch refuses before anything reaches the route.
  l.route.kill_mask->store(uint64_t{1} << 3);
  // The same message passed a moment ago, so the mask alone decides. The sequence stays at 51
  // after the refusal: a killed order uses up no id.
  const auto k = l.apply(m);
  ASSERT_TRUE(std::holds_alternative<OmsReject>(k));
  EXPECT_EQ(std::get<OmsReject>(k).reason, RejectReason::Killed);
  EXPECT_EQ(l.route.command_queue.size(), 1u);
  EXPECT_EQ(l.oms.next_order_seq, 51u);
}

// A state that holds a live route hands every checked message to it; an
// emergency flatten there needs no price (the paper venue's needs one).
TEST(LiveActions, StateWithARouteSendsMessagesThroughIt) {
  Live l;
  l.set_position(4);
  // The state holds no route yet, so this call takes the paper path. The book is empty and no last
  // price was given, which leaves a flatten nothing to trade at.
  const auto paper = oms_apply_message(l.oms, MsgFlatten{kInst}, kNow, l.book, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<OmsReject>(paper));
  EXPECT_EQ(std::get<OmsReject>(paper).reason, RejectReason::NoMarket);
  l.oms.route = std::make_shared<LiveRoute>(l.route);
  // A live state's position is the broker's, refreshed after every message.
  RoutePosition& held = l.oms.route->positions[(uint64_t{kInst} << 16) | l.route.account];
  // The map key joins both numbers, (7 << 16) | 3 = 458,755, and the entry repeats them. The
  // quantity agrees with the position of 4 set above, so the flatten has the same position to
  // close whichever of the two it reads.
  held.instrument = kInst;
  held.account = l.route.account;
  held.qty = 4;
  held.cost = 4'000;
  const auto live = oms_apply_message(l.oms, MsgFlatten{kInst}, kNow, l.book, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<OmsAccepted>(live));
  ASSERT_EQ(l.oms.route->command_queue.size(), 1u);
  EXPECT_EQ(l.oms.route->command_queue[0].kind, RouteCommandKind::CloseOut);
  // A protective pair is a live-route message: it reaches the route.
  MsgProtect p;
  // The pair sells the 4 held, with the stop below and the target above the last price of 1,000
  // passed in the call. The stop's limit of 890 lies beyond its trigger of 900, on the side a
  // falling price moves to.
  p.pair.qty = 4;
  p.pair.stop_price = 900;
  p.pair.stop_limit_price = 890;
  p.pair.target_price = 1'100;
  p.pair.instrument_id = kInst;
  p.pair.side = Side::Sell;
  const auto protect = oms_apply_message(l.oms, p, kNow, l.book, int64_t{1'000});
  EXPECT_TRUE(std::holds_alternative<OmsAccepted>(protect));
  EXPECT_EQ(l.oms.route->command_queue.back().kind, RouteCommandKind::LinkedPair);
}

// The route's working orders count in the state as soon as they are sent:
// the next order's position check sees them before any broker report or poll.
TEST(LiveActions, SentOrdersCountForTheNextOrdersChecks) {
  // An empty refused means that the second order has to be accepted.
  struct Case {
    Side second;
    int64_t qty;
    std::optional<OmsReject> refused;
  };
  // The limit is 10 and a buy of 6 is already working. Another 6 could make 12, and the refusal
  // carries the limit and that sum. Another 4 makes exactly 10, which is still allowed. A sell of
  // 6 passes because the two sides are counted apart: it does not add to the working buys.
  const Case cases[] = {
      {Side::Buy, 6, OmsReject{RejectReason::MaxPosition, 10, 12}},
      {Side::Buy, 4, std::nullopt},
      {Side::Sell, 6, std::nullopt},
  };
  for (const Case& c : cases) {
    Live l;
    l.oms.limits.max_position = 10;
    l.oms.route = std::make_shared<LiveRoute>(l.route);
    const auto limit = [&](Side side, int64_t qty) {
      return MsgNew{OrderRequest{.qty = qty,
                                 .limit_price = 1'000,
                                 .instrument_id = kInst,
                                 .order_type = OrderType::Limit,
                                 .time_in_force = TimeInForce::Gtc,
                                 .side = side}};
    };
    const auto first = oms_apply_message(l.oms, limit(Side::Buy, 6), kNow, l.book, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<OmsAccepted>(first));
    const OmsInstrument& in = l.oms.instruments[*oms_instrument_slot(l.oms, kInst)];
    // Index 0 counts working buys and index 1 working sells. No broker report has been fed in, so
    // the 6 can only come from the sending itself.
    EXPECT_EQ(in.working_qty[0], 6);
    EXPECT_EQ(in.working_qty[1], 0);
    const auto second = oms_apply_message(l.oms, limit(c.second, c.qty), kNow, l.book, std::nullopt);
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<OmsReject>(second)) << c.qty;
      EXPECT_EQ(std::get<OmsReject>(second), *c.refused);
      // Only the first order is in the queue; the refused one must leave no command behind.
      EXPECT_EQ(l.oms.route->command_queue.size(), 1u);
    } else {
      EXPECT_TRUE(std::holds_alternative<OmsAccepted>(second)) << c.qty;
      EXPECT_EQ(l.oms.route->command_queue.size(), 2u);
    }
  }
}

// A close-out names the account and instrument and leaves the quantity to the broker side. It is
// no order of its own: it has no client id and an empty venue key, neither sequence moves, and the
// reply's order id is 0. One manual journal record still goes with it.
TEST(LiveActions, FlattenWithoutAnyPriceSendsOneCloseOut) {
  Live l;
  l.set_position(4);
  const uint64_t seq = l.oms.next_order_seq;
  const auto r = l.apply(MsgFlatten{kInst});  // no last price anywhere
  EXPECT_EQ(accepted_id(r), 0u);
  ASSERT_EQ(l.route.command_queue.size(), 1u);
  const RouteCommand& c = l.route.command_queue[0];
  EXPECT_EQ(c.kind, RouteCommandKind::CloseOut);
  EXPECT_EQ(c.flags, 0x0021);
  EXPECT_EQ(c.instrument_id, kInst);
  EXPECT_EQ(c.account, 3);
  EXPECT_EQ(c.route_tag, 0x5A5A);
  EXPECT_EQ(c.client_order_id, 0u);
  EXPECT_EQ(c.key, VenueKey{});
  EXPECT_EQ(l.route.next_venue_seq, 100u);
  EXPECT_EQ(l.oms.next_order_seq, seq);
  ASSERT_EQ(l.route.journal_records.size(), 1u);
  EXPECT_EQ(l.route.journal_records[0].mode, kJournalManual);
}

// Both messages become a market order whose size and side come from the position, not from the
// sender. A close is cut to what is held, and a reverse trades twice the position.
TEST(LiveActions, ClosePartAndReverseTradeAgainstThePosition) {
  struct Case {
    const char* name;
    int64_t position;
    OmsMessage message;
    int64_t qty;
    uint8_t side;
    uint16_t flags;
  };
  // Side 1 buys and 2 sells. Closing 10 of a long 4 sells min(10, 4) = 4, while closing 3 of a
  // short 8 buys just 3. Reversing a long 4 sells 2 x 4 = 8 and would end at -4; reversing a short
  // 3 buys 6 and would end at +3. The closes carry the bit 0x0002, the reverses do not.
  const std::vector<Case> cases = {
      {"close 10 of long 4", 4, MsgClosePart{10, kInst}, 4, 2, 0x0003},
      {"close 3 of short 8", -8, MsgClosePart{3, kInst}, 3, 1, 0x0003},
      {"reverse long 4", 4, MsgReverse{kInst}, 8, 2, 0x0001},
      {"reverse short 3", -3, MsgReverse{kInst}, 6, 1, 0x0001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case restarts the sequences, so each one expects id 50 and venue
    // number 100.
    Live l;
    l.set_position(c.position);
    const auto r = l.apply(c.message, int64_t{1'000});  // a reverse is a market order: it needs a live price
    EXPECT_EQ(accepted_id(r), make_order_id(0x42, 50));
    ASSERT_EQ(l.route.command_queue.size(), 1u);
    const RouteCommand& cmd = l.route.command_queue[0];
    EXPECT_EQ(cmd.kind, RouteCommandKind::New);
    EXPECT_EQ(cmd.qty, c.qty);
    EXPECT_EQ(cmd.side, c.side);
    EXPECT_EQ(cmd.flags, c.flags);
    EXPECT_EQ(cmd.order_type, static_cast<uint8_t>(OrderType::Market));
    EXPECT_EQ(cmd.time_in_force, 2);
    EXPECT_EQ(cmd.limit_price, 0);
    EXPECT_EQ(cmd.stop_price, 0);
    EXPECT_EQ(cmd.key, (VenueKey{0xABCD, 100}));
    // The order must also show up in the state itself, as one snapshot and one New event, and not
    // just in the route's queue.
    ASSERT_EQ(l.oms.snapshots.size(), 1u);
    EXPECT_EQ(l.oms.snapshots[0].qty, c.qty);
    ASSERT_EQ(l.oms.events.size(), 1u);
    EXPECT_EQ(l.oms.events[0].kind, OmsEventKind::New);
  }
  // Flat: nothing to close or reverse, nothing sent.
  for (const OmsMessage& m : {OmsMessage{MsgClosePart{1, kInst}}, OmsMessage{MsgReverse{kInst}}}) {
    Live l;
    const auto r = l.apply(m, int64_t{1'000});
    ASSERT_TRUE(std::holds_alternative<OmsReject>(r));
    EXPECT_EQ(std::get<OmsReject>(r).reason, RejectReason::NoPosition);
    EXPECT_TRUE(l.route.command_queue.empty());
  }
}

// The cancel has to come ahead of the reversing order. An old order left working could fill
// afterwards and push the new position away from the size that was asked for.
TEST(LiveActions, ReverseCancelsTheInstrumentsOrdersFirst) {
  Live l;
  const uint64_t working = l.place_limit();
  l.set_position(2);
  l.route.command_queue.clear();
  const auto r = l.apply(MsgReverse{kInst}, int64_t{1'000});
  EXPECT_NE(accepted_id(r), 0u);
  // First the cancel of the working order, then a market order of 2 x 2 = 4.
  ASSERT_EQ(l.route.command_queue.size(), 2u);
  EXPECT_EQ(l.route.command_queue[0].kind, RouteCommandKind::Cancel);
  EXPECT_EQ(l.route.command_queue[0].client_order_id, working);
  EXPECT_EQ(l.route.command_queue[1].qty, 4);
}

TEST(LiveActions, CancelReplaceAndCancelAll) {
  Live l;
  const uint64_t id = l.place_limit();
  // Copied before the replace, since the replace command has to name the order by the key it was
  // placed with.
  const VenueKey own = l.route.route_orders[0].key;
  l.route.command_queue.clear();

  // Absent prices mean that the old ones stay. The client order id survives the change, but the
  // command gets a fresh venue key: the placement took number 100, so key is 101, and key2 points
  // back to the order being replaced.
  const auto rep =
      l.apply(MsgReplace{.qty = 9, .limit_price = std::nullopt, .stop_price = std::nullopt, .id = id}, int64_t{1'000});
  EXPECT_EQ(accepted_id(rep), id);
  ASSERT_EQ(l.route.command_queue.size(), 1u);
  const RouteCommand c = l.route.command_queue[0];
  EXPECT_EQ(c.kind, RouteCommandKind::Replace);
  EXPECT_EQ(c.key2, own);
  EXPECT_EQ(c.key, (VenueKey{0xABCD, 101}));
  EXPECT_EQ(c.qty, 9);
  EXPECT_EQ(c.limit_price, 1'000);  // kept
  EXPECT_EQ(c.flags, 0x0001);

  // The refusal carries the id that was not found as its second value. Here std::get also checks
  // the reply, because it throws if the message was accepted.
  const auto unknown = l.apply(MsgReplace{.qty = 1, .id = 12345}, int64_t{1'000});
  EXPECT_EQ(std::get<OmsReject>(unknown), (OmsReject{RejectReason::UnknownOrder, 0, 12345}));

  EXPECT_EQ(accepted_id(l.apply(MsgCancel{id})), id);
  EXPECT_EQ(l.route.command_queue.back().kind, RouteCommandKind::Cancel);
  EXPECT_EQ(l.route.command_queue.back().flags, kCancelByUser);
  const auto bad = l.apply(MsgCancel{999});
  EXPECT_TRUE(std::holds_alternative<OmsReject>(bad));

  // A second fixture starts with no orders, so the count below covers just these two. Cancelling
  // all takes both sides, one command for each order, and answers with id 0 because no single
  // order is meant.
  Live all;
  all.place_limit();
  all.place_limit(Side::Sell);
  all.route.command_queue.clear();
  EXPECT_EQ(accepted_id(all.apply(MsgCancelAll{1, kInst})), 0u);
  EXPECT_EQ(all.route.command_queue.size(), 2u);
}

// The pair travels as one command but takes two ids, 50 for the order in the reply and 51 for its
// other leg. Replacing it is done in steps, because the new pair has to wait until the old one is
// out of the way.
TEST(LiveActions, ProtectPlacesALinkedPair) {
  Live l;
  MsgProtect m;
  m.pair = {.qty = 4, .stop_price = 90, .stop_limit_price = 89, .target_price = 120, .instrument_id = kInst};
  const auto r = l.apply(m, int64_t{100});
  const auto* a = std::get_if<OmsAccepted>(&r);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->order_id, make_order_id(0x42, 50));
  EXPECT_EQ(a->leg_ids[0], make_order_id(0x42, 51));
  ASSERT_EQ(l.route.command_queue.size(), 1u);
  EXPECT_EQ(l.route.command_queue[0].kind, RouteCommandKind::LinkedPair);
  EXPECT_EQ(l.route.command_queue[0].side, 2);

  // Replacing the protection cancels the old pair's stop and leaves the rest to a protection job.
  m.pair.replace_id = a->order_id;
  // The reply keeps the old order id, so the caller can go on using it. The last command is only a
  // cancel; the new pair is not sent yet. The job holds the other old leg, id 51, which is still
  // to be dealt with.
  const auto replaced = l.apply(m, int64_t{100});
  ASSERT_TRUE(std::holds_alternative<OmsAccepted>(replaced));
  EXPECT_EQ(std::get<OmsAccepted>(replaced).order_id, a->order_id);
  ASSERT_EQ(l.route.protection_jobs.size(), 1u);
  EXPECT_TRUE(l.route.protection_jobs[0].old_was_pair);
  EXPECT_EQ(l.route.protection_jobs[0].other_leg_ids, std::vector<uint64_t>{a->leg_ids[0]});
  EXPECT_EQ(l.route.command_queue.back().kind, RouteCommandKind::Cancel);
  // A leg the route does not know is refused.
  const auto unknown = l.apply(MsgCancelLeg{1});
  ASSERT_TRUE(std::holds_alternative<OmsReject>(unknown));
  EXPECT_EQ(std::get<OmsReject>(unknown).reason, RejectReason::UnknownOrder);
}

// The shared entry for the bracket tests: three units, with only side and price varying.
OrderRequest limit_entry(Side side, int64_t price) {
  return OrderRequest{.qty = 3,
                      .limit_price = price,
                      .instrument_id = kInst,
                      .order_type = OrderType::Limit,
                      .time_in_force = TimeInForce::Gtc,
                      .side = side};
}

// Offsets are plain distances, and the entry's side decides their direction. With an entry at 100,
// stop offset 5 and target offset 8, a buy gets a stop at 95 and a target at 108, and a sell gets
// 105 and 92.
TEST(LiveActions, BracketLegsSitAtTheOffsetsOnTheOtherSide) {
  struct Case {
    Side side;
    int64_t stop, target;
  };
  for (const auto& c : {Case{Side::Buy, 95, 108}, Case{Side::Sell, 105, 92}}) {
    SCOPED_TRACE(static_cast<int>(c.side));
    Live l;
    BracketSpec spec;
    spec.stop_offset = 5;
    spec.targets[0].offset = 8;
    spec.target_count = 1;
    const auto r = l.apply(MsgNewBracket{spec, limit_entry(c.side, 100)});
    const auto* a = std::get_if<OmsAccepted>(&r);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(l.route.command_queue.size(), 3u);
    const auto& q = l.route.command_queue;
    // The entry goes out first with its legs right behind it. The reply lists the ids in the same
    // order: entry, then stop, then target.
    EXPECT_EQ(a->order_id, q[0].client_order_id);
    EXPECT_EQ(a->leg_ids[0], q[1].client_order_id);
    EXPECT_EQ(a->leg_ids[1], q[2].client_order_id);
    EXPECT_EQ(q[0].kind, RouteCommandKind::EntryWithLegs);
    EXPECT_EQ(q[0].flags, 0x0001);
    EXPECT_EQ(q[0].leg_count, 2);
    // The list id ties the three commands together. It is the key prefix shifted up by 20 bits,
    // combined with the pair number, which is 0 for the first bracket; the number then moves on to
    // 1.
    EXPECT_EQ(q[0].list_id, (uint64_t{0xABCD} << 20) ^ 0);
    const uint8_t other = c.side == Side::Buy ? 2 : 1;
    EXPECT_EQ(q[1].kind, RouteCommandKind::AttachedLeg);
    EXPECT_EQ(q[1].order_type, static_cast<uint8_t>(OrderType::Stop));
    EXPECT_EQ(q[1].stop_price, c.stop);
    EXPECT_EQ(q[1].limit_price, 0);
    EXPECT_EQ(q[1].leg, 1);
    EXPECT_EQ(q[2].order_type, static_cast<uint8_t>(OrderType::Limit));
    EXPECT_EQ(q[2].limit_price, c.target);
    EXPECT_EQ(q[2].leg, 2);
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(q[i].side, other);
      EXPECT_EQ(q[i].flags, 0x0048);
      EXPECT_EQ(q[i].time_in_force, 1);
      EXPECT_EQ(q[i].qty, 3);
      EXPECT_EQ(q[i].list_id, q[0].list_id);
    }
    ASSERT_EQ(l.route.journal_records.size(), 3u);
    // The sender asked for the entry, so it is journaled as manual. The target leg follows from it
    // and is journaled as the system's.
    EXPECT_EQ(l.route.journal_records[0].mode, kJournalManual);
    EXPECT_EQ(l.route.journal_records[2].mode, kJournalSystem);
    EXPECT_EQ(l.route.next_pair_seq, 1u);
  }
}

// Each shape is refused before anything is sent or numbered, so the queue stays empty and the
// order sequence stands still. Otherwise an entry could go live without the protection it was
// asked to have.
TEST(LiveActions, BracketShapesALiveRouteRefuses) {
  struct Case {
    const char* name;
    BracketSpec spec;
    int64_t entry_price;
    OmsReject reject;
  };
  BracketSpec two;
  two.targets[0].offset = two.targets[1].offset = 1;
  two.target_count = 2;
  BracketSpec trail;
  trail.trail_mode = 1;
  BracketSpec low_stop;
  low_stop.stop_offset = 100;  // buy at 100: the stop would sit at 0
  // For two targets the pair reads as one allowed, two given. The other refusals carry no numbers.
  // A stop offset of 100 under a buy at 100 gives 100 - 100 = 0, which is no usable price.
  const std::vector<Case> cases = {
      {"two targets", two, 100, {RejectReason::InvalidQty, 1, 2}},
      {"trailing stop", trail, 100, {RejectReason::InvalidPrice, 0, 0}},
      {"stop at 0", low_stop, 100, {RejectReason::InvalidPrice, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Live l;
    const uint64_t seq = l.oms.next_order_seq;
    const auto r = l.apply(MsgNewBracket{c.spec, limit_entry(Side::Buy, c.entry_price)});
    ASSERT_TRUE(std::holds_alternative<OmsReject>(r));
    EXPECT_EQ(std::get<OmsReject>(r), c.reject);
    EXPECT_TRUE(l.route.command_queue.empty());
    EXPECT_EQ(l.oms.next_order_seq, seq);
  }
  // No legs: one plain new order with list id 0, both leg ids 0.
  Live l;
  // The pair number is used up even though there are no legs and the list id is 0, so the next
  // bracket would start from 1.
  const auto r = l.apply(MsgNewBracket{BracketSpec{}, limit_entry(Side::Buy, 100)});
  const auto* a = std::get_if<OmsAccepted>(&r);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->leg_ids[0], 0u);
  EXPECT_EQ(a->leg_ids[1], 0u);
  ASSERT_EQ(l.route.command_queue.size(), 1u);
  EXPECT_EQ(l.route.command_queue[0].kind, RouteCommandKind::New);
  EXPECT_EQ(l.route.command_queue[0].list_id, 0u);
  EXPECT_EQ(l.route.next_pair_seq, 1u);
}

// A bracket that cannot be completed must not stay live in part. The entry and stop are already
// queued when the target is refused, so they are taken back by further commands; they are not
// removed from the queue.
TEST(LiveActions, RefusedTargetLegTakesTheEntryBack) {
  Live l;
  l.route.max_route_orders = 2;  // entry and stop fit, the target does not
  const auto r = l.live_place(limit_entry(Side::Buy, 100), 95, 108);
  ASSERT_TRUE(std::holds_alternative<OmsReject>(r));
  EXPECT_EQ(std::get<OmsReject>(r).reason, RejectReason::EngineUnavailable);
  // Entry, stop, then the system's cancel of the entry, which takes the stop leg with it.
  const auto& q = l.route.command_queue;
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[2].kind, RouteCommandKind::Cancel);
  EXPECT_EQ(q[2].client_order_id, q[0].client_order_id);
  EXPECT_EQ(q[2].flags, kCancelBySystem);
  EXPECT_EQ(q[3].kind, RouteCommandKind::Cancel);
  EXPECT_EQ(q[3].client_order_id, q[1].client_order_id);
  // The state shows nothing of the failed bracket, although four commands went to the route.
  EXPECT_TRUE(l.oms.snapshots.empty());
}

TEST(LiveActions, ExitBracketTakesAbsolutePricesAsTheyStand) {
  Live l;
  ExitSpec e;
  // The two legs use different kinds of price on purpose. The absolute stop stays at 90, while the
  // offset target is counted from the entry, 100 + 8 = 108.
  e.stop = PriceSpec{PriceTag::Absolute, 90};
  e.targets[0].price = PriceSpec{PriceTag::Offset, 8};
  e.target_count = 1;
  const auto r = l.apply(MsgNewWithExits{e, limit_entry(Side::Buy, 100)});
  ASSERT_TRUE(std::holds_alternative<OmsAccepted>(r));
  ASSERT_EQ(l.route.command_queue.size(), 3u);
  EXPECT_EQ(l.route.command_queue[1].stop_price, 90);
  EXPECT_EQ(l.route.command_queue[2].limit_price, 108);

  // A market entry without any price: an offset leg has nothing to start from.
  Live m;
  OrderRequest market = limit_entry(Side::Buy, 0);
  market.order_type = OrderType::Market;
  // The absolute stop would need no market, but the offset target does. The whole bracket is
  // refused before the entry is sent, as the empty queue shows.
  EXPECT_EQ(std::get<OmsReject>(live_place_exit_bracket(m.oms, m.route, market, e, kNow, m.book)),
            (OmsReject{RejectReason::NoMarket, 0, 0}));
  EXPECT_TRUE(m.route.command_queue.empty());
}

// A change of a live order follows the change rules of any order: a leg keeps
// its size, a price the order type has no place for is refused, a locked
// account may not add risk; a flatten without a position still takes the live
// orders away; a cancel or change brings no price for the instrument.
TEST(LiveActions, LiveChangesFollowTheChangeRules) {
  Live l;
  l.oms.route = std::make_shared<LiveRoute>(l.route);
  LiveRoute& route = *l.oms.route;
  // Places orders on the route directly, past the checks, so even a market order can go live here
  // without any price.
  const auto place = [&](OrderType type) {
    const OrderRequest r{.qty = 5,
                         .limit_price = type == OrderType::Market ? 0 : 1'000,
                         .instrument_id = kInst,
                         .order_type = type,
                         .time_in_force = TimeInForce::Gtc,
                         .side = Side::Buy};
    auto id = route_submit_single(l.oms, route, r, kNow);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  };
  const auto apply = [&](const OmsMessage& m, std::optional<int64_t> last = std::nullopt) {
    return oms_apply_message(l.oms, m, kNow, l.book, last);
  };
  const uint64_t leg = place(OrderType::Limit);
  // Turns a plain order into a target leg by hand, which avoids placing a whole bracket.
  // order_slots gives the index of an order id in route_orders.
  route.route_orders[route.order_slots.at(leg)].leg = 2;
  const uint64_t market = place(OrderType::Market);
  const uint64_t plain = place(OrderType::Limit);

  struct Case {
    MsgReplace change;
    OmsReject want;
  };
  // A refused size reports the present quantity and the one asked for, 5 and 9. A refused price
  // reports 0 and that price: a market order has no limit to change, and a limit order has no
  // stop.
  const Case refused[] = {
      {MsgReplace{.qty = 9, .id = leg}, OmsReject{RejectReason::InvalidQty, 5, 9}},
      {MsgReplace{.limit_price = int64_t{1'000}, .id = market}, OmsReject{RejectReason::InvalidPrice, 0, 1'000}},
      {MsgReplace{.stop_price = int64_t{990}, .id = plain}, OmsReject{RejectReason::InvalidPrice, 0, 990}},
  };
  for (const Case& c : refused) {
    const auto r = apply(c.change);
    ASSERT_TRUE(std::holds_alternative<OmsReject>(r)) << c.change.id;
    EXPECT_EQ(std::get<OmsReject>(r), c.want) << c.change.id;
  }
  // A leg may still move its price.
  EXPECT_TRUE(std::holds_alternative<OmsAccepted>(apply(MsgReplace{.limit_price = int64_t{1'001}, .id = leg})));

  // The lockout ends 1,000 ns after the test's clock, so it is in force for both changes below.
  // Raising the order from 5 to 9 adds risk and is refused with the end of the lockout and the
  // present time; lowering it to 4 is let through.
  l.oms.shared->lockout_until.store(kNow + 1'000);
  const auto locked = apply(MsgReplace{.qty = 9, .id = plain});
  ASSERT_TRUE(std::holds_alternative<OmsReject>(locked));
  EXPECT_EQ(std::get<OmsReject>(locked), (OmsReject{RejectReason::LockedOut, kNow + 1'000, kNow}));
  // Less risk passes while locked.
  EXPECT_TRUE(std::holds_alternative<OmsAccepted>(apply(MsgReplace{.qty = 4, .id = plain})));
  l.oms.shared->lockout_until.store(0);

  // The cancel is given a price of 1,234 on purpose. The flag must stay 0, or a price that came
  // with a mere cancel could later serve as the instrument's last price.
  const auto cancel = apply(MsgCancel{plain}, int64_t{1'234});
  EXPECT_TRUE(std::holds_alternative<OmsAccepted>(cancel));
  EXPECT_EQ(l.oms.instruments[*oms_instrument_slot(l.oms, kInst)].has_last_price, 0);

  // The leg and the market order are still live here. The queue already holds the earlier
  // commands, so only its growth can show that the flatten sent something.
  const size_t before = route.command_queue.size();
  const auto flat = apply(MsgFlatten{kInst});
  EXPECT_TRUE(std::holds_alternative<OmsAccepted>(flat)) << "live orders to take away, no position";
  EXPECT_GT(route.command_queue.size(), before);
}

}  // namespace
}  // namespace qx::oms::live

namespace qx::oms::live {
namespace {

// The fields of a refusal as read back out of a raw journal record.
struct RefusalRecord {
  uint8_t tag = 0, reason = 0;
  uint32_t instrument = 0;
  int64_t time = 0, a = 0, b = 0;
};

// Reads the record by fixed byte offsets: tag at 0, reason at 1, instrument at 4, time at 8, then
// a at 16 and b at 24. A change of that layout has to be made here too. memcpy copies the wider
// fields without relying on alignment or on the record's declared type.
RefusalRecord refusal_of(const JournalRecord& r) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
  RefusalRecord x;
  x.tag = bytes[0];
  x.reason = bytes[1];
  std::memcpy(&x.instrument, bytes + 4, 4);
  std::memcpy(&x.time, bytes + 8, 8);
  std::memcpy(&x.a, bytes + 16, 8);
  std::memcpy(&x.b, bytes + 24, 8);
  return x;
}

// Refusals of the order checks and of the gate leave a refusal record on the
// route; a refusal of the route's own action is only the reply. A message the
// gate refuses leaves the instrument's last price as it was.
TEST(LiveActions, RefusalsOfTheChecksAndTheGateAreRecorded) {
  BracketSpec two;
  two.targets[0].offset = two.targets[1].offset = 1;
  two.target_count = 2;
  struct Case {
    const char* name;
    OmsMessage message;
    bool disarm;
    OmsReject reply;
    bool recorded;
    uint32_t instrument;
  };
  const OrderRequest stranger{.qty = 1, .limit_price = 100, .instrument_id = 99, .order_type = OrderType::Limit,
                              .time_in_force = TimeInForce::Gtc, .side = Side::Buy};
  // A cancel names only an order id, so its record has instrument 0. The bracket passes the checks
  // and the gate and is refused by the placement itself, so it leaves no record.
  const std::vector<Case> cases = {
      {"unknown instrument", MsgNew{stranger}, false, {RejectReason::UnknownInstrument, 0, 99}, true, 99},
      {"unknown order", MsgCancel{12345}, false, {RejectReason::UnknownOrder, 0, 12345}, true, 0},
      {"route's action", MsgNewBracket{two, limit_entry(Side::Buy, 100)}, false, {RejectReason::InvalidQty, 1, 2},
       false, 0},
      {"gate", MsgNew{limit_entry(Side::Buy, 100)}, true, {}, true, kInst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Live l;
    // Must come before the copy below, because the message is judged by the route inside the
    // state.
    if (c.disarm) l.route.armed = 0;
    l.oms.route = std::make_shared<LiveRoute>(l.route);
    const auto r = oms_apply_message(l.oms, c.message, kNow, l.book, int64_t{1'000});
    ASSERT_TRUE(std::holds_alternative<OmsReject>(r));
    const OmsReject got = std::get<OmsReject>(r);
    // The gate case has no expected reply in the table. Its record is still compared with the
    // reply that came back.
    if (!c.disarm) EXPECT_EQ(got, c.reply);
    const auto& records = l.oms.route->journal_records;
    if (!c.recorded) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    const RefusalRecord x = refusal_of(records[0]);
    EXPECT_EQ(x.tag, 2);
    EXPECT_EQ(x.reason, static_cast<uint8_t>(got.reason));
    EXPECT_EQ(x.instrument, c.instrument);
    EXPECT_EQ(x.time, kNow);
    EXPECT_EQ(x.a, got.a);
    EXPECT_EQ(x.b, got.b);
    // The call brought a price of 1,000, and a refused message must not store it.
    EXPECT_EQ(l.oms.instruments[*oms_instrument_slot(l.oms, kInst)].has_last_price, 0);
  }
}

// With 65,536 records pending no refusal record is added; the reply is the same.
TEST(LiveActions, FullJournalListTakesNoRefusalRecord) {
  Live l;
  l.oms.route = std::make_shared<LiveRoute>(l.route);
  // Fills the list to its limit with blank records, so one more entry would show in the size.
  l.oms.route->journal_records.resize(kMaxPendingJournal);
  const auto r = oms_apply_message(l.oms, MsgCancel{12345}, kNow, l.book, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<OmsReject>(r));
  EXPECT_EQ(std::get<OmsReject>(r), (OmsReject{RejectReason::UnknownOrder, 0, 12345}));
  EXPECT_EQ(l.oms.route->journal_records.size(), kMaxPendingJournal);
}

}  // namespace
}  // namespace qx::oms::live
