#include "oms/types.hpp"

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
  for (uint8_t i = 0; i < 3 && i < e.target_count; ++i) {
    if (e.targets[i].price.tag == PriceTag::Absolute) return std::nullopt;
    b.targets[i].offset = e.targets[i].price.tag == PriceTag::Offset ? e.targets[i].price.value : 0;
    b.targets[i].share_bp = e.targets[i].share_bp;
  }
  return b;
}

std::optional<RejectReason> reject_reason_from_code(uint8_t code) {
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
    default:
      return OrderState::Working;
  }
}

}  // namespace qx::oms
