/*
 * Turns order messages for a live account into route commands and answers each with an acceptance
 * or a reject. live_apply_message runs the gate first; what passes goes to live_apply_action,
 * which picks one helper by message type. An acceptance means the route took the command, not that
 * the broker has acted on it. Replacing protection and dropping a pair leg need several steps, so
 * those helpers send only the cancel and leave a ProtectionJob for the poll to finish. Whether
 * refused or carried out, a message ends with positions refreshed and the day's result published.
 */
#include "oms/live/actions.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "oms/live/gate.hpp"
#include "oms/live/orders.hpp"
#include "oms/live/poll.hpp"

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

// Messages that name no single order, such as a close-out, pass 0 as the order id.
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

// The lowest int64 has no positive counterpart and negating it would overflow, so it becomes the
// highest value.
int64_t abs_saturating(int64_t v) {
  return v == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : (v < 0 ? -v : v);
}

OmsReply replace(LiveRoute& route, const MsgReplace& m, int64_t now_ns) {
  const RouteOrder* found = route_order_find(route, m.id);
  // A finished order is answered like one that was never there.
  if (found == nullptr || route_state_is_final(found->state))
    return rejected(RejectReason::UnknownOrder, 0, static_cast<int64_t>(m.id));
  const RouteOrder& o = *found;
  RouteCommand c;
  c.key = take_venue_key(route);
  // The command carries two keys: a fresh one for itself and, here, the key of the order it
  // replaces.
  c.key2 = o.key;
  c.time_ns = now_ns;
  // The client order id stays the same through a replace, which is why the reply can name m.id
  // again.
  c.client_order_id = o.client_order_id;
  // Fields absent from the message keep the order's present value: for 10 at limit 500, a message
  // with only a quantity of 6 sends 6 at 500.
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
  // The position is read and both rejects are decided before any cancel goes out, so a reverse
  // refused for a missing or flat position leaves the instrument's orders alone.
  const auto pos = position_of(oms, m.instrument_id);
  if (!pos) return rejected(RejectReason::UnknownInstrument, 0, m.instrument_id);
  if (*pos == 0) return rejected(RejectReason::NoPosition, 0, 0);
  route_cancel_all(route, 1, m.instrument_id, now_ns, false);
  const int64_t a = abs_saturating(*pos);
  // Twice the position closes it and opens the same size the other way: long 30 sells 60 and ends
  // short 30. Above half the int64 range doubling would overflow, so the quantity is capped at the
  // highest value.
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
  // Never more than the position itself: short 50 with a request for 80 buys 50, so a partial
  // close cannot turn the position round.
  const int64_t q = std::min(abs_saturating(*pos), m.qty);
  const Side side = *pos > 0 ? Side::Sell : Side::Buy;
  // The id combines the route's byte with a sequence number taken from the state, so each call
  // uses one up.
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
  // The quantity was capped against the position known now; the reduce-only flag also covers a
  // position that shrinks before the order executes.
  c.flags = kFlagNoOwner | kFlagReduceOnly;
  if (auto r = route_send_command(route, c, kJournalManual); !r) return r.error();
  // Reached only once the route has taken the command, so a refused close is not appended as a new
  // order.
  append_new(oms, id, 0, 0, 0, q, m.instrument_id, OrderType::Market, c.side);
  return accepted(id, now_ns);
}

// A new linked stop and target: the reply names the stop first, the target as its leg.
OmsReply protect(OmsState& oms, LiveRoute& route, const oms::PairRequest& p, int64_t now_ns) {
  // In this namespace the plain name PairRequest means the live type, which has its own field
  // types for owner and side; the message carries oms::PairRequest, hence the copy field by field.
  const PairRequest pair{.qty = p.qty,
                         .stop_price = p.stop_price,
                         .stop_limit_price = p.stop_limit_price,
                         .target_price = p.target_price,
                         .owner = static_cast<int64_t>(p.owner),
                         .instrument_id = p.instrument_id,
                         .side = static_cast<uint8_t>(p.side)};
  const auto ids = route_submit_pair(oms, route, pair, now_ns);
  if (!ids) return ids.error();
  OmsAccepted a;
  a.order_id = ids->first;
  a.leg_ids[0] = ids->second;
  a.time = now_ns;
  return a;
}

// Keeps what is still unfilled, not the original size: an order for 10 with 4 filled is recorded
// as 6. An overfilled order gives 0, not a negative quantity.
OldOrder old_order_of(const RouteOrder& o) {
  return OldOrder{
      std::max<int64_t>(o.qty - o.filled, 0), o.limit_price, o.stop_price, o.side, o.order_type, o.time_in_force, 0};
}

OmsReply job_accepted(uint64_t id, int64_t now_ns) {
  OmsAccepted a;
  a.order_id = id;
  a.time = now_ns;
  return a;
}

// Replaces the protection of a position: the old order (and its pair) goes
// first; the poll places the new pair once the cancel is confirmed and puts
// the old protection back if the new one is refused.
OmsReply protect_replace(LiveRoute& route, const oms::PairRequest& p, int64_t now_ns) {
  const RouteOrder* found = route_order_find(route, p.replace_id);
  if (found == nullptr) return OmsReject{RejectReason::UnknownOrder, 0, static_cast<int64_t>(p.replace_id)};
  const RouteOrder old = *found;
  ProtectionJob job;
  job.old_ids = {p.replace_id};
  job.old_orders = {old_order_of(old)};
  // Counts the named order itself, so a pair whose other leg still lives ends at 2.
  size_t group = 1;
  bool all_legs = (old.flags & kFlagPairLeg) != 0;
  // A list id of 0 means no group; without this test every unlisted order would look like a
  // partner.
  if (old.list_id != 0 && (old.flags & kFlagPairLeg)) {
    for (const RouteOrder& o : route.route_orders) {
      if (o.list_id != old.list_id || o.client_order_id == old.client_order_id || route_state_is_final(o.state))
        continue;
      job.other_leg_ids.push_back(o.client_order_id);
      job.old_orders.push_back(old_order_of(o));
      all_legs = all_legs && (o.flags & kFlagPairLeg) != 0;
      group += 1;
    }
  }
  // A pair only if exactly two unfinished orders were found and both carry the pair flag. A group
  // of 1 or 3, or one with a differently flagged member, is recorded as not a pair.
  job.old_was_pair = group == 2 && all_legs;
  // The whole request is stored in the job, because the message is gone by the time the poll
  // places the new pair.
  job.new_protection = PairRequest{.qty = p.qty,
                                   .stop_price = p.stop_price,
                                   .stop_limit_price = p.stop_limit_price,
                                   .target_price = p.target_price,
                                   .owner = static_cast<int64_t>(p.owner),
                                   .instrument_id = p.instrument_id,
                                   .side = static_cast<uint8_t>(p.side)};
  job.owner = static_cast<int64_t>(p.owner);
  job.instrument_id = p.instrument_id;
  job.account = route.account;
  // The cancel goes before the job is queued: if it is refused, no job id is used and the poll has
  // nothing to act on, so the old protection stays as it is.
  if (auto r = route_cancel_order(route, p.replace_id, now_ns, kCancelByUser); !r) return r.error();
  job.job_id = ++route.next_job_id;
  job.started_ns = job.last_action_ns = now_ns;
  route.protection_jobs.push_back(std::move(job));
  // The reply names the old order, as the new pair has no ids yet.
  return job_accepted(p.replace_id, now_ns);
}

// Drops one leg of a linked pair: cancelling it takes the pair away at the
// broker, so the poll places the partner again on its own.
OmsReply cancel_leg(LiveRoute& route, uint64_t id, int64_t now_ns) {
  const RouteOrder* found = route_order_find(route, id);
  if (found == nullptr) return OmsReject{RejectReason::UnknownOrder, 0, static_cast<int64_t>(id)};
  // Leg and partner are copied, since cancelling takes the route by mutable reference and both are
  // still needed afterwards to fill the job.
  const RouteOrder leg = *found;
  const RouteOrder* partner = nullptr;
  for (const RouteOrder& o : route.route_orders)
    if (o.list_id == leg.list_id && o.client_order_id != id && (o.flags & kFlagPairLeg) &&
        !route_state_is_final(o.state)) {
      partner = &o;
      break;
    }
  // Without an unfinished partner this is not a live pair, and the message is refused without
  // cancelling anything.
  if (partner == nullptr) return OmsReject{RejectReason::UnknownOrder, 0, static_cast<int64_t>(id)};
  const RouteOrder other = *partner;
  if (auto r = route_cancel_order(route, id, now_ns, kCancelByUser); !r) return r.error();
  ProtectionJob job;
  job.old_ids = {id};
  job.other_leg_ids = {other.client_order_id};
  // The partner comes back as a single protection for its unfilled rest: a target for 10 with 3
  // filled is placed again for 7.
  job.new_protection =
      protection_from_single(SingleProtection{std::max<int64_t>(other.qty - other.filled, 0), other.limit_price,
                                              other.stop_price, other.side, other.order_type, other.time_in_force});
  job.instrument_id = leg.instrument_id;
  job.account = route.account;
  // The user asked for this leg to go, so it must not return; unlike in protect_replace,
  // old_orders also stays empty.
  job.no_restore = 1;
  job.job_id = ++route.next_job_id;
  job.started_ns = job.last_action_ns = now_ns;
  route.protection_jobs.push_back(std::move(job));
  return job_accepted(id, now_ns);
}

// Fills the fields that come straight from the request. List id, kind, flags and leg count are
// left for the caller, and each call takes a venue key, so call it once per order.
RouteCommand order_command(LiveRoute& route, uint64_t id, int64_t now_ns, const OrderRequest& r) {
  RouteCommand c;
  c.key = take_venue_key(route);
  c.time_ns = now_ns;
  c.client_order_id = id;
  c.limit_price = r.limit_price;
  c.stop_price = r.stop_price;
  c.qty = r.qty;
  c.owner = static_cast<int64_t>(r.owner);
  c.instrument_id = r.instrument_id;
  c.account = route.account;
  c.route_tag = route.route_tag;
  c.side = static_cast<uint8_t>(r.side);
  c.order_type = static_cast<uint8_t>(r.order_type);
  c.time_in_force = static_cast<uint8_t>(r.time_in_force);
  return c;
}

// Checks a live bracket's shape: one target at most, no trailing stop.
std::optional<OmsReject> live_bracket_shape(uint64_t trail_mode, uint8_t target_count) {
  // Two or more targets are refused with the count in the reject: for 2 targets it carries 1 and
  // 2.
  if (target_count >= 2) return OmsReject{RejectReason::InvalidQty, 1, target_count};
  if (trail_mode != 0) return OmsReject{RejectReason::InvalidPrice, 0, 0};
  return std::nullopt;
}

}  // namespace

OmsReply live_place_bracket(OmsState& oms, LiveRoute& route, const OrderRequest& request, std::optional<int64_t> stop,
                            std::optional<int64_t> target, int64_t now_ns) {
  // Leg prices are checked before any order id, venue key or pair number is taken, so this reject
  // leaves no trace. A price of 0 is refused too; a leg that is not wanted must be absent.
  for (const auto& leg : {stop, target})
    if (leg && *leg < 1) return rejected(RejectReason::InvalidPrice, 0, *leg);
  const bool has_legs = stop || target;
  const auto owner = static_cast<int64_t>(request.owner);
  std::vector<std::pair<RouteCommand, uint8_t>> commands;
  RouteCommand entry = order_command(route, make_order_id(route.route_byte, take_order_seq(oms, 1)), now_ns, request);
  // Entry and legs share this id. With prefix 3 and pair number 5 it is (3 << 20) ^ 5 = 3145733;
  // an entry without legs gets 0, which marks it as ungrouped.
  entry.list_id = has_legs ? (route.venue_key_prefix << 20) ^ route.next_pair_seq : 0;
  ++route.next_pair_seq;
  entry.kind = has_legs ? RouteCommandKind::EntryWithLegs : RouteCommandKind::New;
  entry.flags =
      static_cast<uint16_t>((request.reduce_only != 0 ? kFlagReduceOnly : 0) | (owner == 0 ? kFlagNoOwner : 0));
  entry.leg_count = static_cast<uint8_t>((stop ? 1 : 0) + (target ? 1 : 0));
  owner_link_insert(route.owner_links, entry.client_order_id, owner);
  commands.emplace_back(entry, owner != 0 ? kJournalOwned : kJournalManual);
  uint64_t leg_ids[2] = {};
  for (int i = 0; i < 2; ++i) {
    const auto& price = i == 0 ? stop : target;
    if (!price) continue;
    // A leg starts as a copy of the entry, which gives it the same list id, quantity, account,
    // instrument and owner. Whatever must differ has to be overwritten below, or the entry's value
    // goes out with the leg.
    RouteCommand leg = entry;
    leg.key = take_venue_key(route);
    leg.client_order_id = leg_ids[i] = make_order_id(route.route_byte, take_order_seq(oms, 1));
    leg.kind = RouteCommandKind::AttachedLeg;
    leg.side = static_cast<uint8_t>(request.side == Side::Buy ? Side::Sell : Side::Buy);
    leg.order_type = static_cast<uint8_t>(i == 0 ? OrderType::Stop : OrderType::Limit);
    leg.time_in_force = static_cast<uint8_t>(TimeInForce::Gtc);
    leg.flags = kFlagAttachedLeg | kFlagProtective;
    // The number tells the kind of leg, not its position: the stop is 1 and the target 2, even
    // when there is no stop.
    leg.leg = static_cast<uint8_t>(i + 1);
    leg.leg_count = 0;
    // The price that does not apply is cleared, because the copy may hold the entry's own stop or
    // limit price.
    leg.stop_price = i == 0 ? *price : 0;
    leg.limit_price = i == 0 ? 0 : *price;
    owner_link_insert(route.owner_links, leg.client_order_id, owner);
    commands.emplace_back(leg, kJournalSystem);
  }
  // All commands are built before the first is sent, and the entry goes ahead of its legs.
  for (size_t i = 0; i < commands.size(); ++i) {
    if (auto r = route_send_command(route, commands[i].first, commands[i].second); !r) {
      // If a leg is refused, the entry is already out and would work without its full protection,
      // so it is cancelled. The result of that cancel is dropped so that the caller gets the leg's
      // reject.
      if (i > 0) (void)route_cancel_order(route, entry.client_order_id, now_ns, kCancelBySystem);
      return r.error();
    }
  }
  // Only the entry is appended here; the legs are known to the caller through the reply's leg ids.
  append_new(oms, entry.client_order_id, owner, request.limit_price, request.stop_price, request.qty,
             request.instrument_id, request.order_type, entry.side);
  OmsAccepted a;
  // Fixed places: stop in 0, target in 1, with 0 for an absent leg. This differs from a protect
  // reply, where the stop is the order id and the target is leg 0.
  a.leg_ids[0] = leg_ids[0];
  a.leg_ids[1] = leg_ids[1];
  a.order_id = entry.client_order_id;
  a.time = now_ns;
  return a;
}

OmsReply live_place_offset_bracket(OmsState& oms, LiveRoute& route, const OrderRequest& request,
                                   const BracketSpec& spec, int64_t now_ns, const BookView& book) {
  if (auto bad = live_bracket_shape(spec.trail_mode, spec.target_count)) return *bad;
  const auto ref = oms_reference_price(oms, request, book);
  if (!ref) return rejected(RejectReason::NoMarket, 0, 0);
  const int64_t s = side_sign(request.side);
  std::optional<int64_t> stop, target;
  // The stop lies on the losing side of the reference and the target on the winning side. At a
  // reference of 100 with offsets 5 and 10, a buy gets 95 and 110, a sell 105 and 90. A stop
  // offset below 1 means no stop.
  if (spec.stop_offset >= 1) stop = *ref - s * spec.stop_offset;
  if (spec.target_count == 1) target = *ref + s * spec.targets[0].offset;
  return live_place_bracket(oms, route, request, stop, target, now_ns);
}

OmsReply live_place_exit_bracket(OmsState& oms, LiveRoute& route, const OrderRequest& request, const ExitSpec& spec,
                                 int64_t now_ns, const BookView& book) {
  if (auto bad = live_bracket_shape(spec.trail_mode, spec.target_count)) return *bad;
  // A missing reference is not refused yet: only an offset leg needs one, so a bracket with
  // absolute prices alone can be placed without a market.
  const auto ref = oms_reference_price(oms, request, book);
  const int64_t s = side_sign(request.side);
  // A leg's price: none, absolute, or an offset away from the reference in
  // `direction` (an offset of 0 is no leg).
  auto leg = [&](const PriceSpec& p, int64_t direction) -> std::expected<std::optional<int64_t>, OmsReject> {
    // The result has two layers: an error refuses the whole bracket, while an empty value merely
    // means this leg is not wanted.
    if (p.tag == PriceTag::Absolute) return p.value;
    if (p.tag != PriceTag::Offset || p.value == 0) return std::nullopt;
    if (!ref) return std::unexpected(OmsReject{RejectReason::NoMarket, 0, 0});
    return *ref + direction * s * p.value;
  };
  const auto stop = leg(spec.stop, -1);
  if (!stop) return stop.error();
  std::optional<int64_t> target;
  if (spec.target_count == 1) {
    const auto t = leg(spec.targets[0].price, 1);
    if (!t) return t.error();
    // May be empty even with a target count of 1, when the target has no price or an offset of 0;
    // the bracket then goes out without a target.
    target = *t;
  }
  return live_place_bracket(oms, route, request, *stop, target, now_ns);
}

std::optional<OmsReply> live_apply_message(OmsState& oms, LiveRoute& route, const OmsMessage& message, int64_t now_ns,
                                           const BookView& book, std::optional<int64_t> last_price) {
  // A refused message still refreshes positions and publishes the day's result, so the account's
  // figures are brought up to date even when nothing is sent.
  if (auto refusal = live_route_gate(oms, route, message, now_ns, last_price)) {
    live_route_refresh_positions(oms, now_ns);
    oms_publish_day_pnl(oms, now_ns);
    return OmsReply{*refusal};
  }
  return live_apply_action(oms, route, message, now_ns, book);
}

OmsReply live_apply_action(OmsState& oms, LiveRoute& route, const OmsMessage& message, int64_t now_ns,
                           const BookView& book) {
  OmsReply reply;
  if (const auto* m = std::get_if<MsgNew>(&message)) {
    const auto id = route_submit_single(oms, route, m->request, now_ns);
    reply = id ? accepted(*id, now_ns) : OmsReply{id.error()};
  } else if (const auto* m = std::get_if<MsgNewBracket>(&message)) {
    reply = live_place_offset_bracket(oms, route, m->entry, m->spec, now_ns, book);
  } else if (const auto* m = std::get_if<MsgNewWithExits>(&message)) {
    // Exits that can be written as offsets take the offset path; the others go leg by leg through
    // live_place_exit_bracket.
    const auto offsets = exit_spec_to_offsets(m->exits);
    reply = offsets ? live_place_offset_bracket(oms, route, m->entry, *offsets, now_ns, book)
                    : live_place_exit_bracket(oms, route, m->entry, m->exits, now_ns, book);
  } else if (const auto* m = std::get_if<MsgProtect>(&message)) {
    // A replace id of 0 means new protection; any other value names the order whose protection is
    // swapped.
    reply = m->pair.replace_id != 0 ? protect_replace(route, m->pair, now_ns) : protect(oms, route, m->pair, now_ns);
  } else if (const auto* m = std::get_if<MsgCancelLeg>(&message)) {
    reply = cancel_leg(route, m->id, now_ns);
  } else if (const auto* m = std::get_if<MsgCancel>(&message)) {
    reply = from(route_cancel_order(route, m->id, now_ns, kCancelByUser), m->id, now_ns);
  } else if (const auto* m = std::get_if<MsgCancelAll>(&message)) {
    // The cancel of many orders reports no result here, so the reply is an acceptance with order
    // id 0.
    route_cancel_all(route, m->has_instrument != 0 ? 1 : 0, m->instrument_id, now_ns, false);
    reply = accepted(0, now_ns);
  } else if (const auto* m = std::get_if<MsgReplace>(&message)) {
    reply = replace(route, *m, now_ns);
  } else if (const auto* m = std::get_if<MsgFlatten>(&message)) {
    reply = flatten(route, *m, now_ns);
  } else if (const auto* m = std::get_if<MsgReverse>(&message)) {
    reply = reverse(oms, route, *m, now_ns);
  } else {
    // The last branch assumes the one type left. A message type added to the variant needs its own
    // branch above, or std::get throws here.
    reply = close_part(oms, route, std::get<MsgClosePart>(message), now_ns);
  }
  // What was just sent (or taken back) counts at once in the working quantities
  // the next message's checks read, not only after the next poll.
  live_route_refresh_positions(oms, now_ns);
  // Publishing comes after the refresh so that it works from the updated state.
  oms_publish_day_pnl(oms, now_ns);
  return reply;
}

}  // namespace qx::oms::live
