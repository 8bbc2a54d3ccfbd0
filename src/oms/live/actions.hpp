#pragma once
// What an order message does on a live route: it passes the account gate,
// then becomes commands for the broker side through the route's order table
// instead of being executed by the paper venue.
#include <cstdint>
#include <optional>

#include "oms/live/route.hpp"
#include "oms/messages.hpp"

namespace qx::oms::live {

// Places an entry with at most one stop leg and one target leg, linked at the
// broker; a leg that cannot be entered takes the entry back.
OmsReply live_place_bracket(OmsState& oms, LiveRoute& route, const OrderRequest& request, std::optional<int64_t> stop,
                            std::optional<int64_t> target, int64_t now_ns);
// A bracket of offsets from the entry's reference price.
OmsReply live_place_offset_bracket(OmsState& oms, LiveRoute& route, const OrderRequest& request,
                                   const BracketSpec& spec, int64_t now_ns, const BookView& book);
// A bracket whose stop and target may be absolute prices.
OmsReply live_place_exit_bracket(OmsState& oms, LiveRoute& route, const OrderRequest& request, const ExitSpec& spec,
                                 int64_t now_ns, const BookView& book);

// Applies a message that passed the order checks to the live route. A Protect
// that replaces an order and a CancelLeg start a protection change that the
// route's poll carries on.
// Every refusal (gate or route) is the reply; the day result is published
// after every handled message.
std::optional<OmsReply> live_apply_message(OmsState& oms, LiveRoute& route, const OmsMessage& message, int64_t now_ns,
                                           const BookView& book, std::optional<int64_t> last_price);

// The action alone, for a message the gate already let through.
OmsReply live_apply_action(OmsState& oms, LiveRoute& route, const OmsMessage& message, int64_t now_ns,
                           const BookView& book);

}  // namespace qx::oms::live
