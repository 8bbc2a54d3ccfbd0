// Money, the trading day and the loss lockout: the money scale of an
// instrument, rounding, day boundaries in the session's zone, day results
// summed over shards, and a lockout that only grows. Fill-list P&L is
// recomputed by an independent Python model with exact fractions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "oms/tests/python_ref.hpp"
#include "oms/tests/venue.hpp"

namespace qx::oms {
namespace {

constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t kHour = 3'600'000'000'000;

TEST(Money, ScaleOfAnInstrumentAndRounding) {
  core::Instrument i;
  i.tick_units = 5;
  i.point_value = 1;
  i.price_exp = 2;
  i.qty_exp = 3;
  const MoneyScale m = money_scale_for_instrument(i);
  EXPECT_EQ(m.num, 1);
  EXPECT_EQ(m.den, 20'000);
  EXPECT_EQ(m.num_bp, 1);
  EXPECT_EQ(m.den_bp, 200'000'000);
  i.price_exp = 18;
  i.qty_exp = 18;
  EXPECT_EQ(money_scale_for_instrument(i).den_bp, 0);  // 10^40 does not fit
  EXPECT_EQ(money_from_raw(1, 10, 15), 2);
  EXPECT_EQ(money_from_raw(1, 10, -15), -2);
  EXPECT_EQ(money_from_raw(1, 10, 14), 1);
  EXPECT_EQ(money_from_raw(1, 10, 0), 0);
  const i128 huge = static_cast<i128>(1) << 120;
  EXPECT_EQ(money_from_raw(huge, 1, 1 << 20), INT64_MAX);  // product beyond 128 bits: double, saturated
  EXPECT_EQ(money_from_raw(huge, huge, 1 << 20), 1 << 20);
}

TEST(Money, FillListMatchesExactFractions) {
  test::RefDir dir("pnl");
  test::run_python_reference("pnl_reference.py", 3, 100'000, dir);
  if (HasFatalFailure()) return;
  OmsLimits limits;
  limits.taker_fee_bp = 7;
  limits.maker_fee_bp = -3;
  test::Venue v(limits);
  core::Instrument i;
  i.id = v.instrument_id;
  i.tick_units = 5;
  i.price_exp = 2;
  i.qty_exp = 3;
  oms_register_instrument(v.s, i);
  std::ifstream fills(dir.dir / "fills.txt"), expect(dir.dir / "expect.txt");
  ASSERT_TRUE(fills && expect);
  int side, taker;
  int64_t q, price;
  uint64_t n = 0;
  std::string want;
  while (fills >> side >> q >> price >> taker) {
    const uint32_t slot = v.place(static_cast<Side>(side), OrderType::Limit, q, side == 1 ? 1 : INT64_MAX / 2);
    ASSERT_EQ(oms_apply_fill(v.s, slot, price, q, taker != 0, ++v.now, v.book), q);
    v.s.events.clear();
    v.s.snapshots.clear();
    if (++n % 1000 != 0) continue;
    oms_mark_to_market(v.s, v.instrument_id, price + 7, ++v.now);
    ASSERT_TRUE(std::getline(expect, want));
    std::ostringstream got;
    got << n << " " << v.in().position << " " << static_cast<int64_t>(v.in().cost) << " " << v.in().realised << " "
        << v.in().unrealised;
    ASSERT_EQ(got.str(), want);
  }
  EXPECT_EQ(n, 100'000u);
}

TEST(TradingDay, BoundariesInTheSessionZone) {
  core::SessionSpec ny;
  ny.tz = core::ZoneKind::NewYork;
  ny.close = 960;
  const int64_t winter = 20'089;  // 2025-01-01 as days since 1970
  const int64_t summer = 20'270;  // 2025-07-01
  EXPECT_EQ(session_day_end_ns(ny, winter), winter * kDay + 21 * kHour);
  EXPECT_EQ(session_day_end_ns(ny, summer), summer * kDay + 20 * kHour);
  EXPECT_EQ(session_day_end_ns(core::SessionSpec{}, winter), (winter + 1) * kDay);  // close 0 = 24:00
  core::SessionSpec tokyo;
  tokyo.tz = core::ZoneKind::Tokyo;
  tokyo.close = 900;
  EXPECT_EQ(session_day_end_ns(tokyo, winter), winter * kDay + 6 * kHour);
}

TEST(TradingDay, RollResetsRealisedOnlyOnANewDay) {
  test::Venue v;
  const int64_t day0 = 20'089 * kDay + kHour;
  v.book.asks = {{100, 10}};
  oms_roll_if_due(v.s, day0);
  EXPECT_EQ(v.s.trading_day, 20'089);
  v.place(Side::Buy, OrderType::Market, 5, 0, 0, TimeInForce::Ioc);
  v.book.bids = {{110, 10}};
  v.place(Side::Sell, OrderType::Market, 2, 0, 0, TimeInForce::Ioc);
  EXPECT_EQ(v.in().realised, 20);
  oms_day_roll(v.s, day0 + kHour);  // same day again: nothing reset
  EXPECT_EQ(v.in().realised, 20);
  EXPECT_EQ(v.s.next_day_ns, 20'090 * kDay);
  oms_on_market_event(v.s, v.instrument_id, 105, 1, 1, 20'090 * kDay, v.book);
  EXPECT_EQ(v.s.trading_day, 20'090);
  EXPECT_EQ(v.in().realised, 0);
  EXPECT_EQ(v.s.realised_total, 0);
  EXPECT_EQ(v.in().position, 3);
  EXPECT_EQ(v.in().cost, 300);
  EXPECT_EQ(v.in().unrealised, 15);
  const DayValues slot = day_slot_read(v.s.shared->day_slots[3]);
  EXPECT_EQ(slot.day, 20'090);
  EXPECT_EQ(slot.unrealised, 15);
}

TEST(LossLockout, SumOverShardsOfTheSameDayOnlyRaisedByCompareAndSwap) {
  auto acct = oms_shared_new(3, AccountLimits{0, 0, 100, 30}, core::SessionSpec{});
  day_slot_publish(acct->day_slots[0], {7, -60, 0});
  day_slot_publish(acct->day_slots[1], {7, -20, -30});
  day_slot_publish(acct->day_slots[2], {6, -500, 0});  // yesterday's slot is not counted
  EXPECT_EQ(day_pnl_sum(*acct, 7), -110);
  const int64_t now = 1'000 * kHour;
  shared_lock_out_if_due(*acct, day_pnl_sum(*acct, 7), now);
  EXPECT_EQ(acct->lockout_until.load(), now + 30 * 60'000'000'000);
  shared_lock_out_if_due(*acct, -110, now - kHour);  // an earlier lockout never lowers it
  EXPECT_EQ(acct->lockout_until.load(), now + 30 * 60'000'000'000);
  shared_write_limits(*acct, AccountLimits{0, 0, 100, -5});
  auto other = oms_shared_new(1, AccountLimits{0, 0, 100, -5}, core::SessionSpec{});
  shared_lock_out_if_due(*other, -100, now);
  EXPECT_EQ(other->lockout_until.load(), now);  // negative minutes count as 0
  auto off = oms_shared_new(1, AccountLimits{0, 0, 0, 30}, core::SessionSpec{});
  shared_lock_out_if_due(*off, -1'000'000, now);
  EXPECT_EQ(off->lockout_until.load(), 0);  // no limit, no lockout
}

TEST(LossLockout, FillsPublishTheDayResultAndLockTheAccount) {
  OmsLimits l;
  l.max_daily_loss = 50;
  l.lockout_minutes = 10;
  test::Venue v(l);
  v.book.asks = {{100, 10}};
  v.place(Side::Buy, OrderType::Market, 10, 0, 0, TimeInForce::Ioc);
  EXPECT_EQ(v.s.shared->lockout_until.load(), 0);
  oms_mark_to_market(v.s, v.instrument_id, 95, 5'000);  // -50
  EXPECT_EQ(v.s.shared->lockout_until.load(), 5'000 + 10 * 60'000'000'000);
}

// A mark on a flat instrument changes no money value but still publishes the
// day's result: while the loss is past the limit each one moves the lockout's
// end, as a mark on an open position does.
TEST(LossLockout, MarksOnAFlatInstrumentPublishAndMoveTheLockout) {
  OmsLimits l;
  l.max_daily_loss = 50;
  l.lockout_minutes = 10;
  test::Venue v(l);
  v.book.asks = {{100, 10}};
  v.place(Side::Buy, OrderType::Market, 10, 0, 0, TimeInForce::Ioc);
  v.book.asks.clear();
  v.book.bids = {{94, 10}};
  v.place(Side::Sell, OrderType::Market, 10, 0, 0, TimeInForce::Ioc);  // -60: locked out
  ASSERT_EQ(v.in().position, 0);
  for (int64_t p : {90, 80, 120, 94}) {
    oms_mark_to_market(v.s, v.instrument_id, p, ++v.now);
    EXPECT_EQ(v.s.shared->lockout_until.load(), v.now + 10 * 60'000'000'000);
  }
  EXPECT_EQ(v.in().last_price, 94);
  const DayValues flat = day_slot_read(v.s.shared->day_slots[3]);
  EXPECT_EQ(flat.realised, -60);
  EXPECT_EQ(flat.unrealised, 0);
  v.book.bids.clear();
  v.book.asks = {{94, 10}};
  v.place(Side::Buy, OrderType::Market, 1, 0, 0, TimeInForce::Ioc);
  oms_mark_to_market(v.s, v.instrument_id, 90, ++v.now);
  EXPECT_EQ(day_slot_read(v.s.shared->day_slots[3]).unrealised, -4);
  EXPECT_EQ(v.s.shared->lockout_until.load(), v.now + 10 * 60'000'000'000);
}

// A triggered stop waiting as a market order can fill on a book change alone,
// with no trade: the day result must be published there too, so the next order
// is checked against the loss it realised.
TEST(LossLockout, BookChangesThatFillAMarketRemainderPublishTheDayResult) {
  for (const bool snapshot : {false, true}) {
    SCOPED_TRACE(snapshot ? "snapshot end" : "level update");
    OmsLimits l;
    l.max_daily_loss = 100;
    l.lockout_minutes = 10;
    test::Venue v(l);
    v.book.asks = {{100, 10}};
    v.place(Side::Buy, OrderType::Market, 10, 0, 0, TimeInForce::Ioc);
    v.book.asks.clear();
    const uint32_t stop = v.place(Side::Sell, OrderType::Stop, 10, 0, 90);
    v.trade(90, 1, 1);  // triggers; no bids, so it waits as a market order
    ASSERT_TRUE(v.order(stop).triggered);
    EXPECT_EQ(v.in().position, 10);
    if (snapshot) {
      v.book.set_level(kBid, 80, 10);
      oms_on_snapshot_end(v.s, v.instrument_id, ++v.now, v.book);
    } else {
      v.level(kBid, 80, 10);
    }
    EXPECT_EQ(v.in().position, 0);
    EXPECT_EQ(v.s.shared->lockout_until.load(), v.now + 10 * 60'000'000'000);
  }
}

}  // namespace
}  // namespace qx::oms
