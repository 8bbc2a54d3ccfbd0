// The loss lockout as a trader meets it: every price mark publishes the day's
// result again, so while the day's loss is past the limit each mark moves the
// lockout's end, flat or not. Checked step by step on one day, then over
// seeded days of market orders and prints against a plain model of the day
// result, the day roll and the lockout written here.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "oms/messages.hpp"
#include "oms/pnl.hpp"
#include "oms/tests/venue.hpp"

namespace qx::oms {

// Refusals read as their reason and two values in a failure message.
static void PrintTo(const OmsReject& r, std::ostream* os) {
  *os << "refused " << static_cast<int>(r.reason) << " (" << r.a << ", " << r.b << ")";
}

namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kDay = 86'400 * kSecond;

using Reply = std::optional<OmsReject>;  // none: accepted

OmsLimits loss_limits(int64_t max_daily_loss, int64_t lockout_minutes) {
  OmsLimits l;
  l.max_daily_loss = max_daily_loss;
  l.lockout_minutes = lockout_minutes;
  return l;
}

// One market order at time t against a book one tick either side of mid.
Reply send_market(test::Venue& v, Side side, int64_t qty, int64_t mid, std::optional<int64_t> last, int64_t t) {
  v.book.bids = {{mid - 1, 1'000'000}};
  v.book.asks = {{mid + 1, 1'000'000}};
  const OmsReply r = oms_apply_message(v.s, MsgNew{test::request(side, OrderType::Market, qty, 0, 0, TimeInForce::Ioc)},
                                       t, v.book, last);
  v.s.events.clear();
  v.s.snapshots.clear();
  if (const auto* x = std::get_if<OmsReject>(&r)) return *x;
  return std::nullopt;
}

// A print as the engine hands it over: the mark of the instrument.
void print(test::Venue& v, int64_t price, int64_t t) {
  oms_mark_to_market(v.s, v.instrument_id, price, t);
}

int64_t lockout_until(const test::Venue& v) {
  return v.s.shared->lockout_until.load();
}

// A loss limit of 20 and a lockout of one minute. A loss of 30 locks the
// account; prints while it is flat keep moving the lockout's end, so an order
// after the first minute is still refused as locked out, and the lockout ends
// one minute after the last print, where an order then starts a new one.
TEST(LossLockout, FlatMarksPastTheLimitMoveTheLockoutsEnd) {
  test::Venue v(loss_limits(20, 1));
  const int64_t t0 = 1'000 * kSecond;
  ASSERT_EQ(send_market(v, Side::Buy, 10, 99, std::nullopt, t0), std::nullopt);  // long 10 at 100
  ASSERT_EQ(send_market(v, Side::Sell, 10, 98, std::nullopt, t0 + kSecond),
            std::nullopt);  // flat at 97: -30
  ASSERT_EQ(v.in().position, 0);
  EXPECT_EQ(lockout_until(v), t0 + kSecond + kMinute);

  const int64_t t_print = t0 + 30 * kSecond;
  print(v, 98, t_print);
  EXPECT_EQ(lockout_until(v), t_print + kMinute);
  const DayValues slot = day_slot_read(v.s.shared->day_slots[3]);
  EXPECT_EQ(slot.realised, -30);
  EXPECT_EQ(slot.unrealised, 0);

  // Past the first lockout's minute, inside the one the print started.
  const int64_t t_order = t0 + 70 * kSecond;
  EXPECT_EQ(send_market(v, Side::Buy, 1, 98, 98, t_order),
            (OmsReject{RejectReason::LockedOut, t_print + kMinute, t_order}));
  EXPECT_EQ(lockout_until(v), t_print + kMinute);

  // Once it ends, the day's loss refuses the order and locks the account anew.
  const int64_t t_after = t_print + kMinute;
  EXPECT_EQ(send_market(v, Side::Buy, 1, 98, 98, t_after), (OmsReject{RejectReason::MaxDailyLoss, 20, -30}));
  EXPECT_EQ(lockout_until(v), t_after + kMinute);

  // Further flat prints go on moving it while the loss stands.
  for (int64_t k = 1; k <= 3; ++k) {
    print(v, 98 + k, t_after + k * kSecond);
    EXPECT_EQ(lockout_until(v), t_after + k * kSecond + kMinute);
  }
}

// The day result and lockout rule for one account of one shard trading one
// instrument (money scale one, no fees), kept apart from the order manager.
struct Model {
  int64_t max_daily_loss = 0;
  int64_t lockout_minutes = 0;
  int64_t trading_day = INT64_MIN;
  int64_t next_day_ns = INT64_MIN;
  int64_t realised = 0;
  int64_t unrealised = 0;
  int64_t position = 0;
  int64_t cost = 0;
  bool has_last = false;
  int64_t last_price = 0;
  int64_t last_fill_price = 0;
  bool filled = false;  // filled since the last publish
  bool dirty = false;
  DayValues slot{INT64_MIN, 0, 0};
  int64_t lockout = 0;

  // Every day of the UTC session ends at midnight.
  void roll_if_due(int64_t t) {
    if (t < next_day_ns) return;
    const int64_t day = t / kDay;
    if (trading_day == INT64_MIN || day > trading_day) {
      if (trading_day != INT64_MIN) realised = 0;
      trading_day = day;
      dirty = true;
      slot = {trading_day, realised, unrealised};
    }
    next_day_ns = (trading_day + 1) * kDay;
  }

  int64_t day_result() const { return slot.day == trading_day ? slot.realised + slot.unrealised : 0; }

  void lock_if_due(int64_t result, int64_t now) {
    if (max_daily_loss < 1 || result > -max_daily_loss) return;
    lockout = std::max(lockout, now + std::max<int64_t>(lockout_minutes, 0) * kMinute);
  }

  void publish(int64_t now) {
    if (!dirty) return;
    dirty = false;
    if (filled) {
      filled = false;
      unrealised = position == 0 ? 0 : position * (has_last ? last_price : last_fill_price) - cost;
    }
    slot = {trading_day, realised, unrealised};
    lock_if_due(day_result(), now);
  }

  void mark(int64_t price, int64_t t) {
    roll_if_due(t);
    has_last = true;
    last_price = price;
    unrealised = position == 0 ? 0 : price * position - cost;
    dirty = true;
    publish(t);
  }

  Reply order(Side side, int64_t qty, int64_t mid, std::optional<int64_t> last, int64_t t) {
    roll_if_due(t);
    const int64_t s = side == Side::Buy ? qty : -qty;
    const bool shrinking = position != 0 && (s > 0) != (position > 0) && qty <= std::abs(position);
    Reply r;
    if (t < lockout && !shrinking) {
      r = OmsReject{RejectReason::LockedOut, lockout, t};
    } else if (max_daily_loss > 0 && !shrinking && day_result() <= -max_daily_loss) {
      r = OmsReject{RejectReason::MaxDailyLoss, max_daily_loss, day_result()};
      lock_if_due(day_result(), t);
    } else {
      if (last) {
        has_last = true;
        last_price = *last;
      }
      const int64_t x = side == Side::Buy ? mid + 1 : mid - 1;
      if (position != 0 && (s > 0) != (position > 0)) {
        const int64_t m = std::min(std::abs(position), qty);
        const int64_t share = cost * m / std::abs(position);
        const int64_t v = position > 0 ? m : -m;
        realised += v * x - share;
        if (qty > m) {
          position = s > 0 ? qty - m : m - qty;
          cost = x * position;
        } else {
          position -= v;
          cost -= share;
        }
      } else {
        position += s;
        cost += x * s;
      }
      last_fill_price = x;
      filled = true;
      dirty = true;
    }
    publish(t);
    return r;
  }
};

std::string describe(const Reply& r) {
  if (!r) return "accepted";
  std::ostringstream os;
  PrintTo(*r, &os);
  return os.str();
}

struct DayCounts {
  int lockouts = 0;  // days on which the account was locked out
  int rolls = 0;     // days that crossed into the next trading day
  int locked_refusals = 0;
  int loss_refusals = 0;
};

// One seeded day of market orders and prints, starting twenty minutes before
// a midnight so that it crosses a trading-day roll. Returns the first step
// where the order manager and the model part, or nothing.
std::optional<std::string> seeded_day(int seed, DayCounts& counts) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  const int64_t limit = std::array<int64_t, 4>{10, 20, 40, 80}[pick(0, 3)];
  const int64_t minutes = pick(0, 3);
  test::Venue v(loss_limits(limit, minutes));
  Model m;
  m.max_daily_loss = limit;
  m.lockout_minutes = minutes;
  int64_t t = 20'089 * kDay + 23 * 3'600 * kSecond + 40 * kMinute;  // a Wednesday, 23:40 UTC
  int64_t mid = 100;
  std::optional<int64_t> last;
  for (int step = 0; step < 160; ++step) {
    t += pick(1, 45) * kSecond;
    mid = std::max<int64_t>(mid + pick(-3, 3), 20);
    const int64_t kind = pick(0, 19);
    std::ostringstream what;
    what << "seed " << seed << " step " << step << ": ";
    if (kind == 19) {
      // The account's loss limit is switched off or back on, as the limits
      // dialog does: the shards' copies and the shared one together.
      m.max_daily_loss = m.max_daily_loss == 0 ? limit : 0;
      v.s.limits.max_daily_loss = m.max_daily_loss;
      shared_write_limits(*v.s.shared, AccountLimits{0, 0, m.max_daily_loss, minutes});
      what << "loss limit " << m.max_daily_loss;
    } else if (kind < 12) {
      print(v, mid, t);
      m.mark(mid, t);
      last = mid;
      what << "print " << mid;
    } else {
      const int64_t pos = m.position;
      const bool close = pos != 0 && kind < 16;
      const Side side = close ? (pos > 0 ? Side::Sell : Side::Buy) : (pick(0, 1) ? Side::Buy : Side::Sell);
      const int64_t qty = close ? std::abs(pos) : pick(1, 6);
      const Reply want = m.order(side, qty, mid, last, t);
      const Reply got = send_market(v, side, qty, mid, last, t);
      what << (side == Side::Buy ? "buy " : "sell ") << qty << " at mid " << mid;
      if (describe(got) != describe(want)) return what.str() + ": " + describe(got) + ", the model " + describe(want);
      if (want && want->reason == RejectReason::LockedOut) ++counts.locked_refusals;
      if (want && want->reason == RejectReason::MaxDailyLoss) ++counts.loss_refusals;
    }
    if (lockout_until(v) != m.lockout)
      return what.str() + ": locked out until " + std::to_string(lockout_until(v)) + ", the model " +
             std::to_string(m.lockout);
    const DayValues slot = day_slot_read(v.s.shared->day_slots[3]);
    if (v.in().position != m.position || slot.day != m.slot.day || slot.realised != m.slot.realised ||
        slot.unrealised != m.slot.unrealised)
      return what.str() + ": the position or the published day result differs";
  }
  counts.lockouts += m.lockout != 0;
  counts.rolls += m.trading_day > 20'089;
  return std::nullopt;
}

// Every reply and every lockout end the order manager gives over seeded days
// equals the model's.
TEST(LossLockout, RefusalsAndLockoutEndsFollowTheDayResultOverSeededDays) {
  constexpr int kDays = 300;
  DayCounts counts;
  int parted = 0;
  for (int seed = 1; seed <= kDays; ++seed)
    if (const auto diff = seeded_day(seed, counts); diff && ++parted <= 5) ADD_FAILURE() << *diff;
  EXPECT_EQ(parted, 0) << "days where the order manager and the model part";
  // The days must reach the rule being checked, not pass around it.
  EXPECT_GT(counts.lockouts, kDays / 2);
  EXPECT_EQ(counts.rolls, kDays - parted);
  EXPECT_GT(counts.locked_refusals, kDays);
  EXPECT_GT(counts.loss_refusals, kDays / 2);
}

}  // namespace
}  // namespace qx::oms
