// Position books from order events, fills and position reports, and the fingerprint.
#include <gtest/gtest.h>

#include <cmath>

#include "strat/book.hpp"
#include "wasm/tests/testkit.hpp"

namespace qx::strat {
namespace {

OrderInstrument money_instrument() {
  OrderInstrument in;
  in.tick_units = 1;
  in.point_value = 1'000'000;  // one unit of money per 1.0 of price per unit
  in.last_price = 100;
  return in;
}

// Fills against a plain model: average cost, realised on the closing part.
TEST(StrategyBookFills, TurnOverAndRealised) {
  OrderInstrument in = money_instrument();
  StrategyBook b;
  book_apply_fill(b, 3, 100, 0, in);
  book_apply_fill(b, 1, 104, 0, in);  // 4 at an average of 101
  EXPECT_EQ(b.position, 4);
  EXPECT_EQ(int64_t(b.cost_basis), 404);
  book_apply_fill(b, -6, 110, 2'000'000, in);  // close 4 (+36), open 2 short at 110, fee 2
  EXPECT_EQ(b.position, -2);
  EXPECT_EQ(int64_t(b.cost_basis), -220);
  EXPECT_EQ(b.realised, 34'000'000);
  book_apply_fill(b, 1, 90, 0, in);  // buy back one short: +20
  EXPECT_EQ(b.position, -1);
  EXPECT_EQ(b.realised, 54'000'000);
  book_apply_fill(b, 0, 90, 1'000'000, in);  // the fee of an empty fill still counts
  EXPECT_EQ(b.realised, 53'000'000);
}

TEST(StrategyBookFills, OrderEventsKeepTheBooks) {
  OrderInstrument in = money_instrument();
  StrategyBook b;
  uint64_t coid = client_order_id(3, 5, 1);
  auto v = book_apply_order_event(b, OrderEventRecord{9, 77, coid, 0, 100, 4, 0, 0, 1, 0, 123}, in);
  EXPECT_EQ(v.order[0], 1.0);
  EXPECT_TRUE(std::isnan(v.order[2]));
  EXPECT_EQ(v.order[7], 123.0);
  ASSERT_EQ(b.working_entry_orders.count(77), 1u);
  ASSERT_EQ(b.tagged_orders.at(77).tag, 5u);
  auto f = book_apply_order_event(b, OrderEventRecord{11, 77, coid, 0, 100, 3, 3, 500000, 1, 1, 124}, in);
  EXPECT_TRUE(std::isnan(f.order[0]));
  ASSERT_TRUE(f.fill);
  EXPECT_EQ((*f.fill)[3], 0.5);
  EXPECT_EQ((*f.fill)[4], 1.0);
  EXPECT_EQ(b.position, 3);
  EXPECT_EQ(b.working_entry_orders.at(77).filled, 3);
  book_apply_order_event(b, OrderEventRecord{11, 77, coid, 0, 100, 1, 4, 0, 1, 0, 125}, in);
  EXPECT_TRUE(b.working_entry_orders.empty());
  EXPECT_TRUE(b.tagged_orders.empty());
  auto rej = book_apply_order_event(b, OrderEventRecord{10, 78, coid, 0, 0, 1, 0, 0, 2, 21, 126}, in);
  EXPECT_EQ(rej.order[0], 2.0);
  EXPECT_EQ(rej.order[2], 21.0);
  EXPECT_TRUE(b.working_entry_orders.empty());
}

TEST(StrategyBookFills, PositionReportsReconcile) {
  OrderInstrument in = money_instrument();
  StrategyBook b;
  book_apply_fill(b, 4, 90, 0, in);
  EXPECT_EQ(book_reconcile(b, 5, in), std::nullopt);  // the order side holds more: ours stays
  auto line = book_reconcile(b, 1, in);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "resync: 3 of this strategy's position was closed outside it (booked 30.00)");
  EXPECT_EQ(b.position, 1);
  EXPECT_EQ(int64_t(b.cost_basis), 90);
  EXPECT_EQ(b.realised, 30'000'000);
  in.last_price = 0;
  EXPECT_EQ(*book_reconcile(b, -2, in), "resync: 1 of this strategy's position was closed outside it (booked 0.00)");
  EXPECT_EQ(b.position, 0);
}

TEST(StrategyFingerprint, ChangesWithEveryPart) {
  auto m = wasm::load_script_module(wasm::test::golden());
  ASSERT_TRUE(m);
  StrategyParams p;
  p.size = 1;
  uint64_t base = strategy_fingerprint(**m, {}, p);
  EXPECT_EQ(base, strategy_fingerprint(**m, std::vector<double>{1.0}, p));  // the default again
  EXPECT_NE(base, strategy_fingerprint(**m, std::vector<double>{2.0}, p));
  StrategyParams q = p;
  q.on_fault = OnFault::Exit;
  EXPECT_NE(base, strategy_fingerprint(**m, {}, q));
}

}  // namespace
}  // namespace qx::strat
