// Order messages: checks by kind with their refusals, the refusal path
// (lockout, cancels of a flatten without a market), and the paper actions.
#include <gtest/gtest.h>

#include "oms/messages.hpp"
#include "oms/precheck.hpp"
#include "oms/tests/venue.hpp"

namespace qx::oms {
namespace {

using test::Venue;

// The clock moves on by one before each message, so v.now afterwards is the time that message was
// applied at. Tests compare reply times and lockout ends against it.
OmsReply send(Venue& v, const OmsMessage& m, std::optional<int64_t> last = std::nullopt) {
  return oms_apply_message(v.s, m, ++v.now, v.book, last);
}

// A wrong reply is recorded as a failure and an empty OmsReject comes back, so the test runs on
// instead of throwing from std::get.
OmsReject refused(const OmsReply& r) {
  EXPECT_TRUE(std::holds_alternative<OmsReject>(r));
  return std::holds_alternative<OmsReject>(r) ? std::get<OmsReject>(r) : OmsReject{};
}

// On a refusal the failure text carries the numeric reason, or -1 if the reply holds no reject at
// all.
OmsAccepted ok(const OmsReply& r) {
  EXPECT_TRUE(std::holds_alternative<OmsAccepted>(r))
      << int(std::get_if<OmsReject>(&r) ? int(std::get<OmsReject>(r).reason) : -1);
  return std::holds_alternative<OmsAccepted>(r) ? std::get<OmsAccepted>(r) : OmsAccepted{};
}

OrderRequest limit(Side side, int64_t qty, int64_t price) {
  return test::request(side, OrderType::Limit, qty, price);
}

OrderRequest market(Side side, int64_t qty) {
  return test::request(side, OrderType::Market, qty, 0, 0, TimeInForce::Ioc);
}

// Moves the position by n, which is signed and must not be zero: hold(v, -3) sells 3 into a bid of
// 3 at 100. The liquidity sits in a local book, so v.book stays as it was and a later flatten can
// still find no market.
void hold(Venue& v, int64_t n) {
  VecBook b;
  b.set_level(n > 0 ? kAsk : kBid, 100, n > 0 ? n : -n);
  ok(oms_apply_message(v.s, MsgNew{market(n > 0 ? Side::Buy : Side::Sell, n > 0 ? n : -n)}, ++v.now, b, 100));
}

TEST(Messages, FlattenReverseAndClosePart) {
  Venue v;
  EXPECT_EQ(refused(send(v, MsgFlatten{7})), (OmsReject{RejectReason::NoPosition, 0, 0}));
  ok(send(v, MsgNew{limit(Side::Buy, 2, 90)}));
  // With no position but one working order, the flatten is accepted. Order id 0 says that no
  // closing order was sent.
  EXPECT_EQ(ok(send(v, MsgFlatten{7})).order_id, 0u);  // only cancels
  EXPECT_TRUE(v.in().order_list.empty());
  hold(v, 6);
  ok(send(v, MsgNew{limit(Side::Buy, 2, 90)}));
  // The 6 held came from the local book in hold, so v.book has no bid to sell into.
  EXPECT_EQ(refused(send(v, MsgFlatten{7})), (OmsReject{RejectReason::NoMarket, 0, 0}));
  EXPECT_TRUE(v.in().order_list.empty());  // cancelled all the same
  v.book.bids = {{99, 50}};
  EXPECT_NE(ok(send(v, MsgFlatten{7})).order_id, 0u);
  EXPECT_EQ(v.in().position, 0);

  OmsLimits l;
  l.max_order_qty = 10;
  Venue w(l);
  hold(w, 6);
  w.book.bids = {{99, 50}};
  // Reversing a long of 6 takes one order of 12, 6 to close and 6 to open, which is over the limit
  // of 10. The reject carries the limit first, then the value that broke it.
  EXPECT_EQ(refused(send(w, MsgReverse{7})), (OmsReject{RejectReason::MaxOrderQty, 10, 12}));

  Venue x;
  hold(x, -3);
  x.book.asks = {{101, 50}};
  ok(send(x, MsgNew{limit(Side::Buy, 1, 90)}));
  EXPECT_EQ(refused(send(x, MsgClosePart{0, 7})), (OmsReject{RejectReason::InvalidQty, 1, 0}));
  // Asking for 7 against a short of 3 closes 3 and stops at flat; it does not turn the position to
  // long 4.
  ok(send(x, MsgClosePart{7, 7}));
  EXPECT_EQ(x.in().position, 0);
  EXPECT_EQ(x.in().order_list.size(), 1u);  // the other order stays
  ok(send(x, MsgNew{limit(Side::Buy, 1, 95)}));
  // Unlike a flatten, a reverse from flat is refused even while orders are working.
  EXPECT_EQ(refused(send(x, MsgReverse{7})), (OmsReject{RejectReason::NoPosition, 0, 0}));
}

TEST(Messages, ReplaceChecks) {
  Venue v;
  hold(v, 10);
  MsgNewBracket b;
  b.entry = limit(Side::Buy, 4, 90);
  b.spec.stop_offset = 5;
  b.spec.target_count = 1;
  b.spec.targets[0] = {10, 10'000};
  const OmsAccepted a = ok(send(v, b));
  // Nothing was queued at 90, so this print fills the whole entry of 4. The target leg then covers
  // 4, which is why raising it to 5 is refused below.
  v.trade(90, 4, 2);
  const uint64_t target = a.leg_ids[1];
  EXPECT_EQ(refused(send(v, MsgReplace{5, std::nullopt, std::nullopt, target})),
            (OmsReject{RejectReason::InvalidQty, 4, 5}));
  ok(send(v, MsgReplace{std::nullopt, 120, std::nullopt, target}));
  // Moving a target leg must also update the price kept in its bracket, or the two would disagree.
  EXPECT_EQ(v.s.brackets[0].target_prices[0], 120);
  const uint64_t id = ok(send(v, MsgNew{limit(Side::Sell, 10, 150)})).order_id;
  v.trade(150, 3, 1);
  // A replace gives the new total quantity, not what is left. With 3 of 10 filled, 3 would leave
  // nothing working and 2 is less than already traded, so both are refused with the filled 3 as
  // the bound.
  EXPECT_EQ(refused(send(v, MsgReplace{3, std::nullopt, std::nullopt, id})),
            (OmsReject{RejectReason::InvalidQty, 3, 3}));
  EXPECT_EQ(refused(send(v, MsgReplace{2, std::nullopt, std::nullopt, id})),
            (OmsReject{RejectReason::InvalidQty, 3, 2}));
  EXPECT_EQ(refused(send(v, MsgReplace{std::nullopt, std::nullopt, 140, id})),
            (OmsReject{RejectReason::InvalidPrice, 0, 140}));
  // The top byte of this id names another owner, so the lookup fails and the reject returns the id
  // itself.
  EXPECT_EQ(refused(send(v, MsgReplace{std::nullopt, 1, std::nullopt, (uint64_t{4} << 56) + 1})),
            (OmsReject{RejectReason::UnknownOrder, 0, static_cast<int64_t>((uint64_t{4} << 56) + 1)}));
  // Locked with a daily loss: moving a buy limit down is still allowed, up is not.
  OmsLimits l;
  l.max_daily_loss = 10;
  Venue w(l);
  const uint64_t buy = ok(send(w, MsgNew{limit(Side::Buy, 1, 90)})).order_id;
  w.s.shared->lockout_until = INT64_MAX;
  ok(send(w, MsgReplace{std::nullopt, 85, std::nullopt, buy}));
  EXPECT_EQ(refused(send(w, MsgReplace{std::nullopt, 95, std::nullopt, buy})).reason, RejectReason::LockedOut);
}

TEST(Messages, LockoutStartsOnlyUnderAPublishedLimit) {
  OmsLimits l;
  l.max_daily_loss = 10;
  l.lockout_minutes = 1;
  Venue v(l);
  // The slot must belong to the day in which the message is checked. send adds one to the clock
  // first, hence v.now + 1.
  day_slot_publish(v.s.shared->day_slots[0], {oms_day_boundary(v.s, v.now + 1), -20, 0});
  EXPECT_EQ(refused(send(v, MsgNew{limit(Side::Buy, 1, 90)})), (OmsReject{RejectReason::MaxDailyLoss, 10, -20}));
  // One lockout minute is 60'000'000'000 ns, counted from the time of the refused message.
  EXPECT_EQ(v.s.shared->lockout_until.load(), v.now + 60'000'000'000);
  Venue w(l);
  // Only the shared limits are overwritten here. The order is still refused for the loss of 20,
  // but no lockout begins.
  shared_write_limits(*w.s.shared, AccountLimits{0, 0, 0, 1});
  day_slot_publish(w.s.shared->day_slots[0], {oms_day_boundary(w.s, w.now + 1), -20, 0});
  EXPECT_EQ(refused(send(w, MsgNew{limit(Side::Buy, 1, 90)})).reason, RejectReason::MaxDailyLoss);
  EXPECT_EQ(w.s.shared->lockout_until.load(), 0);
}

TEST(Messages, LookupsAndLiveOnlyKinds) {
  Venue v;
  OmsState empty = oms_state_new(OmsLimits{}, 0);
  // A state with no instruments registered still accepts a cancel of everything, with order id 0.
  EXPECT_EQ(ok(oms_apply_message(empty, MsgCancelAll{0, 0}, 1, v.book, std::nullopt)).order_id, 0u);
  EXPECT_EQ(refused(send(v, MsgProtect{})), (OmsReject{RejectReason::NoRoute, 0, 0}));
  EXPECT_EQ(refused(send(v, MsgCancelLeg{5})), (OmsReject{RejectReason::NoRoute, 0, 0}));
  OrderRequest r = limit(Side::Buy, 1, 90);
  r.instrument_id = 9;  // above the slot table, below the map's range
  EXPECT_EQ(refused(send(v, MsgNew{r})), (OmsReject{RejectReason::UnknownInstrument, 0, 9}));
  EXPECT_EQ(refused(send(v, MsgCancel{0})), (OmsReject{RejectReason::UnknownOrder, 0, 0}));
  const OmsAccepted a = ok(send(v, MsgNew{limit(Side::Buy, 1, 90)}, 91));
  EXPECT_EQ(v.in().last_price, 91);
  EXPECT_EQ(a.time, v.now);
  EXPECT_EQ(ok(send(v, MsgCancel{a.order_id})).order_id, a.order_id);
  // A cancelled order can no longer be found, so a second cancel is refused rather than accepted
  // again.
  EXPECT_EQ(refused(send(v, MsgCancel{a.order_id})).reason, RejectReason::UnknownOrder);
  v.book.asks = {{100, 5}};
  EXPECT_EQ(*oms_reference_price(v.s, market(Side::Buy, 1), v.book), 91);  // the last price first
  // The last price of 91 gives a reference but is no liquidity: a market sell needs a bid, and
  // only the ask side is filled.
  EXPECT_EQ(refused(send(v, MsgNew{market(Side::Sell, 1)})), (OmsReject{RejectReason::NoMarket, 0, 0}));
}

}  // namespace
}  // namespace qx::oms
