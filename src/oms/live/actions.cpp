#include "oms/live/actions.hpp"

#include <algorithm>
#include <limits>

#include "oms/live/gate.hpp"
#include "oms/live/orders.hpp"

namespace qx::oms::live {
namespace {

OmsReply accepted(uint64_t order_id, int64_t now_ns) {
  OmsAccepted a;
  a.order_id = order_id;
  a.time = now_ns;
  return a;
}

OmsReply rejected(RejectReason reason, int64_t a, int64_t b) {
  return OmsReject{reason, a, b};
}

OmsReply from(const std::expected<void, OmsReject>& r, uint64_t order_id, int64_t now_ns) {
  if (!r) return r.error();
  return accepted(order_id, now_ns);
}

// The state's position of an instrument; none when it is not registered.
std::optional<int64_t> position_of(const OmsState& oms, uint32_t instrument_id) {
  const auto slot = oms_instrument_slot(oms, instrument_id);
  if (!slot) return std::nullopt;
  return oms.instruments[*slot].position;
}

int64_t abs_saturating(int64_t v) {
  return v == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : (v < 0 ? -v : v);
}

OmsReply replace(LiveRoute& route, const MsgReplace& m, int64_t now_ns) {
  const auto it = route.order_slots.find(m.id);
  if (it == route.order_slots.end() || route_state_is_final(route.route_orders[it->second].state))
    return rejected(RejectReason::UnknownOrder, 0, static_cast<int64_t>(m.id));
  const RouteOrder& o = route.route_orders[it->second];
  RouteCommand c;
  c.key = take_venue_key(route);
  c.key2 = o.key;
  c.time_ns = now_ns;
  c.client_order_id = o.client_order_id;
  c.limit_price = m.limit_price.value_or(o.limit_price);
  c.stop_price = m.stop_price.value_or(o.stop_price);
  c.qty = m.qty.value_or(o.qty);
  c.instrument_id = o.instrument_id;
  c.account = o.account;
  c.route_tag = route.route_tag;
  c.kind = RouteCommandKind::Replace;
  c.flags = kFlagNoOwner;
  return from(route_send_command(route, c, kJournalManual), m.id, now_ns);
}

OmsReply flatten(LiveRoute& route, const MsgFlatten& m, int64_t now_ns) {
  // One close-out: the broker side closes the position with its own market
  // order, so no price is needed here and no order id is taken.
  RouteCommand c;
  c.time_ns = now_ns;
  c.instrument_id = m.instrument_id;
  c.account = route.account;
  c.route_tag = route.route_tag;
  c.kind = RouteCommandKind::CloseOut;
  c.flags = kFlagNoOwner | kFlagCovered;
  return from(route_send_command(route, c, kJournalManual), 0, now_ns);
}

OmsReply reverse(OmsState& oms, LiveRoute& route, const MsgReverse& m, int64_t now_ns) {
  const auto pos = position_of(oms, m.instrument_id);
  if (!pos) return rejected(RejectReason::UnknownInstrument, 0, m.instrument_id);
  if (*pos == 0) return rejected(RejectReason::NoPosition, 0, 0);
  route_cancel_all(route, 1, m.instrument_id, now_ns, false);
  const int64_t a = abs_saturating(*pos);
  OrderRequest r{.qty = a > std::numeric_limits<int64_t>::max() / 2 ? std::numeric_limits<int64_t>::max() : 2 * a,
                 .instrument_id = m.instrument_id,
                 .order_type = OrderType::Market,
                 .time_in_force = TimeInForce::Ioc,
                 .side = *pos > 0 ? Side::Sell : Side::Buy};
  const auto id = route_submit_single(oms, route, r, now_ns);
  if (!id) return id.error();
  return accepted(*id, now_ns);
}

OmsReply close_part(OmsState& oms, LiveRoute& route, const MsgClosePart& m, int64_t now_ns) {
  const auto pos = position_of(oms, m.instrument_id);
  if (!pos) return rejected(RejectReason::UnknownInstrument, 0, m.instrument_id);
  if (*pos == 0) return rejected(RejectReason::NoPosition, 0, 0);
  if (m.qty < 1) return rejected(RejectReason::InvalidQty, 0, m.qty);
  const int64_t q = std::min(abs_saturating(*pos), m.qty);
  const Side side = *pos > 0 ? Side::Sell : Side::Buy;
  const uint64_t id = make_order_id(route.route_byte, take_order_seq(oms, 1));
  owner_link_insert(route.owner_links, id, 0);
  RouteCommand c;
  c.key = take_venue_key(route);
  c.time_ns = now_ns;
  c.client_order_id = id;
  c.qty = q;
  c.instrument_id = m.instrument_id;
  c.account = route.account;
  c.route_tag = route.route_tag;
  c.kind = RouteCommandKind::New;
  c.side = static_cast<uint8_t>(side);
  c.order_type = static_cast<uint8_t>(OrderType::Market);
  c.time_in_force = static_cast<uint8_t>(TimeInForce::Ioc);
  c.flags = kFlagNoOwner | kFlagReduceOnly;
  if (auto r = route_send_command(route, c, kJournalManual); !r) return r.error();
  append_new(oms, id, 0, 0, 0, q, m.instrument_id, OrderType::Market, c.side);
  return accepted(id, now_ns);
}

}  // namespace

std::optional<OmsReply> live_apply_message(OmsState& oms, LiveRoute& route, const OmsMessage& message, int64_t now_ns,
                                           std::optional<int64_t> last_price) {
  if (std::holds_alternative<MsgNewBracket>(message) || std::holds_alternative<MsgNewWithExits>(message) ||
      std::holds_alternative<MsgProtect>(message) || std::holds_alternative<MsgCancelLeg>(message))
    return std::nullopt;
  OmsReply reply;
  if (auto refusal = live_route_gate(oms, route, message, now_ns, last_price)) {
    reply = *refusal;
  } else if (const auto* m = std::get_if<MsgNew>(&message)) {
    const auto id = route_submit_single(oms, route, m->request, now_ns);
    reply = id ? accepted(*id, now_ns) : OmsReply{id.error()};
  } else if (const auto* m = std::get_if<MsgCancel>(&message)) {
    reply = from(route_cancel_order(route, m->id, now_ns, kCancelByUser), m->id, now_ns);
  } else if (const auto* m = std::get_if<MsgCancelAll>(&message)) {
    route_cancel_all(route, m->has_instrument != 0 ? 1 : 0, m->instrument_id, now_ns, false);
    reply = accepted(0, now_ns);
  } else if (const auto* m = std::get_if<MsgReplace>(&message)) {
    reply = replace(route, *m, now_ns);
  } else if (const auto* m = std::get_if<MsgFlatten>(&message)) {
    reply = flatten(route, *m, now_ns);
  } else if (const auto* m = std::get_if<MsgReverse>(&message)) {
    reply = reverse(oms, route, *m, now_ns);
  } else {
    reply = close_part(oms, route, std::get<MsgClosePart>(message), now_ns);
  }
  oms_publish_day_pnl(oms, now_ns);
  return reply;
}

}  // namespace qx::oms::live
