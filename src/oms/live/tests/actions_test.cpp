// Order messages on a live route: which commands reach the broker side,
// with which flags, ids and journal modes, and what the reply says.
#include <gtest/gtest.h>

#include <vector>

#include "oms/live/actions.hpp"
#include "oms/live/orders.hpp"

namespace qx::oms::live {
namespace {

constexpr uint32_t kInst = 7;
constexpr int64_t kNow = 1'000'000'000;

struct Live {
  OmsState oms;
  LiveRoute route;

  Live() {
    const OmsLimits limits{.max_position = 1'000, .max_order_qty = 1'000, .max_daily_loss = 1'000};
    oms = oms_state_new(limits, 1, oms_shared_new(1, {1'000, 1'000, 1'000, 0}, core::SessionSpec{}));
    core::Instrument i;
    i.id = kInst;
    oms.instruments[oms_register_instrument(oms, i)].money_scale = MoneyScale{};
    oms.next_order_seq = 50;
    route.kill_mask = std::make_shared<std::atomic<uint64_t>>(0);
    route.account = 3;
    route.route_tag = 0x5A5A;
    route.route_byte = 0x42;
    route.venue_key_prefix = 0xABCD;
    route.next_venue_seq = 100;
    route.venue_state = 4;
    route.live_enabled = 1;
    route.armed = 1;
    route.max_notional = 1'000'000'000;
  }
  void set_position(int64_t p) { oms.instruments[*oms_instrument_slot(oms, kInst)].position = p; }
  OmsReply apply(const OmsMessage& m, std::optional<int64_t> last = std::nullopt) {
    auto r = live_apply_message(oms, route, m, kNow, last);
    EXPECT_TRUE(r.has_value());
    return r.value_or(OmsReply{});
  }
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
  const auto k = l.apply(m);
  ASSERT_TRUE(std::holds_alternative<OmsReject>(k));
  EXPECT_EQ(std::get<OmsReject>(k).reason, RejectReason::Killed);
  EXPECT_EQ(l.route.command_queue.size(), 1u);
  EXPECT_EQ(l.oms.next_order_seq, 51u);
}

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

TEST(LiveActions, ClosePartAndReverseTradeAgainstThePosition) {
  struct Case {
    const char* name;
    int64_t position;
    OmsMessage message;
    int64_t qty;
    uint8_t side;
    uint16_t flags;
  };
  const std::vector<Case> cases = {
      {"close 10 of long 4", 4, MsgClosePart{10, kInst}, 4, 2, 0x0003},
      {"close 3 of short 8", -8, MsgClosePart{3, kInst}, 3, 1, 0x0003},
      {"reverse long 4", 4, MsgReverse{kInst}, 8, 2, 0x0001},
      {"reverse short 3", -3, MsgReverse{kInst}, 6, 1, 0x0001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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

TEST(LiveActions, ReverseCancelsTheInstrumentsOrdersFirst) {
  Live l;
  const uint64_t working = l.place_limit();
  l.set_position(2);
  l.route.command_queue.clear();
  const auto r = l.apply(MsgReverse{kInst}, int64_t{1'000});
  EXPECT_NE(accepted_id(r), 0u);
  ASSERT_EQ(l.route.command_queue.size(), 2u);
  EXPECT_EQ(l.route.command_queue[0].kind, RouteCommandKind::Cancel);
  EXPECT_EQ(l.route.command_queue[0].client_order_id, working);
  EXPECT_EQ(l.route.command_queue[1].qty, 4);
}

TEST(LiveActions, CancelReplaceAndCancelAll) {
  Live l;
  const uint64_t id = l.place_limit();
  const VenueKey own = l.route.route_orders[0].key;
  l.route.command_queue.clear();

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

  const auto unknown = l.apply(MsgReplace{.qty = 1, .id = 12345}, int64_t{1'000});
  EXPECT_EQ(std::get<OmsReject>(unknown), (OmsReject{RejectReason::UnknownOrder, 0, 12345}));

  EXPECT_EQ(accepted_id(l.apply(MsgCancel{id})), id);
  EXPECT_EQ(l.route.command_queue.back().kind, RouteCommandKind::Cancel);
  EXPECT_EQ(l.route.command_queue.back().flags, kCancelByUser);
  const auto bad = l.apply(MsgCancel{999});
  EXPECT_TRUE(std::holds_alternative<OmsReject>(bad));

  Live all;
  all.place_limit();
  all.place_limit(Side::Sell);
  all.route.command_queue.clear();
  EXPECT_EQ(accepted_id(all.apply(MsgCancelAll{1, kInst})), 0u);
  EXPECT_EQ(all.route.command_queue.size(), 2u);
}

TEST(LiveActions, BracketAndProtectionKindsAreNotTakenYet) {
  Live l;
  EXPECT_FALSE(live_apply_message(l.oms, l.route, MsgCancelLeg{1}, kNow, std::nullopt).has_value());
  EXPECT_FALSE(live_apply_message(l.oms, l.route, MsgProtect{}, kNow, std::nullopt).has_value());
  EXPECT_TRUE(l.route.command_queue.empty());
}

}  // namespace
}  // namespace qx::oms::live
