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

// Round trips and the last fill against a plain model that counts each
// trip's cash (sells in, buys out) and fees: a partial fill, a partial
// close, a reversal (the part beyond flat opens the next trip), a losing trip
// and an open one.
TEST(StrategyBookFills, RoundTripResultsAndLastFill) {
  struct F {
    uint64_t order;
    uint8_t side;
    int64_t qty, price, fee, filled;
  };
  const F fills[] = {
      {1, 1, 2, 100, 500'000, 2},  // 2 of 3 filled
      {1, 1, 1, 103, 0, 3},        // the rest: long 3
      {2, 2, 1, 107, 0, 1},        // a partial close
      {3, 2, 5, 99, 200'000, 5},   // closes 2, opens 3 short
      {4, 1, 3, 101, 100'000, 3},  // closes the short at a loss
      {5, 1, 1, 100, 0, 1},        // a trip left open
  };
  struct Model {
    int64_t pos = 0, cash = 0, fees = 0, profit = 0;
    uint32_t trades = 0, wins = 0, losses = 0;
    void close() {
      const int64_t r = cash * 1'000'000 - fees;
      profit += r;
      trades += 1;
      wins += r > 0;
      losses += r < 0;
      cash = fees = 0;
    }
    void fill(int64_t q, int64_t price, int64_t fee) {
      fees += fee;
      const int64_t closing = pos != 0 && (pos > 0) != (q > 0) ? std::min(std::abs(pos), std::abs(q)) : 0;
      if (closing == 0) {
        pos += q;
        cash -= q * price;
        return;
      }
      cash += (pos > 0 ? 1 : -1) * closing * price;
      pos += q > 0 ? closing : -closing;
      if (pos != 0) return;
      close();
      const int64_t rest = std::abs(q) - closing;
      pos = q > 0 ? rest : -rest;
      cash = -pos * price;
    }
  } model;
  const OrderInstrument in = money_instrument();
  StrategyBook b;
  EXPECT_EQ(b.last_fill.side, 0);
  int64_t time = 1'000;
  for (const F& f : fills) {
    book_apply_order_event(b, OrderEventRecord{11, f.order, 0, 0, f.price, f.qty, f.filled, f.fee, f.side, 0, ++time},
                           in);
    model.fill(f.side == 1 ? f.qty : -f.qty, f.price, f.fee);
    SCOPED_TRACE(time);
    EXPECT_EQ(b.position, model.pos);
    EXPECT_EQ(b.results.profit, model.profit);
    EXPECT_EQ(b.results.trades, model.trades);
    EXPECT_EQ(b.results.wins, model.wins);
    EXPECT_EQ(b.results.losses, model.losses);
    EXPECT_EQ(b.last_fill.price, f.price);
    EXPECT_EQ(b.last_fill.qty, f.qty);
    EXPECT_EQ(b.last_fill.side, f.side);
    EXPECT_EQ(b.last_fill.time, time);
  }
  // The trips by hand: +2 less fees of 0.7, then -6 less 0.1.
  EXPECT_EQ(b.results.profit, 1'300'000 - 6'100'000);
  EXPECT_EQ(b.results.trades, 2u);
  // A position closed outside the strategy ends its trip too.
  book_reconcile(b, 0, in);
  EXPECT_EQ(b.results.trades, 3u);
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
