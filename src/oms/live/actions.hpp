#pragma once
// What an order message does on a live route: it passes the account gate,
// then becomes commands for the broker side through the route's order table
// instead of being executed by the paper venue.
#include <cstdint>
#include <optional>

#include "oms/live/route.hpp"
#include "oms/messages.hpp"

namespace qx::oms::live {

// Applies a message that passed the order checks to the live route. Handles
// New, Cancel, CancelAll, Replace, Flatten, Reverse and ClosePart; none for
// the bracket and protection kinds, which this route does not take yet.
// Every refusal (gate or route) is the reply; the day result is published
// after every handled message.
std::optional<OmsReply> live_apply_message(OmsState& oms, LiveRoute& route, const OmsMessage& message, int64_t now_ns,
                                           std::optional<int64_t> last_price);

}  // namespace qx::oms::live
