/*
 * Turns order requests and cancels into RouteCommands and keeps the route's order table in step
 * with them. The submit functions draw ids and venue keys, build a command and hand it to
 * route_send_command, which updates the table first, then the journal list and the command queue.
 * Once that has succeeded, append_new shows the order to the readers of the state. Cancels take
 * the same path but move an existing row. Rows are found through two maps that hold positions in
 * route_orders, so a row must keep its place while the maps point at it.
 */
#include "oms/live/orders.hpp"

#include <unordered_set>

namespace qx::oms::live {
namespace {

// Kinds that create exactly one table row. LinkedPair is left out because it creates two, which
// route_send_command enters itself.
constexpr bool is_order_kind(RouteCommandKind k) {
  return k == RouteCommandKind::New || k == RouteCommandKind::EntryWithLegs || k == RouteCommandKind::AttachedLeg;
}

// Queues a notice that live_route_poll later takes from pending_events, so the effect is seen at
// the next poll and not at once.
void push_event(LiveRoute& route, uint8_t kind, uint64_t id, uint16_t value16 = 0) {
  LiveEvent e;
  e.kind = kind;
  e.value16 = value16;
  e.order_id = id;
  route.pending_events.push_back(e);
}

// Tests capacity and both keys before touching anything, so a false return leaves the table, the
// maps and the notices as they were.
bool enter_order(LiveRoute& route, const RouteOrder& order) {
  if (route.route_orders.size() >= route.max_route_orders || route.order_slots.contains(order.client_order_id) ||
      route.key_slots.contains(order.key))
    return false;
  // The position is read before the push, when the size equals the index the new row will get. An
  // index stays valid when the vector reallocates, where a pointer would not.
  const auto slot = static_cast<uint32_t>(route.route_orders.size());
  route.route_orders.push_back(order);
  route.order_slots.emplace(order.client_order_id, slot);
  route.key_slots.emplace(order.key, slot);
  push_event(route, kLiveEventSent, order.client_order_id);
  return true;
}

// State, filled quantity and pending values are not set here, so a new row starts with the
// RouteOrder defaults for them.
RouteOrder order_of(const RouteCommand& c) {
  RouteOrder o;
  o.key = c.key;
  o.client_order_id = c.client_order_id;
  o.limit_price = c.limit_price;
  o.stop_price = c.stop_price;
  o.qty = c.qty;
  o.list_id = c.list_id;
  o.created_ns = o.updated_ns = c.time_ns;
  o.instrument_id = c.instrument_id;
  o.account = c.account;
  o.flags = c.flags;
  o.side = c.side;
  o.order_type = c.order_type;
  o.time_in_force = c.time_in_force;
  o.leg = c.leg;
  return o;
}

OmsReject unavailable() {
  return OmsReject{RejectReason::EngineUnavailable, 0, 0};
}

// Copies the identity of the order, not its prices or quantity. In a cancel, `flags` carries the
// cancel reason instead of order flags.
RouteCommand cancel_command(const LiveRoute& route, const RouteOrder& o, int64_t now_ns, uint16_t reason) {
  RouteCommand c;
  c.key = o.key;
  c.time_ns = now_ns;
  c.client_order_id = o.client_order_id;
  c.instrument_id = o.instrument_id;
  c.account = o.account;
  c.route_tag = route.route_tag;
  c.kind = RouteCommandKind::Cancel;
  c.flags = reason;
  return c;
}

}  // namespace

// The pointer goes into the route_orders vector, so it must not be kept across a call that may
// enter another order.
RouteOrder* route_order_find(LiveRoute& route, uint64_t client_order_id) {
  const auto it = route.order_slots.find(client_order_id);
  return it == route.order_slots.end() ? nullptr : &route.route_orders[it->second];
}

// Reserves a consecutive block: with next_order_seq at 7 and a count of 2 it returns 7 and leaves
// 9, so the caller owns 7 and 8.
uint64_t take_order_seq(OmsState& oms, uint64_t count) {
  const uint64_t seq = oms.next_order_seq;
  oms.next_order_seq += count;
  return seq;
}

VenueKey take_venue_key(LiveRoute& route) {
  return VenueKey{route.venue_key_prefix, route.next_venue_seq++};
}

void append_new(OmsState& oms, uint64_t id, int64_t owner, int64_t limit, int64_t stop, int64_t qty,
                uint32_t instrument_id, OrderType type, uint8_t side) {
  // One snapshot and one event are added per order, the same pairing live_route_poll keeps for its
  // notices.
  oms.snapshots.push_back(OmsOrderSnapshot{.owner = owner,
                                           .limit_price = limit,
                                           .stop_price = stop,
                                           .qty = qty,
                                           .filled = 0,
                                           .parent_id = 0,
                                           .instrument_id = instrument_id,
                                           .order_type = type,
                                           .side = static_cast<Side>(side)});
  OmsEvent e;
  e.id = id;
  e.kind = OmsEventKind::New;
  oms.events.push_back(e);
}

bool live_register_command(LiveRoute& route, const RouteCommand& c) {
  if (is_order_kind(c.kind)) {
    RouteOrder o = order_of(c);
    if (c.kind == RouteCommandKind::AttachedLeg) {
      o.flags |= kFlagAttachedLeg | kFlagProtective;
      o.book_flags |= kBookAttachedLeg;
    }
    return enter_order(route, o);
  }
  // Other kinds have no row of their own to move, so they are accepted without touching the table.
  if (c.kind != RouteCommandKind::Cancel && c.kind != RouteCommandKind::Replace) return true;
  RouteOrder* o = route_order_find(route, c.client_order_id);
  if (o == nullptr || route_state_is_final(o->state)) return false;
  if (c.kind == RouteCommandKind::Cancel) {
    // An order already being cancelled keeps the previous_state saved by the first cancel. One in
    // doubt stays StatusUnknown, because sending a cancel does not settle what became of it.
    if (o->state != RouteOrderState::CancelPending && o->state != RouteOrderState::StatusUnknown) {
      o->previous_state = o->state;
      o->state = RouteOrderState::CancelPending;
    }
  } else {
    if (o->state != RouteOrderState::StatusUnknown) {
      o->previous_state = o->state;
      o->state = RouteOrderState::ChangePending;
    }
    // The requested values wait beside the current ones. Until the change is settled,
    // route_order_working_part counts the larger of the two quantities.
    o->pending_qty = c.qty;
    o->pending_limit = c.limit_price;
    o->pending_stop = c.stop_price;
  }
  o->updated_ns = c.time_ns;
  return true;
}

std::expected<void, OmsReject> route_send_command(LiveRoute& route, const RouteCommand& c, uint8_t journal_mode) {
  // One command stands for two rows: the stop uses the command's own key and id, the target uses
  // key2 and the next id. This must match the two consecutive sequence numbers route_submit_pair
  // reserves.
  if (c.kind == RouteCommandKind::LinkedPair) {
    RouteOrder stop = order_of(c);
    stop.order_type = static_cast<uint8_t>(OrderType::StopLimit);
    stop.leg = 1;
    if (!enter_order(route, stop)) return std::unexpected(unavailable());
    RouteOrder target = order_of(c);
    target.key = c.key2;
    target.client_order_id = c.client_order_id + 1;
    target.limit_price = c.target_price();
    target.stop_price = 0;
    target.order_type = static_cast<uint8_t>(OrderType::Limit);
    target.leg = 2;
    if (!enter_order(route, target)) {
      // The pair is never queued, so its stop leg will never hear from the
      // broker: finish it here instead of leaving it sent for ever.
      RouteOrder& s = route.route_orders[route.order_slots.at(stop.client_order_id)];
      // The row is looked up again by id because enter_order stored a copy; changing the local
      // `stop` would not reach the table.
      s.previous_state = s.state;
      s.state = RouteOrderState::Refused;
      push_event(route, kLiveEventRefused, s.client_order_id, kRejectCodeNotEntered);
      return std::unexpected(unavailable());
    }
  } else if (!live_register_command(route, c)) {
    return std::unexpected(unavailable());
  }
  // Reached after the table has accepted the command, so refused commands are neither counted,
  // journalled nor queued.
  ++route.commands_sent;
  // A full journal list costs the record but not the order: the command is still queued below.
  if (route.journal_records.size() < kMaxPendingJournal) {
    JournalRecord r;
    r.tag = kJournalTagCommand;
    r.mode = journal_mode;
    r.command = c;
    route.journal_records.push_back(r);
  } else {
    ++route.journal_dropped;  // counted in the worker's status
  }
  route.command_queue.push_back(c);
  return {};
}

void owner_link_insert(std::unordered_map<uint64_t, int64_t>& links, uint64_t client_order_id, int64_t owner) {
  links[client_order_id] = owner;
}

std::expected<uint64_t, OmsReject> route_submit_single(OmsState& oms, LiveRoute& route, const OrderRequest& request,
                                                       int64_t now_ns) {
  // The sequence number and the venue key are used up even if the send is refused, so ids may have
  // gaps but are not handed out twice.
  const uint64_t id = make_order_id(route.route_byte, take_order_seq(oms, 1));
  const auto owner = static_cast<int64_t>(request.owner);
  RouteCommand c;
  c.key = take_venue_key(route);
  c.time_ns = now_ns;
  c.client_order_id = id;
  c.limit_price = request.limit_price;
  c.stop_price = request.stop_price;
  c.qty = request.qty;
  c.owner = owner;
  c.instrument_id = request.instrument_id;
  c.account = route.account;
  c.route_tag = route.route_tag;
  c.kind = RouteCommandKind::New;
  c.side = static_cast<uint8_t>(request.side);
  c.order_type = static_cast<uint8_t>(request.order_type);
  c.time_in_force = static_cast<uint8_t>(request.time_in_force);
  // A reduce-only request is also marked protective. Both marks keep it out of
  // route_order_working_part, since it cannot add exposure.
  c.flags = static_cast<uint16_t>((owner == 0 ? kFlagNoOwner : 0) |
                                  (request.reduce_only != 0 ? kFlagProtective | kFlagReduceOnly : 0));
  owner_link_insert(route.owner_links, id, owner);
  if (auto r = route_send_command(route, c, owner != 0 ? kJournalOwned : kJournalManual); !r)
    return std::unexpected(r.error());
  // Published after the send succeeded, so a refused order shows neither a snapshot nor a "new"
  // event.
  append_new(oms, id, owner, request.limit_price, request.stop_price, request.qty, request.instrument_id,
             request.order_type, c.side);
  return id;
}

std::expected<std::pair<uint64_t, uint64_t>, OmsReject> route_submit_pair(OmsState& oms, LiveRoute& route,
                                                                          const PairRequest& request, int64_t now_ns) {
  // Both numbers are taken in one call so that the legs get neighbouring ids; the target's row is
  // entered under the stop's id plus one.
  const uint64_t seq = take_order_seq(oms, 2);
  const uint64_t stop_id = make_order_id(route.route_byte, seq);
  const uint64_t target_id = make_order_id(route.route_byte, seq + 1);
  RouteCommand c;
  c.key = take_venue_key(route);
  c.key2 = take_venue_key(route);
  // Both legs share this list id, which lets route_cancel_all treat them as one. With prefix 3 and
  // pair number 5 it is 3145728 ^ 5 = 3145733.
  c.list_id = (route.venue_key_prefix << 20) ^ route.next_pair_seq++;
  c.time_ns = now_ns;
  c.client_order_id = stop_id;
  c.limit_price = request.stop_limit_price;
  c.stop_price = request.stop_price;
  c.qty = request.qty;
  c.owner = request.owner;
  c.instrument_id = request.instrument_id;
  c.account = route.account;
  c.route_tag = route.route_tag;
  c.kind = RouteCommandKind::LinkedPair;
  c.side = request.side;
  c.order_type = static_cast<uint8_t>(OrderType::StopLimit);
  c.time_in_force = static_cast<uint8_t>(TimeInForce::Gtc);
  c.flags =
      static_cast<uint16_t>(kFlagPairLeg | kFlagProtective | kFlagReduceOnly | (request.owner == 0 ? kFlagNoOwner : 0));
  c.leg = 1;
  c.leg_count = 2;
  // limit_price already holds the stop leg's limit, so the target's price travels in its own place
  // and is read back with target_price().
  c.set_target_price(request.target_price);
  owner_link_insert(route.owner_links, stop_id, request.owner);
  owner_link_insert(route.owner_links, target_id, request.owner);
  if (auto r = route_send_command(route, c, request.owner != 0 ? kJournalOwned : kJournalManual); !r)
    return std::unexpected(r.error());
  append_new(oms, stop_id, request.owner, request.stop_limit_price, request.stop_price, request.qty,
             request.instrument_id, OrderType::StopLimit, request.side);
  append_new(oms, target_id, request.owner, request.target_price, 0, request.qty, request.instrument_id,
             OrderType::Limit, request.side);
  return std::pair{stop_id, target_id};
}

std::expected<void, OmsReject> route_cancel_order(LiveRoute& route, uint64_t id, int64_t now_ns, uint16_t reason) {
  const RouteOrder* o = route_order_find(route, id);
  if (o == nullptr || route_state_is_final(o->state))
    return std::unexpected(OmsReject{RejectReason::UnknownOrder, 0, static_cast<int64_t>(id)});
  const RouteOrder head = *o;  // the table may grow below
  // The reason's lowest bit picks the journal mode: odd is written as manual, even as system.
  if (auto r = route_send_command(route, cancel_command(route, head, now_ns, reason),
                                  reason % 2 == 1 ? kJournalManual : kJournalSystem);
      !r)
    return r;
  // With nothing filled there is no position for the legs to protect. If 2 of 5 have filled, the
  // legs stay. Legs of a linked pair carry leg 1 or 2, so cancelling one of them does not enter
  // this branch.
  if (head.filled == 0 && head.list_id != 0 && head.leg == 0) {
    for (size_t i = 0; i < route.route_orders.size(); ++i) {
      const RouteOrder leg = route.route_orders[i];
      if (leg.list_id == head.list_id && leg.leg != 0 && !route_state_is_final(leg.state))
        (void)route_send_command(route, cancel_command(route, leg, now_ns, kCancelBySystem), kJournalSystem);
    }
  }
  return {};
}

void route_cancel_all(LiveRoute& route, uint32_t filter_kind, uint32_t instrument_id, int64_t now_ns,
                      bool include_found) {
  // Ids are gathered first and cancelled afterwards, because route_cancel_order changes row states
  // and may cancel further rows while the table would still be being walked.
  std::vector<uint64_t> taken;
  std::unordered_set<uint64_t> lists;
  for (const RouteOrder& o : route.route_orders) {
    if (route_state_is_final(o.state) || o.state == RouteOrderState::CancelPending) continue;
    if (filter_kind == 1 && o.instrument_id != instrument_id) continue;
    if (!include_found && (o.book_flags & kBookFoundAtBroker) != 0) continue;
    // The insert runs for each listed order that gets this far, but only pair legs are skipped on
    // a repeat. Legs 10 and 11 of list 77: 10 inserts 77 and is taken, 11 finds it there and is
    // left out. Bracket legs lack the pair flag and are taken one by one.
    if (o.list_id != 0 && !lists.insert(o.list_id).second && (o.flags & kFlagPairLeg) != 0) continue;
    taken.push_back(o.client_order_id);
  }
  // A refusal for one id is dropped so that the remaining orders are still cancelled.
  for (const uint64_t id : taken) (void)route_cancel_order(route, id, now_ns, kCancelByUser);
}

}  // namespace qx::oms::live
