/*
 * Checks one order message against the account's state and limits, then carries it out on the
 * paper book or hands it to the live route. oms_apply_message fixes the time, lockout and price in
 * a Ctx, and check_message does the look-ups and limit checks. A message that passes goes through
 * the live gate to the route, or straight to paper_action when there is no route. The actions rely
 * on that order: they use instrument slots without testing them again. With a route set, orders
 * are looked up in the route's table and not in the paper list. A refusal is an OmsReject with two
 * numbers that explain it.
 */
#include "oms/messages.hpp"

#include <algorithm>
#include <cstring>

#include "oms/live/actions.hpp"
#include "oms/live/gate.hpp"
#include "oms/live/poll.hpp"
#include "oms/precheck.hpp"

namespace qx::oms {

namespace {

// Negating INT64_MIN would overflow, so it gives INT64_MAX, one less than its true size.
int64_t abs_sat(int64_t v) {
  return v == INT64_MIN ? INT64_MAX : (v < 0 ? -v : v);
}

// What a and b hold depends on the reason: MaxOrderQty carries the limit and then the quantity
// asked for, UnknownOrder carries 0 and then the id.
OmsReject rej(RejectReason r, int64_t a = 0, int64_t b = 0) {
  return OmsReject{r, a, b};
}

// Filled once per message, so that its checks share one time, one lockout state and one price. It
// holds references: the state and the book have to outlive it.
struct Ctx {
  OmsState& s;
  int64_t now;
  const BookView& book;
  std::optional<int64_t> last_price;
  bool locked;
  int64_t lockout_until;
};

// A loss is negative. Callers refuse at or below minus the limit, so with a limit of 500 a result
// of -500 is already refused.
int64_t day_result(const Ctx& c) {
  return day_pnl_sum(*c.s.shared, oms_day_boundary(c.s, c.now));
}

// Closing a long sells into the bids and closing a short buys from the asks, so only that side
// needs a price. One level is enough; its size is not compared with the position. Callers refuse a
// zero position beforehand.
std::optional<OmsReject> touch(const Ctx& c, uint32_t inst) {
  const int64_t pos = c.s.instruments[inst].position;
  if (!c.book.best(pos < 0 ? kAsk : kBid)) return rej(RejectReason::NoMarket);
  return std::nullopt;
}

// At most one of b and e is set, in step with the mode: neither for None, b for Offsets, e for
// Exits.
std::optional<OmsReject> new_check(const Ctx& c, uint32_t inst, const OrderRequest& r, BracketMode mode,
                                   const BracketSpec* b, const ExitSpec* e) {
  PreTradeInput in;
  in.request = &r;
  in.mode = mode;
  in.bracket = b;
  in.exits = e;
  in.locked = c.locked;
  in.now = c.now;
  in.reference = c.last_price;
  return oms_pre_trade_check(c.s, inst, in, c.book);
}

// The order a change names, in the terms the change rules use: a paper order
// or a live route's order alike.
struct ChangeTarget {
  uint32_t inst = 0;
  int64_t qty = 0, filled = 0, limit_price = 0, stop_price = 0;
  int64_t own_part = 0;  // what the order adds to its side's working quantity
  // A leg may not change its quantity and counts as reducing in the limit checks. Paper decides
  // whether an overflowing exposure is refused outright.
  bool leg = false, reduce_only = false, paper = true;
  Side side = Side::Buy;
  OrderType type = OrderType::Limit;
};

// Quantity is checked first, then exposure, then the new prices, and the first failure is
// returned. Lockout and the loss limit apply only when the change grows the order or makes a price
// bolder, so an order can still be cut or moved away from the market while the account is locked.
// A reduce-only order skips the exposure part but not the price checks.
std::optional<OmsReject> change_check(const Ctx& c, const ChangeTarget& o, const MsgReplace& m) {
  const OmsInstrument& in = c.s.instruments[o.inst];
  const OmsLimits& l = c.s.limits;
  const int64_t step = in.qty_step();
  bool grows = false;
  int64_t qty = o.qty;
  if (m.qty) {
    if (*m.qty != o.qty && o.leg) return rej(RejectReason::InvalidQty, o.qty, *m.qty);
    if (*m.qty < 1 || *m.qty % step != 0) return rej(RejectReason::InvalidQty, step, *m.qty);
    // The new quantity is the order's total, not its remainder: with 30 filled, a change to 30
    // would leave nothing to work and is refused.
    if (o.filled >= *m.qty) return rej(RejectReason::InvalidQty, o.filled, *m.qty);
    grows = *m.qty > o.qty;
    const int64_t max_order = l.order_limit(in.instrument.qty_exp);
    // Only growth is held to the order limit, so an order that already exceeds it can still be
    // made smaller.
    if (grows && max_order > 0 && *m.qty > max_order) return rej(RejectReason::MaxOrderQty, max_order, *m.qty);
    qty = *m.qty;
  }
  const bool buy = o.side == Side::Buy;
  // Bolder means the order can trade sooner: a buy limit raised from 100 to 101, or a buy stop
  // lowered from 110 to 105. Sells are the mirror image.
  bool bolder = false;
  if (m.limit_price && type_has_limit(o.type)) bolder = buy ? *m.limit_price > o.limit_price : *m.limit_price < o.limit_price;
  if (!bolder && m.stop_price && type_has_stop(o.type))
    bolder = buy ? *m.stop_price < o.stop_price : *m.stop_price > o.stop_price;
  const bool risk_up = bolder || grows;
  if (!o.reduce_only) {
    // The order's old share is taken out before its new remainder goes in, or it would count
    // twice. Say buys of 50 are working, 20 of them this order's with 5 filled. A change to 40
    // gives 30 + 35 = 65, and with a position of 10 the projection is 75.
    const int64_t other = sat_sub(in.working_qty[buy ? 0 : 1], o.own_part);
    int64_t exposure, signed_exposure, projected;
    const bool overflow = __builtin_add_overflow(other, qty - o.filled, &exposure) ||
                          __builtin_mul_overflow(exposure, side_sign(o.side), &signed_exposure) ||
                          __builtin_add_overflow(in.position, signed_exposure, &projected);
    // Only a growing paper order is refused for overflow. A live one goes on with the saturated
    // exposure below.
    if (o.paper && grows && overflow)
      return rej(RejectReason::InvalidQty, other > 0 ? INT64_MAX - other : INT64_MAX, qty);
    // The chain above stops at the first overflow, so signed_exposure may not have been written.
    // The extreme value of the order's side is used in its place.
    const int64_t se = overflow ? (buy ? INT64_MAX : INT64_MIN) : signed_exposure;
    const int64_t p = in.position;
    // Reducing means that all working quantity of this side together cannot carry the position
    // past flat. With a position of 100, sells of 80 reduce it, while sells of 120 would open a
    // short of 20 and do not count.
    const bool reducing = o.leg || (se != 0 && p != 0 && (se > 0) != (p > 0) && abs_sat(p) >= abs_sat(se));
    if (!reducing && c.locked && risk_up) return rej(RejectReason::LockedOut, c.lockout_until, c.now);
    const bool opposite_no_larger = se != 0 && p != 0 && (se > 0) != (p > 0) && abs_sat(se) <= abs_sat(p);
    const int64_t max_position = l.position_limit(in.instrument.qty_exp);
    if (max_position > 0 && grows && !opposite_no_larger) {
      // A position of 40 with buys of 70 could become 110, which a limit of 100 refuses.
      const int64_t pp = abs_sat(sat_add(p, se));
      if (pp > max_position) return rej(RejectReason::MaxPosition, max_position, pp);
    }
    if (l.max_daily_loss > 0 && risk_up && !reducing) {
      const int64_t d = day_result(c);
      // The day result has to stay the second number: oms_apply_message passes it on to
      // shared_lock_out_if_due.
      if (d <= -l.max_daily_loss) return rej(RejectReason::MaxDailyLoss, l.max_daily_loss, d);
    }
  }
  if (m.limit_price) {
    // A price the order type has no use for is refused, not ignored.
    if (!type_has_limit(o.type)) return rej(RejectReason::InvalidPrice, 0, *m.limit_price);
    if (auto r = price_collar_check(c.s, o.inst, *m.limit_price, c.last_price)) return r;
  }
  if (m.stop_price) {
    if (!type_has_stop(o.type)) return rej(RejectReason::InvalidPrice, 0, *m.stop_price);
    if (auto r = price_collar_check(c.s, o.inst, *m.stop_price, c.last_price)) return r;
  }
  return std::nullopt;
}

std::optional<OmsReject> replace_check(const Ctx& c, const MsgReplace& m) {
  const auto slot = oms_find_order(c.s, m.id);
  if (!slot) return rej(RejectReason::UnknownOrder, 0, static_cast<int64_t>(m.id));
  const Order& o = c.s.orders[*slot];
  ChangeTarget t;
  t.inst = o.instrument_slot;
  t.qty = o.qty;
  t.filled = o.filled;
  t.limit_price = o.limit_price;
  t.stop_price = o.stop_price;
  t.own_part = o.working_qty_part;
  // Roles numbered 2 and up count as legs, so this depends on the numeric order of OrderRole.
  t.leg = static_cast<uint8_t>(o.role) >= 2;
  t.reduce_only = o.reduce_only;
  t.side = o.side;
  t.type = o.order_type;
  return change_check(c, t, m);
}

// A live account's orders live in its route's table, not in the paper book:
// a message naming one is looked up there.
const live::RouteOrder* live_order(const live::LiveRoute& route, uint64_t id) {
  const auto it = route.order_slots.find(id);
  if (it == route.order_slots.end()) return nullptr;
  const live::RouteOrder& o = route.route_orders[it->second];
  // A finished order may still be in the table but is answered as unknown. The pointer leads into
  // route_orders, so do not keep it across a change of that table.
  return live::route_state_is_final(o.state) ? nullptr : &o;
}

// A change of a live order: the same rules as a paper order's, with the
// order's share of the working quantity as the route counts it.
std::optional<OmsReject> live_replace_check(const Ctx& c, const MsgReplace& m) {
  const live::RouteOrder* o = live_order(*c.s.route, m.id);
  if (o == nullptr) return rej(RejectReason::UnknownOrder, 0, static_cast<int64_t>(m.id));
  const auto inst = oms_instrument_slot(c.s, o->instrument_id);
  if (!inst) return rej(RejectReason::UnknownInstrument, 0, o->instrument_id);
  ChangeTarget t;
  t.inst = *inst;
  t.qty = o->qty;
  t.filled = o->filled;
  t.limit_price = o->limit_price;
  t.stop_price = o->stop_price;
  t.own_part = live::route_order_working_part(*c.s.route, *o);
  t.leg = o->leg != 0;
  t.reduce_only = (o->flags & live::kFlagReduceOnly) != 0;
  t.paper = false;
  // The route keeps side and type as plain numbers: 2 is a sell and anything else a buy, and a
  // type above 3 is read as type 1.
  t.side = o->side == 2 ? Side::Sell : Side::Buy;
  t.type = static_cast<OrderType>(o->order_type > 3 ? 1 : o->order_type);
  return change_check(c, t, m);
}

// Whether a live route still has an order of the instrument at the broker
// (a live account's orders are in its route, not in the paper order list).
bool live_orders_on(const OmsState& s, uint32_t instrument_id) {
  if (!s.route) return false;
  for (const live::RouteOrder& o : s.route->route_orders)
    if (o.instrument_id == instrument_id && !live::route_state_is_final(o.state)) return true;
  return false;
}

// Reads the route without testing it, so callers must have refused a missing route first. One job
// of the instrument is enough, whatever stage it is at.
bool protection_busy(const OmsState& s, uint32_t instrument_id) {
  for (const live::ProtectionJob& j : s.route->protection_jobs)
    if (j.instrument_id == instrument_id) return true;
  return false;
}

// A protective pair of a live position: the right side and size, sane prices
// around the market, and no other protection change of the instrument under way.
std::optional<OmsReject> protect_check(const Ctx& c, const PairRequest& p) {
  if (!c.s.route) return rej(RejectReason::NoRoute);
  const auto inst = oms_instrument_slot(c.s, p.instrument_id);
  if (!inst) return rej(RejectReason::UnknownInstrument, 0, p.instrument_id);
  if (protection_busy(c.s, p.instrument_id)) return rej(RejectReason::ProtectionBusy);
  const OmsInstrument& in = c.s.instruments[*inst];
  const int64_t step = in.qty_step();
  if (p.qty < 1 || p.qty % step != 0) return rej(RejectReason::InvalidQty, step, p.qty);
  const int64_t max_order = c.s.limits.order_limit(in.instrument.qty_exp);
  if (max_order > 0 && p.qty > max_order) return rej(RejectReason::MaxOrderQty, max_order, p.qty);
  if (in.position == 0) return rej(RejectReason::NoPosition);
  // The pair has to close the position: a buy for a short, a sell for a long. For a position of
  // -30 a buy of 30 passes and a buy of 31 is refused.
  const bool against = (p.side == Side::Buy) == (in.position < 0);
  if (!against || p.qty > abs_sat(in.position)) return rej(RejectReason::InvalidQty, abs_sat(in.position), p.qty);
  // The price that came with the message goes before the last one stored for the instrument.
  const std::optional<int64_t> ref =
      c.last_price ? c.last_price : (in.has_last_price ? std::optional<int64_t>(in.last_price) : std::nullopt);
  for (const int64_t price : {p.stop_price, p.stop_limit_price, p.target_price}) {
    if (price < 1) return rej(RejectReason::InvalidPrice, 0, price);
    // A collar failure keeps its two numbers but is reported as InvalidPrice, whatever reason the
    // collar gave.
    if (auto r = price_collar_check(c.s, *inst, price, ref)) return rej(RejectReason::InvalidPrice, r->a, r->b);
  }
  if (!ref || *ref < 1) return rej(RejectReason::NoMarket);
  const int64_t r = *ref;
  // The market has to lie strictly between stop and target. For a long with the price at 100, a
  // stop limit of 94, a stop of 95 and a target of 110 pass. For a short, a target of 90, a stop
  // of 105 and a stop limit of 106 do.
  const bool ordered = p.side == Side::Buy
                           ? (p.target_price < r && r < p.stop_price && p.stop_price <= p.stop_limit_price)
                           : (p.stop_limit_price <= p.stop_price && p.stop_price < r && r < p.target_price);
  if (!ordered) return rej(RejectReason::InvalidPrice, r, p.target_price);
  // Zero means the pair replaces nothing. Otherwise the id must be an unfinished order of the same
  // instrument and side.
  if (p.replace_id != 0) {
    const auto it = c.s.route->order_slots.find(p.replace_id);
    const bool ok = it != c.s.route->order_slots.end() && [&] {
      const live::RouteOrder& o = c.s.route->route_orders[it->second];
      return !live::route_state_is_final(o.state) && o.instrument_id == p.instrument_id &&
             o.side == static_cast<uint8_t>(p.side);
    }();
    if (!ok) return rej(RejectReason::UnknownOrder, 0, static_cast<int64_t>(p.replace_id));
  }
  return std::nullopt;
}

// One leg of a live linked pair whose partner is still there.
std::optional<OmsReject> cancel_leg_check(const Ctx& c, uint64_t id) {
  if (!c.s.route) return rej(RejectReason::NoRoute);
  const live::LiveRoute& route = *c.s.route;
  const auto it = route.order_slots.find(id);
  const auto unknown_leg = rej(RejectReason::UnknownOrder, 0, static_cast<int64_t>(id));
  if (it == route.order_slots.end()) return unknown_leg;
  const live::RouteOrder& o = route.route_orders[it->second];
  // List id 0 stands for no list; without this test, orders that belong to no list would look like
  // partners of each other.
  if (live::route_state_is_final(o.state) || !(o.flags & live::kFlagPairLeg) || o.list_id == 0) return unknown_leg;
  if (protection_busy(c.s, o.instrument_id)) return rej(RejectReason::ProtectionBusy);
  // An open partner has to remain. Once it is finished the request is refused as UnknownOrder,
  // even though the named leg itself is still open.
  for (const live::RouteOrder& p : route.route_orders)
    if (p.list_id == o.list_id && p.client_order_id != id && (p.flags & live::kFlagPairLeg) &&
        !live::route_state_is_final(p.state))
      return std::nullopt;
  return unknown_leg;
}

// The instrument a message names (none for a cancel-all of every instrument).
std::optional<uint32_t> message_instrument_id(const OmsState& s, const OmsMessage& m) {
  // std::visit needs an overload for each alternative, so a new message type does not compile
  // until it is given one here. An order id that is not found yields no instrument, and a leg
  // cancel yields none by design.
  struct V {
    const OmsState& s;
    std::optional<uint32_t> operator()(const MsgNew& x) { return x.request.instrument_id; }
    std::optional<uint32_t> operator()(const MsgNewBracket& x) { return x.entry.instrument_id; }
    std::optional<uint32_t> operator()(const MsgNewWithExits& x) { return x.entry.instrument_id; }
    std::optional<uint32_t> operator()(const MsgCancel& x) { return order_instrument(x.id); }
    std::optional<uint32_t> operator()(const MsgCancelAll& x) {
      return x.has_instrument ? std::optional<uint32_t>(x.instrument_id) : std::nullopt;
    }
    std::optional<uint32_t> operator()(const MsgReplace& x) { return order_instrument(x.id); }
    std::optional<uint32_t> operator()(const MsgFlatten& x) { return x.instrument_id; }
    std::optional<uint32_t> operator()(const MsgReverse& x) { return x.instrument_id; }
    std::optional<uint32_t> operator()(const MsgClosePart& x) { return x.instrument_id; }
    std::optional<uint32_t> operator()(const MsgProtect& x) { return x.pair.instrument_id; }
    std::optional<uint32_t> operator()(const MsgCancelLeg&) { return std::nullopt; }
    std::optional<uint32_t> order_instrument(uint64_t id) {
      if (s.route) {
        const live::RouteOrder* o = live_order(*s.route, id);
        return o ? std::optional<uint32_t>(o->instrument_id) : std::nullopt;
      }
      auto slot = oms_find_order(s, id);
      return slot ? std::optional<uint32_t>(s.orders[*slot].instrument_id) : std::nullopt;
    }
  };
  return std::visit(V{s}, m);
}

// Look-ups and checks of one message; the instrument record when it names one.
std::optional<OmsReject> check_message(const Ctx& c, const OmsMessage& m) {
  auto inst_of = [&](uint32_t id) { return oms_instrument_slot(c.s, id); };
  auto unknown = [](uint32_t id) { return rej(RejectReason::UnknownInstrument, 0, id); };
  // The case numbers are positions in the OmsMessage variant. Reordering it would break this
  // switch, the one in paper_action and the index tests in record_refusal and oms_apply_message; a
  // std::get that no longer matches its case throws.
  switch (m.index()) {
    case 0: {
      const auto& x = std::get<MsgNew>(m);
      auto r = inst_of(x.request.instrument_id);
      if (!r) return unknown(x.request.instrument_id);
      return new_check(c, *r, x.request, BracketMode::None, nullptr, nullptr);
    }
    case 1: {
      const auto& x = std::get<MsgNewBracket>(m);
      auto r = inst_of(x.entry.instrument_id);
      if (!r) return unknown(x.entry.instrument_id);
      return new_check(c, *r, x.entry, BracketMode::Offsets, &x.spec, nullptr);
    }
    case 2: {
      const auto& x = std::get<MsgNewWithExits>(m);
      auto r = inst_of(x.entry.instrument_id);
      if (!r) return unknown(x.entry.instrument_id);
      // Exits that can be written as offsets are checked as offsets. paper_action makes the same
      // conversion, so the two have to stay alike or an order would be placed in a form that was
      // not checked.
      if (auto b = exit_spec_to_offsets(x.exits)) return new_check(c, *r, x.entry, BracketMode::Offsets, &*b, nullptr);
      return new_check(c, *r, x.entry, BracketMode::Exits, nullptr, &x.exits);
    }
    case 3: {
      const uint64_t id = std::get<MsgCancel>(m).id;
      const bool known = c.s.route ? live_order(*c.s.route, id) != nullptr : oms_find_order(c.s, id).has_value();
      if (!known) return rej(RejectReason::UnknownOrder, 0, static_cast<int64_t>(id));
      return std::nullopt;
    }
    case 4: {
      const auto& x = std::get<MsgCancelAll>(m);
      if (x.has_instrument && !inst_of(x.instrument_id)) return unknown(x.instrument_id);
      return std::nullopt;
    }
    case 5:
      return c.s.route ? live_replace_check(c, std::get<MsgReplace>(m)) : replace_check(c, std::get<MsgReplace>(m));
    case 6: {
      const uint32_t id = std::get<MsgFlatten>(m).instrument_id;
      auto r = inst_of(id);
      if (!r) return unknown(id);
      // A flat instrument with open orders passes, because flatten also cancels them; it is
      // refused only when there is nothing to cancel either.
      if (c.s.instruments[*r].position == 0)
        return c.s.instruments[*r].order_list.empty() && !live_orders_on(c.s, id) ? std::optional(rej(RejectReason::NoPosition))
                                                                                   : std::nullopt;
      // A live close-out is a market order the broker works itself: an
      // emergency flatten must not wait for a price this side may not have.
      if (c.s.route) return std::nullopt;
      return touch(c, *r);
    }
    case 7: {
      const uint32_t id = std::get<MsgReverse>(m).instrument_id;
      auto r = inst_of(id);
      if (!r) return unknown(id);
      const int64_t pos = c.s.instruments[*r].position;
      if (pos == 0) return rej(RejectReason::NoPosition);
      // A reversal trades twice the position: from 30 long it sells 60 to end 30 short. The order
      // limit is held against the 60, the position limit further down against the 30. Doubling is
      // capped at INT64_MAX.
      const int64_t q = abs_sat(pos) > INT64_MAX / 2 ? INT64_MAX : 2 * abs_sat(pos);
      const OmsLimits& l = c.s.limits;
      const uint8_t qty_exp = c.s.instruments[*r].instrument.qty_exp;
      const int64_t max_order = l.order_limit(qty_exp), max_position = l.position_limit(qty_exp);
      if (max_order > 0 && q > max_order) return rej(RejectReason::MaxOrderQty, max_order, q);
      // Unlike a flatten, a reversal opens a new position, so lockout and the loss limit refuse
      // it.
      if (c.locked) return rej(RejectReason::LockedOut, c.lockout_until, c.now);
      if (max_position > 0 && abs_sat(pos) > max_position)
        return rej(RejectReason::MaxPosition, max_position, abs_sat(pos));
      if (l.max_daily_loss > 0) {
        const int64_t d = day_result(c);
        if (d <= -l.max_daily_loss) return rej(RejectReason::MaxDailyLoss, l.max_daily_loss, d);
      }
      return touch(c, *r);
    }
    case 8: {
      const auto& x = std::get<MsgClosePart>(m);
      auto r = inst_of(x.instrument_id);
      if (!r) return unknown(x.instrument_id);
      const int64_t step = c.s.instruments[*r].qty_step();
      if (x.qty < 1 || x.qty % step != 0) return rej(RejectReason::InvalidQty, step, x.qty);
      if (c.s.instruments[*r].position == 0) return rej(RejectReason::NoPosition);
      // A quantity above the position is not refused here; paper_action cuts it down to the
      // position.
      return touch(c, *r);
    }
    case 9:
      return protect_check(c, std::get<MsgProtect>(m).pair);
    default:
      return cancel_leg_check(c, std::get<MsgCancelLeg>(m).id);
  }
}

// A refused message of a live route leaves a record for the session journal,
// while the route's list has room: the reply does not depend on it.
void record_refusal(OmsState& s, const OmsMessage& m, const OmsReject& r, int64_t now_ns) {
  if (!s.route || s.route->journal_records.size() >= live::kMaxPendingJournal) return;
  // The instrument stays 0 for a cancel, a change, a leg cancel and a cancel-all without an
  // instrument.
  uint32_t inst = 0;
  if (const auto* x = std::get_if<MsgCancelAll>(&m)) {
    if (x->has_instrument) inst = x->instrument_id;
  } else if (m.index() != 3 && m.index() != 5 && m.index() != 10) {
    inst = message_instrument_id(s, m).value_or(0);
  }
  live::JournalRecord rec;
  rec.tag = 2;
  // The fields go in at byte offsets. memcpy works at any alignment, and its lengths have to match
  // the types copied: 4 for the instrument, 8 for the others.
  auto* bytes = reinterpret_cast<uint8_t*>(&rec);
  bytes[live::kRefusalReasonAt] = static_cast<uint8_t>(r.reason);
  std::memcpy(bytes + live::kRefusalInstrumentAt, &inst, 4);
  std::memcpy(bytes + live::kRefusalTimeAt, &now_ns, 8);
  std::memcpy(bytes + live::kRefusalAAt, &r.a, 8);
  std::memcpy(bytes + live::kRefusalBAt, &r.b, 8);
  s.route->journal_records.push_back(rec);
}

OmsAccepted accepted(uint64_t id, int64_t time) {
  OmsAccepted a;
  a.order_id = id;
  a.time = time;
  return a;
}

OmsAccepted bracket_reply(const BracketIds& ids) {
  OmsAccepted a;
  a.leg_ids[0] = ids.stop_id;
  // Places are fixed: the stop is at 0 and the targets follow at 1 to 3, so the second target is
  // at 2 whether or not there is a first.
  for (int k = 0; k < 3; ++k) a.leg_ids[k + 1] = ids.target_ids[k];
  a.order_id = ids.entry_id;
  a.time = ids.time;
  return a;
}

// Expects a message that check_message has passed: the instrument look-ups are dereferenced
// without a test, and an unknown id would be undefined behaviour.
OmsReply paper_action(const Ctx& c, const OmsMessage& m) {
  OmsState& s = c.s;
  switch (m.index()) {
    case 0: {
      const OrderRequest& r = std::get<MsgNew>(m).request;
      const uint32_t inst = *oms_instrument_slot(s, r.instrument_id);
      const uint32_t slot =
          oms_create_order(s, inst, r, OrderState::Working, c.now, std::nullopt, 0, OrderRole::Plain, 0);
      // The id is read before activation, which may fill or cancel the order at once, after which
      // the slot may no longer stand for it.
      const uint64_t id = s.orders[slot].id;
      oms_activate_order(s, slot, c.now, c.book);
      return accepted(id, c.now);
    }
    case 1: {
      const auto& x = std::get<MsgNewBracket>(m);
      BracketPrices b;
      b.spec = x.spec;
      return bracket_reply(
          oms_submit_bracket(s, *oms_instrument_slot(s, x.entry.instrument_id), x.entry, b, c.now, c.book));
    }
    case 2: {
      const auto& x = std::get<MsgNewWithExits>(m);
      BracketPrices b;
      if (auto o = exit_spec_to_offsets(x.exits))
        b.spec = *o;
      else
        b = bracket_spec_from_message(x.exits);
      return bracket_reply(
          oms_submit_bracket(s, *oms_instrument_slot(s, x.entry.instrument_id), x.entry, b, c.now, c.book));
    }
    case 3: {
      const uint64_t id = std::get<MsgCancel>(m).id;
      if (auto slot = oms_find_order(s, id)) oms_cancel_order(s, *slot, c.now, false);
      return accepted(id, c.now);
    }
    case 4: {
      const auto& x = std::get<MsgCancelAll>(m);
      if (x.has_instrument)
        oms_cancel_instrument_orders(s, *oms_instrument_slot(s, x.instrument_id), c.now);
      else
        for (uint32_t r = 0; r < s.instruments.size(); ++r) oms_cancel_instrument_orders(s, r, c.now);
      // No single order is meant, so the reply carries id 0.
      return accepted(0, c.now);
    }
    case 5: {
      const auto& x = std::get<MsgReplace>(m);
      oms_modify_order(s, x.id, x.qty, x.limit_price, x.stop_price, c.now, c.book);
      return accepted(x.id, c.now);
    }
    case 6: {
      const uint32_t inst = *oms_instrument_slot(s, std::get<MsgFlatten>(m).instrument_id);
      // Orders are cancelled before the close, so that none is left to open a position again
      // afterwards.
      oms_cancel_instrument_orders(s, inst, c.now);
      const int64_t pos = s.instruments[inst].position;
      const uint64_t id = pos != 0 ? oms_submit_market(s, inst, sat_sub(0, pos), true, c.now, c.book) : 0;
      return accepted(id, c.now);
    }
    case 7: {
      const uint32_t inst = *oms_instrument_slot(s, std::get<MsgReverse>(m).instrument_id);
      oms_cancel_instrument_orders(s, inst, c.now);
      const int64_t pos = s.instruments[inst].position;
      int64_t n;
      // A position of 30 gives -60. When doubling overflows, the quantity keeps its direction and
      // takes the extreme value.
      if (__builtin_mul_overflow(pos, int64_t{-2}, &n)) n = pos > 0 ? INT64_MIN : INT64_MAX;
      return accepted(oms_submit_market(s, inst, n, false, c.now, c.book), c.now);
    }
    case 8: {
      const auto& x = std::get<MsgClosePart>(m);
      const uint32_t inst = *oms_instrument_slot(s, x.instrument_id);
      const int64_t pos = s.instruments[inst].position;
      // With a position of -20 and a request for 50, this buys 20, so the close cannot turn the
      // position around.
      const int64_t q = std::min(abs_sat(pos), x.qty);
      return accepted(oms_submit_market(s, inst, pos > 0 ? -q : q, true, c.now, c.book), c.now);
    }
    default:
      return rej(RejectReason::NoRoute);
  }
}

}  // namespace

std::optional<int64_t> oms_reference_price(const OmsState& s, const OrderRequest& r, const BookView& book) {
  const auto inst = oms_instrument_slot(s, r.instrument_id);
  if (!inst) return std::nullopt;
  std::optional<int64_t> p;
  if (r.order_type == OrderType::Market) {
    const OmsInstrument& in = s.instruments[*inst];
    if (in.has_last_price) {
      p = in.last_price;
    } else if (auto q = book.best(r.side == Side::Buy ? kAsk : kBid)) {
      p = q->price;
    }
  } else {
    // A stop-limit order is valued at its limit price, a plain stop at its trigger. Prices of zero
    // or below give no reference.
    p = r.order_type == OrderType::Stop ? r.stop_price : r.limit_price;
  }
  if (p && *p > 0) return p;
  return std::nullopt;
}

void oms_cancel_instrument_orders(OmsState& s, uint32_t inst, int64_t now_ns) {
  std::vector<FillCandidate> found;
  if (!s.candidate_pool.empty()) {
    found = std::move(s.candidate_pool.back());
    s.candidate_pool.pop_back();
  }
  // Ids are copied out first because cancelling changes the order list being walked. Sorting them
  // makes the cancels run in id order.
  for (uint32_t slot : s.instruments[inst].order_list)
    found.push_back(FillCandidate{s.orders[slot].id, 0, 0, slot, {}});
  std::sort(found.begin(), found.end(), [](const FillCandidate& a, const FillCandidate& b) { return a.id < b.id; });
  // An earlier cancel may have ended a later order or freed its slot for another, so both alive
  // and id are checked again.
  for (const FillCandidate& c : found)
    if (s.orders[c.slot].alive && s.orders[c.slot].id == c.id) oms_cancel_order(s, c.slot, now_ns, false);
  found.clear();
  s.candidate_pool.push_back(std::move(found));
}

OmsReply oms_apply_message(OmsState& s, const OmsMessage& m, int64_t now_ns, const BookView& book,
                           std::optional<int64_t> last_price) {
  // The day is rolled before any check, so that the loss limit is measured on the day this message
  // belongs to.
  oms_roll_if_due(s, now_ns);
  const int64_t until = s.shared->lockout_until.load(std::memory_order_relaxed);
  // The lockout ends exactly at its time: when now equals until, the account is no longer locked.
  const Ctx c{s, now_ns, book, last_price, now_ns < until, until};
  const std::optional<uint32_t> inst_id = message_instrument_id(s, m);
  OmsReply reply;
  if (auto r = check_message(c, m)) {
    // Being refused for the daily loss can itself start the lockout, using the day result carried
    // in b.
    if (r->reason == RejectReason::MaxDailyLoss) shared_lock_out_if_due(*s.shared, r->b, now_ns);
    // A flatten with no price to close at is still refused, but its resting orders are cancelled
    // all the same. The look-up is sound because NoMarket comes only after the instrument was
    // found.
    if (r->reason == RejectReason::NoMarket && m.index() == 6)
      oms_cancel_instrument_orders(s, *oms_instrument_slot(s, *inst_id), now_ns);
    record_refusal(s, m, *r, now_ns);
    reply = *r;
  } else if (auto g = s.route ? live::live_route_gate(s, *s.route, m, now_ns, last_price) : std::nullopt) {
    record_refusal(s, m, *g, now_ns);
    reply = *g;
  } else {
    // A live cancel or change names an order, not a market: it brings no price.
    const bool names_order = m.index() == 3 || m.index() == 5;
    if (last_price && inst_id && !(s.route && names_order))
      if (auto r = oms_instrument_slot(s, *inst_id)) {
        // Stored only once the message has passed, so a refused one leaves the last price as it
        // was.
        s.instruments[*r].last_price = *last_price;
        s.instruments[*r].has_last_price = 1;
      }
    // The route publishes the day result itself.
    if (s.route) return live::live_apply_action(s, *s.route, m, now_ns, book);
    reply = paper_action(c, m);
  }
  // Refusals come through here as well, those of a live route included; only an accepted live
  // action has returned before.
  oms_publish_day_pnl(s, now_ns);
  return reply;
}

}  // namespace qx::oms
