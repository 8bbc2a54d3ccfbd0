#pragma once
// Placing and cancelling orders on a live route: every order is entered in
// the route's own table at once (so the next message already sees it),
// written to the journal list and queued for the live worker.
#include <cstdint>
#include <expected>
#include <utility>

#include "oms/live/route.hpp"
#include "oms/state.hpp"

namespace qx::oms::live {

// Enters one command in the route's order register (its order table): a new order gets a record in
// state Sent and a "sent" notice; a cancel or replace moves a live order.
// False when the table refuses (duplicate key or id, table full, unknown or
// finished order); nothing is changed then.
bool live_register_command(LiveRoute& route, const RouteCommand& command);
// The order with this client order id in the route's order table, or none.
RouteOrder* route_order_find(LiveRoute& route, uint64_t client_order_id);

// Enters one command: table, count, journal (while room is left) and queue.
std::expected<void, OmsReject> route_send_command(LiveRoute& route, const RouteCommand& command, uint8_t journal_mode);

// Places one order; the client order id.
std::expected<uint64_t, OmsReject> route_submit_single(OmsState& oms, LiveRoute& route, const OrderRequest& request,
                                                       int64_t now_ns);
// Places a linked stop and target; the stop leg's and target leg's ids.
std::expected<std::pair<uint64_t, uint64_t>, OmsReject> route_submit_pair(OmsState& oms, LiveRoute& route,
                                                                          const PairRequest& request, int64_t now_ns);
// Cancels one order; `reason` is kCancelByUser or kCancelBySystem. An
// unfilled head of a list takes its live legs with it.
std::expected<void, OmsReject> route_cancel_order(LiveRoute& route, uint64_t client_order_id, int64_t now_ns,
                                                  uint16_t reason);
// Cancels every live order not already being cancelled: of one instrument
// when `filter_kind` is 1, else of all; orders found at the broker only when
// `include_found`. A linked pair is cancelled once.
void route_cancel_all(LiveRoute& route, uint32_t filter_kind, uint32_t instrument_id, int64_t now_ns,
                      bool include_found);

// Takes `count` order sequence numbers of the state; the first.
uint64_t take_order_seq(OmsState& oms, uint64_t count);
// Takes the route's next venue key.
VenueKey take_venue_key(LiveRoute& route);
// Publishes a new order: its snapshot, then its "new" event.
void append_new(OmsState& oms, uint64_t id, int64_t owner, int64_t limit, int64_t stop, int64_t qty,
                uint32_t instrument_id, OrderType type, uint8_t side);

void owner_link_insert(std::unordered_map<uint64_t, int64_t>& links, uint64_t client_order_id, int64_t owner);

}  // namespace qx::oms::live
