/*
 * Converts order-management values between their forms: exit brackets to offset brackets, refusal
 * reasons to and from codes and names, live-route states to labels and order states, and quantity
 * limits between decimal scales. The functions keep no state and work from their arguments and
 * constant tables. A stored reason byte passes through the code check before it becomes a reason
 * that can be named. The OmsLimits methods pick a limit and leave the arithmetic to
 * scale_qty_limit.
 */
#include "oms/types.hpp"

#include <algorithm>

namespace qx::oms {

namespace {

struct ReasonName {
  RejectReason reason;
  std::string_view name;
};

// The one table of reason names, by code.
constexpr std::array<ReasonName, 24> kReasonNames = {{
    {RejectReason::MaxPosition, "MaxPosition"},
    {RejectReason::MaxOrderQty, "MaxOrderQty"},
    {RejectReason::MaxDailyLoss, "MaxDailyLoss"},
    {RejectReason::LockedOut, "LockedOut"},
    {RejectReason::InvalidQty, "InvalidQty"},
    {RejectReason::InvalidPrice, "InvalidPrice"},
    {RejectReason::UnknownInstrument, "UnknownInstrument"},
    {RejectReason::UnknownOrder, "UnknownOrder"},
    {RejectReason::NoMarket, "NoMarket"},
    {RejectReason::NoPosition, "NoPosition"},
    {RejectReason::EngineUnavailable, "EngineUnavailable"},
    {RejectReason::NoRoute, "NoRoute"},
    {RejectReason::Killed, "Killed"},
    {RejectReason::VenueNotReady, "VenueNotReady"},
    {RejectReason::LiveNotArmed, "LiveNotArmed"},
    {RejectReason::LimitsNotSet, "LimitsNotSet"},
    {RejectReason::OrderUnknown, "OrderUnknown"},
    {RejectReason::NotLiveData, "NotLiveData"},
    {RejectReason::MaxNotional, "MaxNotional"},
    {RejectReason::MaxNotionalDay, "MaxNotionalDay"},
    {RejectReason::PriceCollar, "PriceCollar"},
    {RejectReason::RateLimited, "RateLimited"},
    {RejectReason::MaxOpenOrders, "MaxOpenOrders"},
    {RejectReason::ProtectionBusy, "ProtectionBusy"},
}};

// Indexed by the numeric value of RouteOrderState, so the order must follow the enum:
// StatusUnknown is 5 and takes the sixth label.
constexpr std::array<std::string_view, 9> kRouteStateLabels = {"sent",       "working",   "part filled",
                                                               "cancelling", "changing",  "UNKNOWN - asking the broker",
                                                               "filled",     "cancelled", "refused"};

}  // namespace

std::optional<BracketSpec> exit_spec_to_offsets(const ExitSpec& e) {
  BracketSpec b;
  b.trail_mode = e.trail_mode;
  b.trail_trigger = e.trail_trigger;
  b.trail_distance = e.trail_distance;
  b.target_count = e.target_count;
  if (e.stop.tag == PriceTag::Absolute) return std::nullopt;
  b.stop_offset = e.stop.tag == PriceTag::Offset ? e.stop.value : 0;
  // Only legs in use are looked at: with target_count 1, an absolute price in targets[1] does not
  // refuse the bracket. The bound of 3 keeps the index inside both arrays whatever the count says.
  for (uint8_t i = 0; i < 3 && i < e.target_count; ++i) {
    if (e.targets[i].price.tag == PriceTag::Absolute) return std::nullopt;
    b.targets[i].offset = e.targets[i].price.tag == PriceTag::Offset ? e.targets[i].price.value : 0;
    b.targets[i].share_bp = e.targets[i].share_bp;
  }
  return b;
}

std::optional<RejectReason> reject_reason_from_code(uint8_t code) {
  // These ranges mirror the enum, so a new reason needs its code admitted here and a row in
  // kReasonNames.
  if (code <= 10 || (code >= 39 && code <= 51)) return static_cast<RejectReason>(code);
  return std::nullopt;
}

std::string_view reject_reason_name(RejectReason r) {
  for (const ReasonName& n : kReasonNames)
    if (n.reason == r) return n.name;
  return {};
}

std::optional<RejectReason> reject_reason_from_byte(uint8_t byte) {
  if (byte == 0) return std::nullopt;
  // Byte 40 becomes code 39, NoRoute; byte 12 becomes code 11, which is none.
  return reject_reason_from_code(static_cast<uint8_t>(byte - 1));
}

std::string_view route_order_state_label(RouteOrderState s) {
  const auto i = static_cast<uint8_t>(s);
  return i < kRouteStateLabels.size() ? kRouteStateLabels[i] : std::string_view{};
}

OrderState route_state_as_order_state(RouteOrderState s) {
  switch (s) {
    case RouteOrderState::Sent:
      return OrderState::Pending;
    case RouteOrderState::PartFilled:
      return OrderState::PartFilled;
    case RouteOrderState::Filled:
      return OrderState::Filled;
    case RouteOrderState::Cancelled:
      return OrderState::Cancelled;
    case RouteOrderState::Refused:
      return OrderState::Refused;
    // Pending cancels, pending changes and unknown status count as Working, so state_is_final
    // stays false while the outcome is open.
    default:
      return OrderState::Working;
  }
}

}  // namespace qx::oms

namespace qx::oms {

int64_t scale_qty_limit(int64_t limit, uint8_t from_exp, uint8_t to_exp) {
  if (limit <= 0 || from_exp == to_exp) return limit;
  if (to_exp < from_exp) {
    const uint8_t drop = from_exp - to_exp;
    // 10^18 is the largest power of ten an int64_t holds; a bigger drop would overflow div.
    if (drop > 18) return 1;  // any positive limit is at least one unit
    int64_t div = 1;
    for (uint8_t i = 0; i < drop; ++i) div *= 10;
    // A limit of 5 going from 8 to 6 decimals divides to 0, which would mean no limit, so it
    // becomes 1.
    return std::max<int64_t>(limit / div, 1);
  }
  int64_t v = limit;
  // One factor of ten per added decimal: 5 from 0 to 2 decimals gives 500.
  for (uint8_t i = from_exp; i < to_exp; ++i)
    if (__builtin_mul_overflow(v, int64_t{10}, &v)) return INT64_MAX;
  return v;
}

int64_t OmsLimits::position_limit(uint8_t qty_exp) const {
  return qty_limit_exp == kLimitsInInstrumentUnits ? max_position
                                                   : scale_qty_limit(max_position, qty_limit_exp, qty_exp);
}

int64_t OmsLimits::order_limit(uint8_t qty_exp) const {
  return qty_limit_exp == kLimitsInInstrumentUnits ? max_order_qty
                                                   : scale_qty_limit(max_order_qty, qty_limit_exp, qty_exp);
}

}  // namespace qx::oms
