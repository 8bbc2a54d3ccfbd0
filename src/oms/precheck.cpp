/*
 * Decides whether an order may be created, without changing the state it reads.
 * oms_pre_trade_check runs its tests in a fixed order and stops at the first rejection, which
 * carries a reason and two numbers such as the limit and the offending value; an empty result lets
 * the order through. Position, working quantity and loss come from the instrument record and the
 * shared account. Order prices and absolute exit prices both pass through price_collar_check, and
 * attached exits are examined last.
 */
#include "oms/precheck.hpp"

#include <algorithm>

namespace qx::oms {

namespace {

// Negating INT64_MIN would overflow, so it maps to INT64_MAX.
int64_t abs_sat(int64_t v) {
  return v == INT64_MIN ? INT64_MAX : (v < 0 ? -v : v);
}

OmsReject reject(RejectReason r, int64_t a, int64_t b) {
  return OmsReject{r, a, b};
}

// A trail needs a stop to move, so a nonzero mode without one is refused; a trigger of 0 is
// accepted, a distance of 0 is not.
std::optional<OmsReject> trail_check(uint64_t trail_mode, bool has_stop, int64_t trigger, int64_t distance) {
  if (trail_mode == 0) return std::nullopt;
  if (!has_stop || trigger < 0 || distance <= 0) return reject(RejectReason::InvalidPrice, 0, distance);
  return std::nullopt;
}

// A stop offset of 0 means no stop and passes, while a target offset has to be positive.
std::optional<OmsReject> bracket_check(const BracketSpec& b) {
  if (b.stop_offset < 0) return reject(RejectReason::InvalidPrice, 0, b.stop_offset);
  for (uint8_t i = 0; i < std::min<uint8_t>(b.target_count, 3); ++i)
    if (b.targets[i].offset <= 0) return reject(RejectReason::InvalidPrice, 0, b.targets[i].offset);
  return trail_check(b.trail_mode, b.stop_offset != 0, b.trail_trigger, b.trail_distance);
}

// Offsets are judged by sign alone; absolute prices go through the collar. A stop with neither tag
// counts as absent, but a target with neither is rejected.
std::optional<OmsReject> exits_check(const OmsState& s, uint32_t inst, const ExitSpec& e,
                                     std::optional<int64_t> reference) {
  bool has_stop = false;
  if (e.stop.tag == PriceTag::Offset) {
    if (e.stop.value < 0) return reject(RejectReason::InvalidPrice, 0, e.stop.value);
    has_stop = e.stop.value != 0;
  } else if (e.stop.tag == PriceTag::Absolute) {
    if (auto r = price_collar_check(s, inst, e.stop.value, reference)) return r;
    has_stop = true;
  }
  for (uint8_t i = 0; i < std::min<uint8_t>(e.target_count, 3); ++i) {
    const PriceSpec& t = e.targets[i].price;
    if (t.tag == PriceTag::Offset) {
      if (t.value <= 0) return reject(RejectReason::InvalidPrice, 0, t.value);
    } else if (t.tag == PriceTag::Absolute) {
      if (auto r = price_collar_check(s, inst, t.value, reference)) return r;
    } else {
      return reject(RejectReason::InvalidPrice, 0, 0);
    }
  }
  return trail_check(e.trail_mode, has_stop, e.trail_trigger, e.trail_distance);
}

}  // namespace

int64_t oms_day_boundary(const OmsState& s, int64_t now) {
  // Before next_day_ns the stored day is returned without a session lookup. After it the new day
  // is computed but not stored, so a check can already see a day the state has not rolled to.
  const int64_t t = sat_add(now, s.clock_offset_ns);
  if (s.trading_day != INT64_MIN && t < s.next_day_ns) return s.trading_day;
  const int64_t day = core::session_day_index(s.shared->session, std::clamp(t, -(int64_t{1} << 62), int64_t{1} << 62));
  return s.trading_day != INT64_MIN ? std::max(day, s.trading_day) : day;
}

std::optional<OmsReject> price_collar_check(const OmsState& s, uint32_t inst, int64_t price,
                                            std::optional<int64_t> reference) {
  if (price < 1) return reject(RejectReason::InvalidPrice, 0, price);
  const int64_t collar = s.limits.price_collar_bp;
  if (collar == 0) return std::nullopt;
  const OmsInstrument& in = s.instruments[inst];
  // An explicit reference wins over the last price. With neither, ref is 0 and the collar is
  // skipped, though the price must still be at least 1.
  const int64_t ref = reference ? *reference : (in.has_last_price ? in.last_price : 0);
  if (ref < 1) return std::nullopt;
  const i128 d = static_cast<i128>(price) - ref;
  const i128 ad = d < 0 ? -d : d;
  // Cross-multiplying in 128 bits avoids rounding and overflow. With ref 20,000 and a collar of
  // 500, a price of 21,000 passes (10,000,000 on both sides) and 21,001 fails.
  if (ad * 10'000 <= static_cast<i128>(collar) * ref) return std::nullopt;
  return reject(RejectReason::InvalidPrice, collar, sat_i128(ad * 10'000 / ref));
}

std::optional<OmsReject> oms_pre_trade_check(const OmsState& s, uint32_t inst, const PreTradeInput& in,
                                             const BookView& book) {
  const OrderRequest& r = *in.request;
  const OmsInstrument& ins = s.instruments[inst];
  const int64_t step = ins.qty_step();
  // qty_step is never below 1, so the remainder is defined. With a step of 5, a quantity of 12 is
  // refused and 5 is reported as the step.
  if (r.qty <= 0 || r.qty % step != 0) return reject(RejectReason::InvalidQty, step, r.qty);

  if (in.mode != BracketMode::None) {
    const uint8_t count = in.mode == BracketMode::Offsets ? in.bracket->target_count : in.exits->target_count;
    // This bound must precede the loop below, which indexes the three-element target arrays by
    // count.
    if (count > 3) return reject(RejectReason::InvalidQty, 3, count);
    int64_t sum = 0;
    for (uint8_t i = 0; i < count; ++i)
      sum += in.mode == BracketMode::Offsets ? in.bracket->targets[i].share_bp : in.exits->targets[i].share_bp;
    if (count > 0 && sum > 10'000) return reject(RejectReason::InvalidQty, 10'000, sum);
  }

  const int64_t p = ins.position;
  const int64_t sign = side_sign(r.side);
  const bool reduces = (r.side == Side::Buy && p < 0) || (r.side == Side::Sell && p > 0);
  const int64_t max_qty = s.limits.order_limit(ins.instrument.qty_exp);
  const int64_t max_position = s.limits.position_limit(ins.instrument.qty_exp);
  // Reduce-only orders need an opposite position and obey the order size limit, but skip the
  // lockout, position and daily loss tests.
  if (r.reduce_only) {
    if (!reduces) return reject(RejectReason::NoPosition, 0, p);
    if (max_qty > 0 && r.qty > max_qty) return reject(RejectReason::MaxOrderQty, max_qty, r.qty);
  } else {
    // The projection assumes that this order and all counted working quantity on its side fill.
    // With position 3, working buys of 4 and a new buy of 2, sum is 6 and pe is 9, which a limit
    // of 8 rejects.
    const int64_t w = ins.working_qty[r.side == Side::Buy ? 0 : 1];
    int64_t sum, pe;
    if (__builtin_add_overflow(r.qty, w, &sum) || __builtin_add_overflow(p, sum * sign, &pe))
      return reject(RejectReason::InvalidQty, INT64_MAX - std::max<int64_t>(w, 0), r.qty);
    const int64_t e = sum * sign;
    if (max_qty > 0 && r.qty > max_qty) return reject(RejectReason::MaxOrderQty, max_qty, r.qty);
    // Orders that shrink the position without crossing zero escape the three tests below. Long 10
    // with 4 already working to sell, selling 6 more gives e = -10 and qualifies; selling 7 gives
    // -11 and does not.
    const bool shrinking = p != 0 && e != 0 && (e > 0) != (p > 0) && abs_sat(e) <= abs_sat(p);
    if (in.locked && !shrinking)
      return reject(RejectReason::LockedOut, s.shared->lockout_until.load(std::memory_order_relaxed), in.now);
    if (max_position > 0 && !shrinking && abs_sat(pe) > max_position)
      return reject(RejectReason::MaxPosition, max_position, abs_sat(pe));
    if (s.limits.max_daily_loss > 0 && !shrinking) {
      // The loss is summed over the account's slots for that day, so results of other shards count
      // too. A result exactly at minus the limit is already refused.
      const int64_t day_result = day_pnl_sum(*s.shared, oms_day_boundary(s, in.now));
      if (day_result <= -s.limits.max_daily_loss)
        return reject(RejectReason::MaxDailyLoss, s.limits.max_daily_loss, day_result);
    }
  }

  switch (r.order_type) {
    case OrderType::Market:
      if (!book.best(r.side == Side::Buy ? kAsk : kBid)) return reject(RejectReason::NoMarket, 0, 0);
      break;
    case OrderType::Limit:
      if (auto x = price_collar_check(s, inst, r.limit_price, in.reference)) return x;
      break;
    case OrderType::Stop:
      if (auto x = price_collar_check(s, inst, r.stop_price, in.reference)) return x;
      break;
    case OrderType::StopLimit:
      if (auto x = price_collar_check(s, inst, r.stop_price, in.reference)) return x;
      if (auto x = price_collar_check(s, inst, r.limit_price, in.reference)) return x;
      break;
  }
  if (in.mode == BracketMode::Offsets) return bracket_check(*in.bracket);
  if (in.mode == BracketMode::Exits) return exits_check(s, inst, *in.exits, in.reference);
  return std::nullopt;
}

}  // namespace qx::oms
