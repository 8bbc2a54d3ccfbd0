// Pre-trade checks in their order, each refusal with its (a, b) pair.
#include <gtest/gtest.h>

#include "oms/precheck.hpp"
#include "oms/tests/venue.hpp"

namespace qx::oms {
namespace {

using test::Venue;

// The single price argument becomes both the limit and the stop price, so a Stop request built
// with 0 has a zero trigger too.
OrderRequest req(Side side, int64_t qty, OrderType type = OrderType::Limit, int64_t limit = 1'000,
                 bool reduce_only = false) {
  return test::request(side, type, qty, limit, limit, TimeInForce::Gtc, reduce_only);
}

// A bracket takes precedence over exits when the mode is chosen, and the mode is None without
// either. The fixed time 5 matters to the daily-loss test, which must file its result under the
// trading day that contains it.
std::optional<OmsReject> check(const Venue& v, const OrderRequest& r, bool locked = false,
                               const BracketSpec* b = nullptr, const ExitSpec* e = nullptr) {
  PreTradeInput in;
  in.request = &r;
  in.mode = b ? BracketMode::Offsets : (e ? BracketMode::Exits : BracketMode::None);
  in.bracket = b;
  in.exits = e;
  in.locked = locked;
  in.now = 5;
  return oms_pre_trade_check(v.s, v.inst, in, v.book);
}

// Sets a position by a fill against a one-level book.
void hold(Venue& v, int64_t n) {
  // The book is local and shows exactly the size wanted, so v.book stays as it was. A positive n
  // buys from the ask and a negative n sells to the bid, at 1,000 in both cases.
  VecBook b;
  b.set_level(n > 0 ? kAsk : kBid, 1'000, n > 0 ? n : -n);
  oms_submit_market(v.s, v.inst, n, false, ++v.now, b);
}

TEST(PreTrade, QuantityGridAndBracketShares) {
  Venue v;
  core::Instrument i;
  // This is the id the venue already registered, so registering it again changes the lot of the
  // instrument behind v.inst.
  i.id = 7;
  i.lot_units = 5;
  oms_register_instrument(v.s, i);
  // The pair is the lot and the quantity: 12 leaves 2 over a lot of 5. Zero lies on the grid but
  // is refused all the same.
  EXPECT_EQ(check(v, req(Side::Buy, 12)), (OmsReject{RejectReason::InvalidQty, 5, 12}));
  EXPECT_EQ(check(v, req(Side::Buy, 0)), (OmsReject{RejectReason::InvalidQty, 5, 0}));
  EXPECT_EQ(check(v, req(Side::Buy, 10)), std::nullopt);
  // A lot of 0 sets no grid, so 7 passes.
  i.lot_units = 0;
  oms_register_instrument(v.s, i);
  EXPECT_EQ(check(v, req(Side::Buy, 7)), std::nullopt);
  BracketSpec b;
  b.target_count = 2;
  b.targets[0] = {5, 6'000};
  b.targets[1] = {9, 5'000};
  // The shares add up to 6,000 + 5,000 = 11,000 basis points, more than the whole order.
  EXPECT_EQ(check(v, req(Side::Buy, 7), false, &b), (OmsReject{RejectReason::InvalidQty, 10'000, 11'000}));
  b.target_count = 4;
  // The shares are still too large here, yet the answer names the count, so the limit of 3 targets
  // is tested before the sum.
  EXPECT_EQ(check(v, req(Side::Buy, 7), false, &b), (OmsReject{RejectReason::InvalidQty, 3, 4}));
}

TEST(PreTrade, ReduceOnlyLockoutPositionAndDailyLoss) {
  OmsLimits l;
  l.max_position = 10;
  l.max_order_qty = 20;
  l.max_daily_loss = 100;
  Venue v(l);
  EXPECT_EQ(check(v, req(Side::Buy, 1, OrderType::Limit, 1'000, true)), (OmsReject{RejectReason::NoPosition, 0, 0}));
  hold(v, 8);
  EXPECT_EQ(check(v, req(Side::Buy, 1, OrderType::Limit, 1'000, true)), (OmsReject{RejectReason::NoPosition, 0, 8}));
  EXPECT_EQ(check(v, req(Side::Sell, 30, OrderType::Limit, 1'000, true)),
            (OmsReject{RejectReason::MaxOrderQty, 20, 30}));
  EXPECT_EQ(check(v, req(Side::Sell, 30, OrderType::Limit, 1'000)), (OmsReject{RejectReason::MaxOrderQty, 20, 30}));
  v.buy_limit(1, 900);
  // The resting buy counts as if filled: 8 held + 1 working + 2 new = 11, over the limit of 10.
  EXPECT_EQ(check(v, req(Side::Buy, 2)), (OmsReject{RejectReason::MaxPosition, 10, 11}));
  // Locked: an order that with the working orders of its side only shrinks the position passes.
  Venue w;
  hold(w, 10);
  w.sell_limit(4, 1'100);
  // 4 working + 5 new = 9 stays within the 10 held. With 7 the sum is 11, which could turn the
  // position short, so the lockout refuses it.
  EXPECT_EQ(check(w, req(Side::Sell, 5), true), std::nullopt);
  EXPECT_EQ(check(w, req(Side::Sell, 7), true), (OmsReject{RejectReason::LockedOut, 0, 5}));
  // The day's loss over every shard.
  day_slot_publish(v.s.shared->day_slots[0], {oms_day_boundary(v.s, 5), -100, 0});
  EXPECT_EQ(check(v, req(Side::Sell, 8)), std::nullopt);  // shrinking
  // 8 held + 1 working + 1 new is exactly 10, so the position limit lets this buy through. The
  // loss booked by shard 0 then refuses it: a loss equal to the limit already counts as reached.
  EXPECT_EQ(check(v, req(Side::Buy, 1)), (OmsReject{RejectReason::MaxDailyLoss, 100, -100}));
}

TEST(PreTrade, CollarMarketAndBracketPrices) {
  OmsLimits l;
  l.price_collar_bp = 100;
  Venue v(l);
  // The trade at 1,000 gives the collar its reference price. 100 basis points of it are 10, so
  // 1,010 passes and 1,011 is 110 basis points away.
  oms_on_market_event(v.s, 7, 1'000, 1, 1, ++v.now, v.book);
  EXPECT_EQ(check(v, req(Side::Buy, 1, OrderType::Limit, 1'010)), std::nullopt);
  EXPECT_EQ(check(v, req(Side::Buy, 1, OrderType::Limit, 1'011)), (OmsReject{RejectReason::InvalidPrice, 100, 110}));
  EXPECT_EQ(check(v, req(Side::Buy, 1, OrderType::Stop, 0)), (OmsReject{RejectReason::InvalidPrice, 0, 0}));
  v.book.bids = {{999, 5}};
  // A market buy needs an ask. With only a bid in the book, just the sell has a market.
  EXPECT_EQ(check(v, req(Side::Buy, 1, OrderType::Market, 0)), (OmsReject{RejectReason::NoMarket, 0, 0}));
  EXPECT_EQ(check(v, req(Side::Sell, 1, OrderType::Market, 0)), std::nullopt);
  BracketSpec b;
  b.trail_mode = 1;
  b.trail_distance = 4;
  // A trailing stop needs a starting stop offset; the refusal carries the trail distance of 4.
  EXPECT_EQ(check(v, req(Side::Buy, 1), false, &b), (OmsReject{RejectReason::InvalidPrice, 0, 4}));
  b.stop_offset = 5;
  EXPECT_EQ(check(v, req(Side::Buy, 1), false, &b), std::nullopt);
  b.target_count = 1;
  // A target that is counted but was given no offset is refused.
  EXPECT_EQ(check(v, req(Side::Buy, 1), false, &b), (OmsReject{RejectReason::InvalidPrice, 0, 0}));
  ExitSpec e;
  e.stop = {PriceTag::Absolute, 1'020};
  // Absolute exit prices are held to the collar as well: 1,020 is 200 basis points from 1,000,
  // while 995 below is only 50.
  EXPECT_EQ(check(v, req(Side::Buy, 1), false, nullptr, &e), (OmsReject{RejectReason::InvalidPrice, 100, 200}));
  e.stop = {PriceTag::Absolute, 995};
  e.target_count = 1;
  EXPECT_EQ(check(v, req(Side::Buy, 1), false, nullptr, &e), (OmsReject{RejectReason::InvalidPrice, 0, 0}));
  e.targets[0].price = {PriceTag::Offset, 3};
  EXPECT_EQ(check(v, req(Side::Buy, 1), false, nullptr, &e), std::nullopt);
  // One absolute price is enough to prevent the conversion, even though the target is an offset.
  // Once the stop is an offset too, the whole spec converts.
  EXPECT_EQ(exit_spec_to_offsets(e), std::nullopt);
  e.stop = {PriceTag::Offset, 5};
  auto conv = exit_spec_to_offsets(e);
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->stop_offset, 5);
  EXPECT_EQ(conv->targets[0].offset, 3);
}

// Limits kept at 8 decimals, read in the units of each instrument traded.
TEST(QtyLimitScale, ToEveryInstrumentsDecimals) {
  struct Case {
    int64_t limit;
    uint8_t to_exp;
    int64_t want;
  };
  // Scaling down truncates, so 1.5 becomes 1, but a positive limit never drops to 0: 99 / 10^6
  // gives 1. Zero and negative limits pass unchanged. Scaling up saturates: INT64_MAX / 100 times
  // 100 still fits, INT64_MAX / 10 times 100 does not.
  const Case cases[] = {
      {100'000'000, 8, 100'000'000},
      {100'000'000, 2, 100},
      {150'000'000, 0, 1},
      {1, 0, 1},
      {99, 2, 1},
      {0, 2, 0},
      {-5, 2, -5},
      {100'000'000, 10, 10'000'000'000},
      {INT64_MAX, 18, INT64_MAX},
      {INT64_MAX / 100, 10, INT64_MAX / 100 * 100},
      {INT64_MAX / 10, 10, INT64_MAX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scale_qty_limit(c.limit, kLimitQtyExp, c.to_exp), c.want) << c.limit << " to " << int(c.to_exp);
  OmsLimits l;
  l.max_position = 300'000'000;
  l.max_order_qty = 100'000'000;
  EXPECT_EQ(l.position_limit(2), 300'000'000) << "unscaled limits are compared as they are";
  // From here the limits have 8 decimals: 300,000,000 / 10^6 = 300 at 2 decimals, and 100,000,000
  // / 10^4 = 10,000 at 4.
  l.qty_limit_exp = kLimitQtyExp;
  EXPECT_EQ(l.position_limit(2), 300);
  EXPECT_EQ(l.order_limit(4), 10'000);
}

}  // namespace
}  // namespace qx::oms
