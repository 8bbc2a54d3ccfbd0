// The live-route gate: check order (first failure wins), each refusal's
// (a, b) pair, the collar, the order-rate bucket and the day total.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "oms/live/gate.hpp"

namespace qx::oms::live {
namespace {

constexpr uint32_t kInst = 7;
constexpr int64_t kDayNs = 86'400'000'000'000;
// Exactly 20,000 whole days plus one hour, so the day number the gate works out is known and the
// next midnight is 20,001 x kDayNs.
constexpr int64_t kNow = 20'000 * kDayNs + 3'600'000'000'000;  // 01:00 UTC of a day

// Sets just the fields by which the gate tells orders apart: account, instrument and state. The
// rest keep their defaults.
RouteOrder ro(uint64_t id, uint32_t instrument_id, uint16_t account, RouteOrderState state) {
  RouteOrder o;
  o.client_order_id = id;
  o.instrument_id = instrument_id;
  o.account = account;
  o.state = state;
  return o;
}

// Starts with a route on which an ordinary limit order passes, so a test has to switch on only the
// check it is about. The day total, collar, rate and open-order limits keep their defaults, which
// refuse nothing here. now is a plain field, so a test can move the clock between checks.
struct Gate {
  OmsState oms;
  LiveRoute route;
  int64_t now = kNow;

  Gate() {
    const OmsLimits limits{.max_position = 1'000, .max_order_qty = 1'000, .max_daily_loss = 1'000};
    oms = oms_state_new(limits, 1, oms_shared_new(1, {1'000, 1'000, 1'000, 0}, core::SessionSpec{}));
    core::Instrument i;
    i.id = kInst;
    oms.instruments[oms_register_instrument(oms, i)].money_scale = MoneyScale{};  // one money unit per price x qty
    route.kill_mask = std::make_shared<std::atomic<uint64_t>>(0);
    route.account = 3;
    route.venue_state = 4;
    route.live_enabled = 1;
    route.armed = 1;
    route.max_notional = 1'000'000'000;
  }
  OmsInstrument& inst() { return oms.instruments[*oms_instrument_slot(oms, kInst)]; }
  // No value means that the message may go on. A check is not just a question: an accepted order
  // adds to the day total and takes a rate token, so earlier calls in a test affect later ones.
  std::optional<OmsReject> check(const OmsMessage& m, std::optional<int64_t> last = std::nullopt) {
    return live_route_gate(oms, route, m, now, last);
  }
};

// owner 0 stands for a manual order and any other value for a strategy; the check for orders in
// doubt depends on it.
OrderRequest order(OrderType type, Side side, int64_t qty, int64_t limit = 0, int64_t stop = 0, uint64_t owner = 0) {
  OrderRequest r;
  r.order_type = type;
  r.side = side;
  r.qty = qty;
  r.limit_price = limit;
  r.stop_price = stop;
  r.owner = owner;
  r.instrument_id = kInst;
  return r;
}
MsgNew limit_buy(int64_t qty, int64_t price, uint64_t owner = 0) {
  return {order(OrderType::Limit, Side::Buy, qty, price, 0, owner)};
}

MsgReplace replace_one() {
  MsgReplace m;
  m.id = 1;
  return m;
}

// Returns an optional so that it compares directly with the result of check.
std::optional<OmsReject> rej(RejectReason r, int64_t a = 0, int64_t b = 0) {
  return OmsReject{r, a, b};
}

// Starting with every check failing, each fix uncovers the next check.
TEST(LiveGate, FirstFailureWinsInOrder) {
  Gate g;
  g.route.kill_mask->store(uint64_t{1} << 3);
  g.route.venue_state = 0x07;  // phase 3
  g.route.armed = 0;
  g.route.max_notional = 0;
  g.route.max_notional_day = 100'000;
  g.route.price_collar_bp = 50;
  g.route.max_orders_per_minute = 6;
  // Half a token is not enough for an order, and the last refill is set to the test's own time, so
  // no time has passed that could add more.
  g.route.rate_tokens = 0.5;
  g.route.rate_refill_ns = kNow;
  g.route.max_open_orders = 1;
  g.route.route_orders = {ro(1, kInst, 3, RouteOrderState::StatusUnknown)};

  // Both orders belong to owner 5, because a manual order would slip past the step for orders in
  // doubt. The market order has no price of its own and so meets NotLiveData. The limit order is
  // worth 10 x 10,051 = 100,510 and lies 51 basis points above 10,000, just over each limit set
  // for it.
  const MsgNew strategy_market{order(OrderType::Market, Side::Buy, 10, 0, 0, 5)};
  const MsgNew strategy_limit = limit_buy(10, 10'051, 5);
  struct Step {
    std::string fix;
    std::function<void(Gate&)> apply;
    const MsgNew* message;
    std::optional<int64_t> last;
    std::optional<OmsReject> want;
  };
  // The fixes add up on one fixture, so the order of the rows is the order of the checks. Moving a
  // check in the gate means moving its row here. In the answer step the order becomes Working,
  // which ends the doubt but still leaves it counted as the one open order.
  const std::vector<Step> steps = {
      {"none", [](Gate&) {}, &strategy_market, {}, rej(RejectReason::Killed)},
      {"unkill",
       [](Gate& x) { x.route.kill_mask->store(0); },
       &strategy_market,
       {},
       rej(RejectReason::VenueNotReady, 0, 0x07)},
      {"connect", [](Gate& x) { x.route.venue_state = 0x05; }, &strategy_market, {}, rej(RejectReason::LiveNotArmed)},
      {"arm", [](Gate& x) { x.route.armed = 1; }, &strategy_market, {}, rej(RejectReason::LimitsNotSet)},
      {"max notional",
       [](Gate& x) { x.route.max_notional = 100'000; },
       &strategy_market,
       {},
       rej(RejectReason::OrderUnknown)},
      {"answer",
       [](Gate& x) { x.route.route_orders[0].state = RouteOrderState::Working; },
       &strategy_market,
       {},
       rej(RejectReason::NotLiveData)},
      {"priced limit", [](Gate&) {}, &strategy_limit, 10'000, rej(RejectReason::MaxNotional, 100'000, 100'510)},
      {"raise max notional", [](Gate& x) { x.route.max_notional = 1'000'000; }, &strategy_limit, 10'000,
       rej(RejectReason::MaxNotionalDay, 100'000, 100'510)},
      {"raise day", [](Gate& x) { x.route.max_notional_day = 1'000'000; }, &strategy_limit, 10'000,
       rej(RejectReason::PriceCollar, 50, 51)},
      {"widen collar", [](Gate& x) { x.route.price_collar_bp = 51; }, &strategy_limit, 10'000,
       rej(RejectReason::RateLimited, 6, 0)},
      {"no rate", [](Gate& x) { x.route.max_orders_per_minute = 0; }, &strategy_limit, 10'000,
       rej(RejectReason::MaxOpenOrders, 1, 1)},
      {"two open", [](Gate& x) { x.route.max_open_orders = 2; }, &strategy_limit, 10'000, std::nullopt},
  };
  for (const Step& s : steps) {
    s.apply(g);
    EXPECT_EQ(g.check(*s.message, s.last), s.want) << "after fix: " << s.fix;
  }
  // Only the last step was accepted, so the total holds one order's value. The orders refused by
  // the later checks, such as the collar and the rate, added nothing.
  EXPECT_EQ(g.route.notional_used, 100'510);
}

// Messages that take orders away or reduce a position pass even when the account is killed or has
// no limits, so there is a way out at any time. A change meets the kill switch and the limits but
// not the checks on a new order's doubt or value.
TEST(LiveGate, CancelsAndClosesAlwaysPassAndChangesMeetOnlyAccountChecks) {
  Gate g;
  g.route.kill_mask->store(~uint64_t{0});
  for (const OmsMessage& m : {OmsMessage{MsgCancel{1}}, OmsMessage{MsgCancelAll{}}, OmsMessage{MsgFlatten{kInst}},
                              OmsMessage{MsgClosePart{1, kInst}}})
    EXPECT_EQ(g.check(m), std::nullopt) << m.index();
  EXPECT_EQ(g.check(replace_one()), rej(RejectReason::Killed));
  g.route.kill_mask->store(0);
  g.route.max_notional = 0;
  EXPECT_EQ(g.check(replace_one()), rej(RejectReason::LimitsNotSet));
  EXPECT_EQ(g.check(limit_buy(1, 100)), rej(RejectReason::LimitsNotSet));
  EXPECT_EQ(g.check(MsgFlatten{kInst}), std::nullopt);
  // Past the account checks a change goes on, though a new order would not.
  g.route.max_notional = 1;
  // The new order at the end is worth 100 against a limit of 1, yet the answer is OrderUnknown,
  // because doubt is checked before value.
  g.route.route_orders = {ro(1, kInst, 3, RouteOrderState::StatusUnknown)};
  for (const OmsMessage& m : {OmsMessage{replace_one()}, OmsMessage{MsgProtect{}}, OmsMessage{MsgCancelLeg{1}}})
    EXPECT_EQ(g.check(m), std::nullopt) << m.index();
  EXPECT_EQ(g.check(limit_buy(1, 100, 9)), rej(RejectReason::OrderUnknown));
}

TEST(LiveGate, KillBitsAndLimitsNotSet) {
  Gate g;
  // Bit 63 is the highest the mask has, so account 63 is the last one it can stop.
  g.route.kill_mask->store(uint64_t{1} << 63);
  g.route.account = 63;
  EXPECT_EQ(g.check(limit_buy(1, 100)), rej(RejectReason::Killed));
  g.route.venue_state = 0;  // the kill is reported even with the connection down
  EXPECT_EQ(g.check(limit_buy(1, 100)), rej(RejectReason::Killed));
  // 0xF4 shifted right by one and cut to three bits is 2, the same phase as the fixture's 4. The
  // high bits must not matter.
  g.route.venue_state = 0xF4;  // only bits 1 to 3 are the phase
  // Account 64 or higher is never refused as killed, whatever the mask holds.
  for (uint16_t account : {uint16_t{64}, uint16_t{127}, uint16_t{65535}}) {
    g.route.kill_mask->store(~uint64_t{0});
    g.route.account = account;
    EXPECT_EQ(g.check(limit_buy(1, 100)), std::nullopt) << account;
  }
  // Each of the state's three limits is set to 0 in turn on a fresh fixture: one missing limit is
  // enough to refuse.
  for (int64_t OmsLimits::*field : {&OmsLimits::max_position, &OmsLimits::max_order_qty, &OmsLimits::max_daily_loss}) {
    Gate h;
    h.oms.limits.*field = 0;
    EXPECT_EQ(h.check(limit_buy(1, 100)), rej(RejectReason::LimitsNotSet));
  }
}

TEST(LiveGate, OrdersInDoubtHoldBackStrategiesOfThatAccountAndInstrumentOnly) {
  Gate g;
  // Each of these orders misses one condition: the first has another instrument, the second
  // another account, and the third is sent but not in doubt.
  g.route.route_orders = {ro(1, kInst + 1, 3, RouteOrderState::StatusUnknown),
                          ro(2, kInst, 4, RouteOrderState::StatusUnknown), ro(3, kInst, 3, RouteOrderState::Sent)};
  EXPECT_EQ(g.check(limit_buy(1, 100, 9)), std::nullopt);
  g.route.route_orders.push_back(ro(4, kInst, 3, RouteOrderState::StatusUnknown));
  EXPECT_EQ(g.check(limit_buy(1, 100, 9)), rej(RejectReason::OrderUnknown));
  EXPECT_EQ(g.check(limit_buy(1, 100, 0)), std::nullopt);  // manual orders are not held back
}

// A limit or stop-limit order is valued at its limit, a stop at its stop price, and a market order
// at a reference price. With a limit of 999, a value of 1,000 is refused and 990 passes.
TEST(LiveGate, OrderValueUsesTheRightPrice) {
  Gate g;
  g.route.max_notional = 999;
  const MsgNew market{order(OrderType::Market, Side::Buy, 10)};
  EXPECT_EQ(g.check(market), rej(RejectReason::NotLiveData));
  EXPECT_EQ(g.check(market, 100), rej(RejectReason::MaxNotional, 999, 1'000));
  // The stored price alone is not enough: has_last_price must be set too. After that the order is
  // worth 10 x 101 = 1,010.
  g.inst().last_price = 101;
  EXPECT_EQ(g.check(market), rej(RejectReason::NotLiveData));  // unflagged last price is no reference
  g.inst().has_last_price = 1;
  EXPECT_EQ(g.check(market), rej(RejectReason::MaxNotional, 999, 1'010));
  EXPECT_EQ(g.check(market, 99), std::nullopt);  // the caller's price comes first
  EXPECT_EQ(g.check(limit_buy(10, 100)), rej(RejectReason::MaxNotional, 999, 1'000));
  // The unused price is set to 1 in both orders. Picking the wrong one would give a value of 10,
  // and the order would pass.
  EXPECT_EQ(g.check(MsgNew{order(OrderType::Stop, Side::Sell, 10, 1, 100)}),
            rej(RejectReason::MaxNotional, 999, 1'000));
  EXPECT_EQ(g.check(MsgNew{order(OrderType::StopLimit, Side::Sell, 10, 100, 1)}),
            rej(RejectReason::MaxNotional, 999, 1'000));
  BracketSpec b;
  EXPECT_EQ(g.check(MsgNewBracket{b, limit_buy(10, 100).request}), rej(RejectReason::MaxNotional, 999, 1'000));
  EXPECT_EQ(g.check(MsgNewWithExits{ExitSpec{}, limit_buy(10, 100).request}),
            rej(RejectReason::MaxNotional, 999, 1'000));
  // A reverse is a manual market order of twice the position.
  g.inst().position = -5;
  g.route.route_orders = {ro(1, kInst, 3, RouteOrderState::StatusUnknown)};
  EXPECT_EQ(g.check(MsgReverse{kInst}, 100), rej(RejectReason::MaxNotional, 999, 1'000));
  g.inst().position = 4;
  EXPECT_EQ(g.check(MsgReverse{kInst}, 100), std::nullopt);
  EXPECT_EQ(g.route.notional_used, 1'790);  // 10 x 99 and 8 x 100 accepted above
}

TEST(LiveGate, PriceCollar) {
  struct Case {
    OrderType type;
    Side side;
    int64_t limit, stop;
    std::optional<int64_t> reference;
    std::optional<OmsReject> want;
  };
  // The refusal gives the collar of 50 and then the measured distance in basis points.
  const auto collar = [](int64_t b) { return rej(RejectReason::PriceCollar, 50, b); };
  // The distance times 10,000 is compared with the collar times the reference. At 10,051 that is
  // 510,000 against 500,000. For the stop-limit at 20,101 the distance of 101 from its stop is
  // over the 100 allowed, while the reported figure is measured from the market: 10,101 on 10,000.
  const std::vector<Case> cases = {
      {OrderType::Limit, Side::Buy, 10'050, 0, 10'000, std::nullopt},  // 500,000 is not above 500,000
      {OrderType::Limit, Side::Buy, 10'051, 0, 10'000, collar(51)},
      {OrderType::Limit, Side::Buy, 9'000, 0, 10'000, std::nullopt},  // passive side
      {OrderType::Limit, Side::Sell, 9'950, 0, 10'000, std::nullopt},
      {OrderType::Limit, Side::Sell, 9'949, 0, 10'000, collar(51)},
      {OrderType::Limit, Side::Sell, 90'000, 0, 10'000, std::nullopt},
      {OrderType::Limit, Side::Buy, 1'000'000, 0, 1, collar(9'999'990'000)},
      {OrderType::Limit, Side::Buy, 20'000, 0, 0, std::nullopt},  // no usable reference: no collar
      {OrderType::Limit, Side::Buy, 20'000, 0, std::nullopt, std::nullopt},
      // A stop-limit is measured from its stop; the refusal says how far its
      // limit is from the market.
      {OrderType::StopLimit, Side::Buy, 20'100, 20'000, 10'000, std::nullopt},
      {OrderType::StopLimit, Side::Buy, 20'101, 20'000, 10'000, collar(10'101)},
      {OrderType::StopLimit, Side::Sell, 19'899, 20'000, 10'000, collar(9'899)},
      {OrderType::StopLimit, Side::Sell, 3, 0, 10'000, collar(9'997)},  // base at least 1
      {OrderType::Stop, Side::Buy, 0, 90'000, 10'000, std::nullopt},
      {OrderType::Market, Side::Buy, 0, 0, 10'000, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Gate g;
    g.route.price_collar_bp = 50;
    const Case& c = cases[i];
    EXPECT_EQ(g.check(MsgNew{order(c.type, c.side, 1, c.limit, c.stop)}, c.reference), c.want) << "case " << i;
  }
}

// Six orders a minute means one token every 10 seconds. The bucket starts with all six, which can
// be spent at once.
TEST(LiveGate, RateBucketRefillsContinuously) {
  Gate g;
  g.route.max_orders_per_minute = 6;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g.check(limit_buy(1, 100)), std::nullopt) << i;
  EXPECT_EQ(g.check(limit_buy(1, 100)), rej(RejectReason::RateLimited, 6, 0));
  // One nanosecond short of a whole token, so the order is still refused.
  g.now += 9'999'999'999;
  EXPECT_EQ(g.check(limit_buy(1, 100)), rej(RejectReason::RateLimited, 6, 0));
  g.now += 1;  // the refused check's refill stays: 10 s in all gives one token
  EXPECT_EQ(g.check(limit_buy(1, 100)), std::nullopt);
  EXPECT_EQ(g.check(limit_buy(1, 100)), rej(RejectReason::RateLimited, 6, 0));
  // An hour would bring 360 tokens, but just six orders pass.
  g.now += 3'600'000'000'000;  // capped at the rate
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g.check(limit_buy(1, 100)), std::nullopt) << i;
  EXPECT_EQ(g.check(limit_buy(1, 100)), rej(RejectReason::RateLimited, 6, 0));
}

TEST(LiveGate, OpenOrdersCountLiveOrdersOfThisAccountAndInstrument) {
  Gate g;
  g.route.max_open_orders = 2;
  // Of these six only the last counts. Three are finished, one belongs to another account and one
  // to another instrument.
  g.route.route_orders = {ro(1, kInst, 3, RouteOrderState::Filled),      ro(2, kInst, 3, RouteOrderState::Cancelled),
                          ro(3, kInst, 3, RouteOrderState::Refused),     ro(4, kInst, 4, RouteOrderState::Working),
                          ro(5, kInst + 1, 3, RouteOrderState::Working), ro(6, kInst, 3, RouteOrderState::Sent)};
  EXPECT_EQ(g.check(limit_buy(1, 100)), std::nullopt);
  // An order waiting for its cancel can still fill, so it counts as open and brings the number to
  // the limit of 2.
  g.route.route_orders.push_back(ro(7, kInst, 3, RouteOrderState::CancelPending));
  EXPECT_EQ(g.check(limit_buy(1, 100)), rej(RejectReason::MaxOpenOrders, 2, 2));
}

TEST(LiveGate, DayTotalStartsAgainOnANewTradingDay) {
  Gate g;
  g.route.max_notional_day = 1'000;
  g.route.price_collar_bp = 50;
  // The accepted orders add 600 and then 400, which reaches the limit of 1,000 exactly and is
  // still allowed. The order between them would make 600 + 500 = 1,100 and adds nothing when
  // refused.
  EXPECT_EQ(g.check(limit_buy(6, 100)), std::nullopt);
  EXPECT_EQ(g.check(limit_buy(5, 100)), rej(RejectReason::MaxNotionalDay, 1'000, 1'100));
  EXPECT_EQ(g.check(limit_buy(4, 100)), std::nullopt);
  EXPECT_EQ(g.route.notional_used, 1'000);
  // The first order after midnight starts the new day even though the collar refuses it.
  g.now = 20'001 * kDayNs;
  // The limit is 51 above a reference of 100, which is 5,100 basis points. The day has moved on
  // and the total is back at 0, without this order's 151.
  EXPECT_EQ(g.check(limit_buy(1, 151), 100), rej(RejectReason::PriceCollar, 50, 5'100));
  EXPECT_EQ(g.route.notional_day, 20'001);
  EXPECT_EQ(g.route.notional_used, 0);
  EXPECT_EQ(g.check(limit_buy(10, 100)), std::nullopt);
  // The state's clock offset moves the day.
  g.oms.clock_offset_ns = kDayNs;
  // The day before this was already used up to its limit. The order passes only because the offset
  // of one day makes it day 20,002 with a new total.
  EXPECT_EQ(g.check(limit_buy(10, 100)), std::nullopt);
  EXPECT_EQ(g.route.notional_day, 20'002);
  EXPECT_EQ(g.route.notional_used, 1'000);
}

}  // namespace
}  // namespace qx::oms::live
