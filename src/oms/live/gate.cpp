#include "oms/live/gate.hpp"

#include <algorithm>
#include <variant>

#include "core/time.hpp"

namespace qx::oms::live {
namespace {

std::optional<OmsReject> refuse(RejectReason r, int64_t a = 0, int64_t b = 0) {
  return OmsReject{r, a, b};
}

// The order a message would create: the request itself, a bracket's entry,
// or for a reverse a market order of twice the position.
OrderRequest order_of(const OmsState& oms, const OmsMessage& message) {
  if (const auto* m = std::get_if<MsgNew>(&message)) return m->request;
  if (const auto* m = std::get_if<MsgNewBracket>(&message)) return m->entry;
  if (const auto* m = std::get_if<MsgNewWithExits>(&message)) return m->entry;
  const auto& rev = std::get<MsgReverse>(message);
  OrderRequest r;
  r.instrument_id = rev.instrument_id;
  r.order_type = OrderType::Market;
  r.owner = 0;
  if (const auto slot = oms_instrument_slot(oms, rev.instrument_id)) {
    const int64_t pos = oms.instruments[*slot].position;
    const int64_t mag = pos == INT64_MIN ? INT64_MAX : (pos < 0 ? -pos : pos);
    r.qty = sat_add(mag, mag);
    r.side = pos > 0 ? Side::Sell : Side::Buy;
  }
  return r;
}

int64_t clamp_day(int64_t d) {
  constexpr int64_t kBound = int64_t{1} << 62;
  return std::clamp(d, -kBound, kBound);
}

i128 abs128(i128 v) {
  return v < 0 ? -v : v;
}

// Distance of `price` from `base` in basis points, truncated and capped.
int64_t distance_bp(int64_t price, int64_t base) {
  return sat_i128(abs128(static_cast<i128>(price) - base) * 10'000 / base);
}

}  // namespace

std::optional<OmsReject> live_route_gate(const OmsState& oms, LiveRoute& route, const OmsMessage& message,
                                         int64_t now_ns, std::optional<int64_t> last_price) {
  if (std::holds_alternative<MsgCancel>(message) || std::holds_alternative<MsgCancelAll>(message) ||
      std::holds_alternative<MsgFlatten>(message) || std::holds_alternative<MsgClosePart>(message))
    return std::nullopt;

  // Account state: these hold for every message that adds or moves exposure.
  if (live_route_killed(route, route.account)) return refuse(RejectReason::Killed);
  if ((route.venue_state & 0x0E) != 4) return refuse(RejectReason::VenueNotReady, 0, route.venue_state);
  if (route.live_enabled != 1 || route.armed != 1) return refuse(RejectReason::LiveNotArmed);
  if (oms.limits.max_position < 1 || oms.limits.max_order_qty < 1 || oms.limits.max_daily_loss < 1 ||
      route.max_notional < 1)
    return refuse(RejectReason::LimitsNotSet);
  if (std::holds_alternative<MsgReplace>(message) || std::holds_alternative<MsgProtect>(message) ||
      std::holds_alternative<MsgCancelLeg>(message))
    return std::nullopt;

  const OrderRequest r = order_of(oms, message);

  // A strategy must not pile orders on one whose outcome the broker has not told yet.
  if (r.owner != 0) {
    for (const RouteOrder& o : route.route_orders)
      if (o.account == route.account && o.instrument_id == r.instrument_id && o.state == RouteOrderState::StatusUnknown)
        return refuse(RejectReason::OrderUnknown);
  }

  const auto slot = oms_instrument_slot(oms, r.instrument_id);
  const OmsInstrument* inst = slot ? &oms.instruments[*slot] : nullptr;
  std::optional<int64_t> reference = last_price;
  if (!reference && inst && inst->has_last_price) reference = inst->last_price;

  int64_t price = 0;
  switch (r.order_type) {
    case OrderType::Market:
      if (!reference) return refuse(RejectReason::NotLiveData);
      price = *reference;
      break;
    case OrderType::Limit:
    case OrderType::StopLimit:
      price = r.limit_price;
      break;
    case OrderType::Stop:
      price = r.stop_price;
      break;
  }
  const MoneyScale scale = inst ? inst->money_scale : MoneyScale{};
  const int64_t notional = money_from_raw(scale, static_cast<i128>(r.qty) * price);
  if (route.max_notional >= 1 && route.max_notional < notional)
    return refuse(RejectReason::MaxNotional, route.max_notional, notional);

  // The day total starts again on the first check of a new trading day,
  // whatever this order's fate.
  const int64_t day =
      clamp_day(oms.shared ? core::session_day_index(oms.shared->session, sat_add(now_ns, oms.clock_offset_ns)) : 0);
  if (day != route.notional_day) {
    route.notional_day = day;
    route.notional_used = 0;
  }
  const int64_t day_total = sat_add(route.notional_used, notional);
  if (route.max_notional_day >= 1 && route.max_notional_day < day_total)
    return refuse(RejectReason::MaxNotionalDay, route.max_notional_day, day_total);

  // Collar: only an aggressive distance refuses; a resting limit on the
  // passive side of the market is never held back.
  const int64_t collar = route.price_collar_bp;
  if (collar != 0 && reference && *reference >= 1) {
    const int64_t ref = *reference;
    if (r.order_type == OrderType::Limit) {
      const i128 through =
          r.side == Side::Buy ? static_cast<i128>(r.limit_price) - ref : static_cast<i128>(ref) - r.limit_price;
      if (through * 10'000 > static_cast<i128>(collar) * ref)
        return refuse(RejectReason::PriceCollar, collar, distance_bp(r.limit_price, ref));
    } else if (r.order_type == OrderType::StopLimit) {
      // Measured from the stop, which is where the limit will meet the
      // market; the refusal says how far the limit is from the market now.
      const int64_t base = std::max<int64_t>(r.stop_price, 1);
      if (abs128(static_cast<i128>(r.limit_price) - base) * 10'000 > static_cast<i128>(collar) * base)
        return refuse(RejectReason::PriceCollar, collar, distance_bp(r.limit_price, ref));
    }
  }

  const uint32_t rate = route.max_orders_per_minute;
  if (rate != 0) {
    if (route.rate_refill_ns == 0) {
      route.rate_tokens = rate;
    } else {
      const double elapsed = static_cast<double>(std::max<int64_t>(0, sat_sub(now_ns, route.rate_refill_ns)));
      route.rate_tokens = std::min<double>(rate, route.rate_tokens + rate * elapsed / 60'000'000'000.0);
    }
    route.rate_refill_ns = now_ns;
    if (route.rate_tokens < 1.0) return refuse(RejectReason::RateLimited, rate, 0);
  }

  if (route.max_open_orders != 0) {
    int64_t open = 0;
    for (const RouteOrder& o : route.route_orders)
      if (o.account == route.account && o.instrument_id == r.instrument_id && !route_state_is_final(o.state)) ++open;
    if (open >= route.max_open_orders) return refuse(RejectReason::MaxOpenOrders, route.max_open_orders, open);
  }

  if (rate != 0) route.rate_tokens -= 1.0;
  route.notional_used = day_total;
  return std::nullopt;
}

}  // namespace qx::oms::live
