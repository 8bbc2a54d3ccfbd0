#pragma once
// The account-level safety limits every live order passes before anything
// reaches the broker: kill switch, connection, arming, mandatory limits,
// orders in doubt, live prices, order value per order and per day, a price
// collar, an order rate and a cap on open orders. The first failing check
// refuses; a paper state never runs the gate.
#include <cstdint>
#include <optional>

#include "oms/live/route.hpp"
#include "oms/messages.hpp"

namespace qx::oms::live {

// None when `message` may go on to the live route, else the refusal.
// Cancels and closes (Cancel, CancelAll, Flatten, ClosePart) always pass;
// Replace, Protect and CancelLeg meet the account checks only. The day total
// and the rate bucket in `route` are updated (an accepted order is counted
// before anything is sent).
std::optional<OmsReject> live_route_gate(const OmsState& oms, LiveRoute& route, const OmsMessage& message,
                                         int64_t now_ns, std::optional<int64_t> last_price);

}  // namespace qx::oms::live
