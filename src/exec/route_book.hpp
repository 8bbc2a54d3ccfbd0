#pragma once
// The live route's book kept in step with the broker's reports on the live
// worker's thread: fills booked once into orders, positions and results;
// cumulative quantities taken as fills; busts, corrections and fills taken
// back traded out of the position by the same rule; positions replaced by the broker's
// count; and filled entries checked for their stop or target.
#include <cstdint>
#include <optional>
#include <utility>

#include "exec/report.hpp"
#include "oms/live/orders.hpp"
#include "oms/live/route.hpp"

namespace qx::exec {

using oms::live::route_order_find;
oms::live::RoutePosition& route_position(oms::live::LiveRoute& route, uint32_t instrument, uint16_t account);
const oms::live::RoutePosition* route_position_find(const oms::live::LiveRoute& route, uint32_t instrument,
                                                    uint16_t account);

// Whether an order of `qty` on `side`, with the other open orders on that side,
// only reduces the position; and the combined quantity.
std::pair<bool, int64_t> reduce_within_position(const oms::live::LiveRoute& route, uint32_t instrument,
                                                uint16_t account, uint8_t side, int64_t qty);

// Trades a signed quantity at a price into a position: a reducing trade
// realises its share of the cost; the excess of a reversal opens at the price.
void position_trade(oms::live::RoutePosition& p, int64_t signed_qty, int64_t price);

void route_apply_fill(oms::live::LiveRoute& route, uint32_t slot, const ExecReport& r, int64_t now_ns,
                      bool from_snapshot);
void route_apply_cum(oms::live::LiveRoute& route, uint32_t slot, int64_t cum, int64_t price, int64_t now_ns,
                     int64_t event_ns);
// The broker no longer reports part of the order's fills: filled becomes `filled`.
// The quantity leaves the position at the order's average price by the
// position rule, as an opposite trade would.
void route_take_back(oms::live::LiveRoute& route, uint32_t slot, int64_t filled);
// A busted fill leaves the order at its own price and is traded out of the
// position by the position rule. A bust of a fill not yet seen is remembered
// so that the fill, arriving late, is not booked. `cumulative`: the report's
// cumulative quantity, when given, is what the order has filled afterwards.
void route_apply_bust(oms::live::LiveRoute& route, uint32_t slot, const ExecReport& r, int64_t now_ns, bool cumulative);
// A corrected fill: the old fill is traded back out at its price and the new
// one in at its own; a correction of a fill never seen books it as a fill.
void route_apply_correct(oms::live::LiveRoute& route, uint32_t slot, const ExecReport& r, int64_t now_ns,
                         bool cumulative);
void route_position_check(oms::live::LiveRoute& route, uint16_t account, int64_t now_ns);
// The market's latest price of an instrument (below 1: none): kept for the
// positions the broker's count replaces, and the cost of every position that
// waited for a price. Whether a position got its cost from it.
bool route_mark(oms::live::LiveRoute& route, uint32_t instrument, int64_t price);
void route_protection_check(oms::live::LiveRoute& route, uint32_t slot);
// Filled entries whose protection deadline has passed: unless one of their
// legs is at the broker (or filled) and none is still unanswered, unknown or
// refused, the missing protection is alerted, once per entry.
void route_protection_deadlines(oms::live::LiveRoute& route, int64_t now_ns);
void route_leg_refused(oms::live::LiveRoute& route, uint64_t list_id, uint16_t account, uint32_t instrument);

// The fill id of a fill made from a cumulative quantity: XXH64 (seed 0) of the
// broker's order number (1 when none) and the cumulative quantity; never 0.
int64_t cum_fill_id(int64_t venue_order_id, int64_t cum);

}  // namespace qx::exec
