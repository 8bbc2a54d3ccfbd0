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

}  // namespace
}  // namespace qx::oms
