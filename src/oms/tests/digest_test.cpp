// State digest and the rows views read.
#include <gtest/gtest.h>

#include "oms/digest.hpp"
#include "oms/messages.hpp"
#include "oms/tests/venue.hpp"

namespace qx::oms {
namespace {

using test::Venue;

TEST(Digest, EmptyStateFoldsNineWords) {
  OmsState s = oms_state_new(OmsLimits{}, 2);
  RunningDigest d;
  oms_state_digest(s, d);
  EXPECT_EQ(d.count, 9u);
  // Computed with a Python standard-library xxHash64 step over the nine words.
  EXPECT_EQ(d.acc, 0x5ffb0bd79c8fc60bULL);
  EXPECT_EQ(d.finish(), 0x0ccdeada2d73f0b5ULL);
}

uint64_t digest_of(const OmsState& s) {
  RunningDigest d;
  oms_state_digest(s, d);
  return d.finish();
}

TEST(Digest, IndependentOfSlotReuse) {
  // Both runs end with the same live orders and ids; the first reused slots.
  Venue a, b;
  const uint32_t x = a.buy_limit(1, 50);
  const uint32_t y = a.buy_limit(1, 51);
  oms_cancel_order(a.s, y, 0, false);
  oms_cancel_order(a.s, x, 0, false);
  b.buy_limit(1, 50);
  b.buy_limit(1, 51);
  for (uint32_t slot : {0u, 1u}) oms_cancel_order(b.s, slot, 0, false);
  for (Venue* v : {&a, &b}) {
    v->now = 100;
    v->buy_limit(3, 90);
    v->sell_limit(2, 110);
  }
  EXPECT_NE(a.s.instruments[0].order_list[0], b.s.instruments[0].order_list[0]);
  EXPECT_EQ(digest_of(a.s), digest_of(b.s));
  b.sell_limit(1, 111);
  EXPECT_NE(digest_of(a.s), digest_of(b.s));
  // A bracket with a trailing stop folds more than one without.
  Venue c, e;
  for (Venue* v : {&c, &e}) {
    MsgNewBracket m;
    m.entry.qty = 1;
    m.entry.limit_price = 90;
    m.entry.order_type = OrderType::Limit;
    m.entry.side = Side::Buy;
    m.entry.instrument_id = 7;
    m.spec.stop_offset = 3;
    m.spec.trail_mode = v == &c ? 1 : 0;
    m.spec.trail_distance = 2;
    oms_apply_message(v->s, m, 5, v->book, std::nullopt);
  }
  RunningDigest dc, de;
  oms_state_digest(c.s, dc);
  oms_state_digest(e.s, de);
  EXPECT_EQ(dc.count, de.count + 2);
}

TEST(Rows, WorkingOrdersInIdOrderAndPositions) {
  Venue v;
  const uint32_t a = v.buy_limit(5, 100);
  const uint32_t b = v.buy_limit(5, 90);
  oms_cancel_order(v.s, a, 1, false);
  const uint32_t c = v.buy_limit(5, 85);  // reuses the first slot with a newer id
  EXPECT_EQ(c, a);
  v.trade(90, 2, 2);  // b: queue 0, fills 2
  MsgNewBracket m;
  m.entry = OrderRequest{1, 80, 0, 0, 7, OrderType::Limit, TimeInForce::Gtc, Side::Buy, 0};
  m.spec.stop_offset = 3;
  oms_apply_message(v.s, m, ++v.now, v.book, std::nullopt);
  std::vector<OrderRow> rows;
  oms_list_open_orders(v.s, 7, rows);
  ASSERT_EQ(rows.size(), 3u);  // b (part filled), c, the bracket entry; not the pending stop leg
  EXPECT_EQ(rows[0].id, v.order(b).id);
  EXPECT_EQ(rows[0].state, OrderState::PartFilled);
  EXPECT_EQ(rows[1].id, v.order(c).id);
  EXPECT_LT(rows[1].id, rows[2].id);
  EXPECT_EQ(oms_order_instrument(v.s, v.order(b).id), 7u);
  EXPECT_FALSE(oms_order_row(v.s, (uint64_t{3} << 56) + 1).has_value());  // cancelled and released
  const OmsPositionSnapshot p = oms_position_snapshot(v.s, 7);
  EXPECT_EQ(p.position, 2);
  EXPECT_EQ(p.cost, 180);
  EXPECT_EQ(p.working_count, 3u);
  v.s.shared->lockout_until = 77;
  const OmsPositionSnapshot q = oms_position_snapshot(v.s, 8);
  EXPECT_EQ(q.position, 0);
  EXPECT_EQ(q.instrument_id, 8u);
  EXPECT_EQ(q.lockout_until, 77);
}

// A state that trades a live account lists the route's orders at the broker:
// working, partly filled, or with a cancel or change on its way, in id order,
// with the route's states read as order states.
TEST(Rows, ALiveRouteListsItsOrdersAtTheBroker) {
  OmsState s = oms_state_new(OmsLimits{}, 1);
  s.route = std::make_shared<live::LiveRoute>();
  live::LiveRoute& route = *s.route;
  const auto add = [&](uint64_t id, RouteOrderState st, uint32_t instrument) {
    live::RouteOrder o;
    o.client_order_id = id;
    o.instrument_id = instrument;
    o.state = st;
    o.qty = 4;
    o.filled = st == RouteOrderState::PartFilled ? 1 : 0;
    o.fill_cost = o.filled * 100;
    o.limit_price = 100;
    o.stop_price = 90;
    o.order_type = 7;  // read as a limit
    o.time_in_force = 2;
    o.side = 9;  // read as a buy
    o.flags = live::kFlagReduceOnly;
    o.list_id = 55;
    o.created_ns = 10;
    o.updated_ns = 20;
    route.order_slots[id] = static_cast<uint32_t>(route.route_orders.size());
    route.route_orders.push_back(o);
  };
  add(9, RouteOrderState::ChangePending, 3);
  add(2, RouteOrderState::Sent, 3);
  add(5, RouteOrderState::PartFilled, 3);
  add(4, RouteOrderState::CancelPending, 3);
  add(7, RouteOrderState::Filled, 3);
  add(3, RouteOrderState::StatusUnknown, 3);
  add(1, RouteOrderState::Working, 3);
  add(8, RouteOrderState::Working, 6);
  route.owner_links[5] = 12;
  std::vector<OrderRow> rows;
  oms_list_open_orders(s, 3, rows);
  std::vector<uint64_t> ids;
  for (const OrderRow& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 4, 5, 9}));
  const OrderRow& r = rows[2];
  EXPECT_FALSE(r.parent_id.has_value());
  EXPECT_EQ(r.owner, 12u);
  EXPECT_EQ(rows[0].owner, 0u);
  EXPECT_EQ(r.instrument_id, 3u);
  EXPECT_EQ(r.order_type, OrderType::Limit);
  EXPECT_EQ(r.time_in_force, TimeInForce::Ioc);
  EXPECT_EQ(r.side, Side::Buy);
  EXPECT_EQ(r.reduce_only, 1);
  EXPECT_EQ(r.qty, 4);
  EXPECT_EQ(r.filled, 1);
  EXPECT_EQ(static_cast<int64_t>(r.fill_cost), 100);
  EXPECT_EQ(r.limit_price, 100);
  EXPECT_EQ(r.stop_price, 90);
  EXPECT_EQ(r.group_id, 55u);
  EXPECT_EQ(r.created_ns, 10);
  EXPECT_EQ(r.updated_ns, 20);
  EXPECT_EQ(r.state, OrderState::PartFilled);
  EXPECT_EQ(rows[1].state, OrderState::Working);  // a cancel on its way
  EXPECT_EQ(rows[3].state, OrderState::Working);  // a change on its way
  // One order's row: any state up to unknown; none once final or never known.
  ASSERT_TRUE(oms_order_row(s, 2));
  EXPECT_EQ(oms_order_row(s, 2)->state, OrderState::Pending);
  EXPECT_EQ(oms_order_row(s, 3)->state, OrderState::Working);
  EXPECT_FALSE(oms_order_row(s, 7));
  EXPECT_FALSE(oms_order_row(s, 77));
  EXPECT_EQ(oms_order_instrument(s, 8), 6u);
  EXPECT_EQ(oms_order_instrument(s, 7), 3u);
  EXPECT_FALSE(oms_order_instrument(s, 77));
}

}  // namespace
}  // namespace qx::oms
