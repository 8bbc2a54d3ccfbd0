// Fills: position with exact cost, realised and unrealised results, fees and
// rebates, reduce-only bounds and the clean-up when a position goes flat.
#include <gtest/gtest.h>

#include "oms/tests/venue.hpp"

namespace qx::oms {
namespace {

using test::Venue;

// Fills a market order of signed quantity n at `price` against a fresh level.
void fill_at(Venue& v, int64_t n, int64_t price) {
  const uint8_t side = n > 0 ? kAsk : kBid;
  v.level(side, price, n > 0 ? n : -n);
  oms_submit_market(v.s, v.inst, n, false, ++v.now, v.book);
  v.book.set_level(side, price, 0);
}

TEST(Pnl, AveragesClosesAndReversals) {
  Venue v;
  fill_at(v, 10, 100);
  fill_at(v, 10, 110);
  EXPECT_EQ(v.in().position, 20);
  EXPECT_EQ(v.in().cost, 2'100);
  fill_at(v, -5, 120);
  EXPECT_EQ(v.in().realised, 75);
  EXPECT_EQ(v.in().cost, 1'575);
  fill_at(v, -20, 90);
  EXPECT_EQ(v.in().realised, 75 - 225);
  EXPECT_EQ(v.in().position, -5);
  EXPECT_EQ(v.in().cost, -450);
  EXPECT_EQ(v.s.realised_total, -150);
  oms_mark_to_market(v.s, v.instrument_id, 80, ++v.now);
  EXPECT_EQ(v.in().unrealised, 50);
  EXPECT_EQ(v.s.unrealised_total, 50);
  fill_at(v, 5, 80);
  oms_mark_to_market(v.s, v.instrument_id, 70, ++v.now);
  EXPECT_EQ(v.in().unrealised, 0);
  EXPECT_EQ(v.s.unrealised_total, 0);

  Venue w;
  fill_at(w, -3, 50);
  fill_at(w, 3, 40);
  EXPECT_EQ(w.in().realised, 30);
  EXPECT_EQ(w.in().cost, 0);
}

TEST(Pnl, FeesRoundHalfAwayFromZeroAndRebates) {
  struct Case {
    int64_t taker_bp, maker_bp, qty, price;
    bool taker;
    int64_t fee;
  };
  const Case cases[] = {
      {5, 0, 2, 1'000, true, 1},     // 1.0
      {5, 0, 1, 1'000, true, 1},     // 0.5 rounds away from zero
      {0, -2, 1, 1'000, false, 0},   // rebate -0.2 rounds to 0
      {0, -5, 1, 1'000, false, -1},  // rebate -0.5 rounds to -1
      {7, 0, 3, 999, true, 2},       // 2.0979
  };
  for (const Case& c : cases) {
    OmsLimits l;
    l.taker_fee_bp = static_cast<uint32_t>(c.taker_bp);
    l.maker_fee_bp = static_cast<int32_t>(c.maker_bp);
    Venue v(l);
    if (c.taker) {
      fill_at(v, c.qty, c.price);
    } else {
      v.buy_limit(c.qty, c.price);
      v.trade(c.price - 1, 1, 2);
    }
    ASSERT_FALSE(v.s.events.empty());
    const OmsEvent& e = v.s.events.back();
    ASSERT_EQ(e.kind, c.taker ? OmsEventKind::TakerFill : OmsEventKind::MakerFill);
    EXPECT_EQ(e.fee, c.fee) << c.qty << "@" << c.price;
    EXPECT_EQ(v.in().realised, -c.fee);  // an opening fill lowers realised by its fee
  }
}

TEST(Pnl, ReduceOnlyNeverGrowsAndFlatCancelsReduceOnlyOrders) {
  Venue v;
  fill_at(v, -4, 100);
  v.level(kAsk, 101, 50);
  const uint32_t ro = v.place(Side::Buy, OrderType::Market, 10, 0, 0, TimeInForce::Ioc, true);
  EXPECT_EQ(v.order(ro).filled, 4);
  EXPECT_EQ(v.in().position, 0);
  const uint32_t flat = v.place(Side::Buy, OrderType::Market, 10, 0, 0, TimeInForce::Ioc, true);
  EXPECT_EQ(v.order(flat).filled, 0);
  EXPECT_FALSE(v.order(flat).alive);
  // Two resting reduce-only orders of a long position are cancelled, oldest
  // first, when a fill makes it flat.
  fill_at(v, 3, 101);
  const uint32_t r1 = v.place(Side::Sell, OrderType::Limit, 3, 120, 0, TimeInForce::Gtc, true);
  const uint32_t r2 = v.place(Side::Sell, OrderType::Limit, 3, 125, 0, TimeInForce::Gtc, true);
  const uint64_t id1 = v.order(r1).id, id2 = v.order(r2).id;
  v.s.events.clear();
  v.s.snapshots.clear();
  fill_at(v, -3, 99);
  std::vector<uint64_t> cancelled;
  for (const OmsEvent& e : v.s.events)
    if (e.kind == OmsEventKind::Cancelled) cancelled.push_back(e.id);
  EXPECT_EQ(cancelled, (std::vector<uint64_t>{id1, id2}));
  EXPECT_EQ(v.in().reduce_only_count, 0u);
  EXPECT_EQ(v.s.events.size(), v.s.snapshots.size());
}

TEST(Pnl, MoneyScaleRoundsHalfAwayAndSaturates) {
  MoneyScale m{1, 4, 1, 40'000};
  EXPECT_EQ(money_from_raw(m, 2), 1);    // 0.5
  EXPECT_EQ(money_from_raw(m, -2), -1);  // -0.5
  EXPECT_EQ(money_from_raw(m, -1), 0);   // -0.25
  EXPECT_EQ(money_from_raw(MoneyScale{}, static_cast<i128>(INT64_MAX) * 4), INT64_MAX);
  EXPECT_EQ(money_from_raw(MoneyScale{}, -static_cast<i128>(INT64_MAX) * 4), INT64_MIN);
}

}  // namespace
}  // namespace qx::oms
