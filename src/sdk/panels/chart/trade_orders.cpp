// The rules by which the trade overlay turns a released draft, a dragged order
// line or an accepted offer into an order intent, or refuses with a sentence
// that says what to do next. Every decision works on a copy of the snapshot
// taken when it starts, so one decision sees one consistent account state.
#include <algorithm>
#include <limits>
#include <optional>

#include "core/api.hpp"
#include "sdk/panels/chart/detail_util.hpp"
#include "sdk/panels/chart/trade_state.hpp"

namespace qx::sdk {
namespace {

using detail::abs_sat;
using detail::add_sat;
using detail::sub_sat;

using detail::join;

constexpr std::string_view kWaitingText =
    "That order is waiting for an answer from the exchange. Wait for it before changing it.";
constexpr std::string_view kProtectionBusyText = "Protection is being updated. Wait a moment before changing it.";
constexpr std::string_view kNoPositionText = "There is no position to protect.";

// Ends a request with a sentence for the user and no intent. Handled differs from the Nothing of
// nothing(), which leaves the previous message standing.
OverlayOutcome refuse(TradeOverlay& o, std::string text) {
  o.message = std::move(text);
  return {OutcomeTag::Handled, {}};
}
OverlayOutcome nothing() {
  return {OutcomeTag::Nothing, {}};
}

// A missing position reads as not long. overlay_commit_draft and overlay_replace_with_pair
// therefore refuse a missing position before they ask for the direction.
bool is_long(const TradeSnapshot& s) {
  return s.position && s.position->quantity > 0;
}
uint8_t protective_side(bool lng) {
  return lng ? kSideSell : kSideBuy;
}
std::string_view label_of(bool is_target) {
  return is_target ? "profit target" : "stop loss";
}

// The limit price of a resting stop leg: its own second price when it has one;
// a stop without one is given the usual offset from its trigger, so a pair never
// goes out with a limit of 0 or 1 that would fill at any price.
int64_t leg_stop_limit(const OverlayOrder& stop, int64_t trigger, bool lng) {
  if (!stop.has_second_price) return stop_limit_price(trigger, lng);
  // The distance between trigger and limit is kept when the trigger moves: a stop at 100 with a
  // limit of 98, moved to 110, gets a limit of 108. The arithmetic saturates instead of wrapping.
  const int64_t limit = add_sat(trigger, sub_sat(stop.second_price, stop.price));
  return limit < 2 ? 1 : limit;
}

// The first four values are neighbouring 64-bit numbers filled by position, so swapped arguments
// would still compile. The caller must have checked that the overlay has an instrument. The id in
// replaces names the resting order whose place the pair takes.
OverlayOutcome pair_intent(const TradeOverlay& o, int64_t qty, int64_t trigger, int64_t limit, int64_t target,
                           uint64_t replaces, bool lng) {
  OverlayOutcome out{OutcomeTag::Intent, {}};
  out.intent.kind = IntentKind::PlacePair;
  out.intent.pair = {qty, trigger, limit, target, replaces, o.instrument->id, protective_side(lng)};
  return out;
}

// Refusals every request shares: the account must be known and armed.
std::optional<std::string> account_refusal(const TradeSnapshot& s, bool for_move) {
  // Synchronisation is tested before arming, so the armed flag is consulted just for an account
  // whose state is known. for_move changes the wording, not the decision.
  if (!s.synced)
    return join({"The state of ", s.account, " is not known right now (it is syncing). ",
                 for_move ? "The order was not moved." : "Try again in a moment."});
  if (!s.armed)
    return join({s.account, for_move ? " is not armed, so the order was not moved. Arm it in Live trading first."
                                     : " is not armed, so no order can be sent. Arm it in Live trading first."});
  return std::nullopt;
}

}  // namespace

// The limit lies 0.5% beyond the trigger on the losing side, and at least one tick away. A trigger
// of 20000 gives 19900 for a long and 20100 for a short; at 150 the offset truncates to 0 and is
// raised to 1, giving 149 for a long. The product uses 128 bits so that a large trigger cannot
// overflow, and the result is held at 1 or more.
int64_t stop_limit_price(int64_t trigger, bool long_position) {
  const int64_t off = std::max<int64_t>(1, int64_t(__int128(trigger) * 50 / 10000));
  const int64_t limit = long_position ? sub_sat(trigger, off) : add_sat(trigger, off);
  return std::max<int64_t>(limit, 1);
}

// A pair_id of 0 is passed on as no pair at all, so that unpaired orders do not look like legs of
// a common pair 0.
const OverlayOrder* pair_partner(const std::vector<OverlayOrder>& orders, uint64_t id) {
  return core::find_sibling_leg(
      orders, id, [](const OverlayOrder& r) { return r.id; },
      [](const OverlayOrder& r) { return r.pair_id == 0 ? std::nullopt : std::optional<uint64_t>(r.pair_id); });
}

// Returns no value when the prices fit. Both comparisons are strict: with a last price of 100, a
// long needs a stop of 99 or lower and a target of 101 or higher. The tick size and exponent serve
// the message alone.
std::optional<std::string> pair_price_error(int64_t tick_units, uint8_t price_exp, bool lng, int64_t last, int64_t stop,
                                            int64_t target) {
  if (last <= 0) return std::string("There is no last price yet, so a stop and a target cannot be placed.");
  const bool fits = lng ? (stop < last && last < target) : (target < last && last < stop);
  if (fits) return std::nullopt;
  return join({"The stop must be ", lng ? "below" : "above", " the current price (",
               format_fixed_product(tick_units, price_exp, last), ") and the target ", lng ? "above" : "below",
               " it."});
}

// A released draft ends in one of three ways: a refusal, an offer to replace the single resting
// protection with a pair, or an intent for one new order. The checks run from the account down to
// the price, so the message names the broadest obstacle first. t is true for a target and p is in
// ticks.
OverlayOutcome overlay_commit_draft(TradeOverlay& o, bool t, int64_t p) {
  if (!o.snapshot || !o.instrument) return nothing();
  const TradeSnapshot s = *o.snapshot;
  const core::Instrument inst = *o.instrument;
  const std::string_view label = label_of(t);
  if (!s.position) return refuse(o, std::string(kNoPositionText));
  if (auto r = account_refusal(s, false)) return refuse(o, *r);
  if (!s.can_protect) return refuse(o, s.refusal);
  const auto protective = [](const OverlayOrder& r) { return r.role == kRoleStop || r.role == kRoleTarget; };
  // An account limited to one protective order is refused here, before the pair logic, as soon as
  // any stop or target rests.
  if (s.single_protection_only && std::any_of(s.orders.begin(), s.orders.end(), protective))
    return refuse(o, join({"A ", label, " was not placed. ", s.protection_note}));
  // A non-empty protection_status serves as the busy sign; its text is not shown in this refusal.
  if (!s.protection_status.empty()) return refuse(o, std::string(kProtectionBusyText));
  if (p <= 0) return refuse(o, join({"That ", label, " price is not valid."}));
  const bool lng = is_long(s);
  const int64_t x = s.last_price;
  const bool must_be_above = t == lng;  // a long's target, a short's stop
  // The comparisons are strict, so a price equal to the last one is refused. For a long at 100, a
  // target needs 101 or more and a stop 99 or less; for a short the sides are reversed.
  if (must_be_above ? !(p > x) : !(p < x))
    return refuse(o, join({"A ", label, " must be ", must_be_above ? "above" : "below", " the current price (",
                           overlay_price_text(inst, x), "). Drag the line ", must_be_above ? "higher" : "lower", "."}));
  if (s.pairs_supported) {
    std::vector<const OverlayOrder*> prot;
    for (const OverlayOrder& r : s.orders)
      if (protective(r)) prot.push_back(&r);
    if (prot.size() >= 2 || (prot.size() == 1 && prot[0]->pair_id != 0))
      return refuse(o, "A stop and a target already rest as one linked pair. Drag a line to move it.");
    if (prot.size() == 1) {
      const OverlayOrder& r = *prot[0];
      // A resting order of the drafted kind blocks a second one; the opposite kind goes on to the
      // offer.
      if ((r.role == kRoleTarget) == t)
        return refuse(o, join({"A ", label, " already rests. Drag its line to move it."}));
      // overlay_replace_with_pair accepts just a working order, so an offer on one in any other
      // state would end in a refusal.
      if (r.status != kStatusWorking) return refuse(o, std::string(kWaitingText));
      // No intent goes out yet. The draft's kind and price and the resting order's id are stored
      // for the offer, and the hover fields are cleared so that no row starts out highlighted from
      // earlier pointer movement.
      o.state = OverlayState::Offer;
      o.is_target = t;
      o.draft_price = p;
      o.order_id = r.id;
      o.hover = false;
      o.hover_index = 0;
      return {OutcomeTag::Handled, {}};
    }
  }
  // Quantity held by other orders cannot be promised twice: a short position of -5 with 3 free
  // gives an order for 3.
  const int64_t q = std::min(abs_sat(s.position->quantity), s.position->free_quantity);
  if (q <= 0)
    return refuse(o,
                  "None of the position is free to sell: it is all held by other open orders. Cancel one of them "
                  "first.");
  OverlayOutcome out{OutcomeTag::Intent, {}};
  out.intent.kind = IntentKind::PlaceOrder;
  OrderRequest& req = out.intent.order;
  req.quantity = q;
  req.instrument = inst.id;
  req.side = protective_side(lng);
  // It protects the position: it only ever closes it, and it rests until it is cancelled
  // rather than being taken away at the end of the trading day.
  req.reduce_only = 1;
  req.time_in_force = 1;
  // A target is a plain limit order at the draft price. A stop needs two prices: the draft price
  // becomes the trigger and stop_limit_price derives the limit, so 20000 on a long is sent with a
  // limit of 19900.
  if (t) {
    req.type = IntentOrderType::Limit;
    req.price = p;
    req.trigger = 0;
  } else {
    req.type = IntentOrderType::StopLimit;
    req.trigger = p;
    req.price = stop_limit_price(p, lng);
  }
  o.message = join({"Placing a ", label, " for ", overlay_qty_text(inst, q), " at ", overlay_price_text(inst, p), "."});
  return out;
}

// An unpaired order is changed in place, while a leg of a pair is moved by replacing the whole
// pair. from appears just in the message; the new prices are computed from the order's copy and
// to.
OverlayOutcome overlay_move_order(TradeOverlay& o, uint64_t id, int64_t from, int64_t to) {
  if (!o.snapshot || !o.instrument) return nothing();
  const TradeSnapshot s = *o.snapshot;
  const core::Instrument inst = *o.instrument;
  const OverlayOrder* found = find_order(s, id);
  if (!found) return nothing();
  const OverlayOrder ord = *found;
  if (auto r = account_refusal(s, true)) return refuse(o, *r);
  const bool lng = is_long(s);
  const int64_t x = s.last_price;
  const auto not_moved = [&](std::string_view why) { return refuse(o, join({"The order was not moved: ", why})); };
  // Orders without a protective role may cross the last price. With no last price this test is
  // skipped, so a single order can still be moved, while a pair is refused later by
  // pair_price_error.
  if (x > 0 && (ord.role == kRoleStop || ord.role == kRoleTarget)) {
    const bool stop = ord.role == kRoleStop;
    const bool must_be_below = stop == lng;  // a long's stop, a short's target
    if (must_be_below ? !(to < x) : !(to > x))
      return not_moved(join({"a ", stop ? "stop" : "target", " must stay ", must_be_below ? "below" : "above",
                             " the current price (", overlay_price_text(inst, x), ")."}));
  }
  if (ord.pair_id == 0) {
    // From here the line is drawn at the new price, before the exchange has answered, until
    // trade_overlay_refresh ends the pending move. clock_ms is the start of that wait.
    o.pending = PendingMove{id, to, o.clock_ms};
    o.message = join({"Moving the order from ", overlay_price_text(inst, from), " to ", overlay_price_text(inst, to),
                      ". ", s.move_note});
    OverlayOutcome out{OutcomeTag::Intent, {}};
    out.intent.kind = IntentKind::ChangeOrder;
    out.intent.change.order_id = id;
    // For an order with two prices the dragged line is the trigger, and the second price follows
    // at the same distance: 100 and 98 dragged to 105 become a trigger of 105 and a price of 103.
    // Otherwise to is the price and the trigger keeps its default.
    if (ord.has_second_price) {
      out.intent.change.price = add_sat(to, sub_sat(ord.second_price, ord.price));
      out.intent.change.trigger = to;
    } else {
      out.intent.change.price = to;
    }
    return out;
  }
  if (!s.pairs_supported || ord.foreign_pair)
    return not_moved(
        "it is part of a linked stop and target pair that was placed outside Ostrevo or in an earlier session; this "
        "app can cancel it as a whole but not move one leg. Cancel both and place them again.");
  if (!s.protection_status.empty()) return refuse(o, std::string(kProtectionBusyText));
  // The new pair needs both legs, so the untouched one is looked up in the same snapshot copy and
  // must itself be working.
  const OverlayOrder* other = pair_partner(s.orders, id);
  if (!other) return not_moved("the other leg of its pair is not in view.");
  if (other->status != kStatusWorking) return refuse(o, std::string(kWaitingText));
  int64_t trigger, limit, target;
  // The dragged leg takes the price to and the other keeps its own. When the target is dragged,
  // the stop's trigger does not change, so a stop of 100 with a second price of 98 keeps 98 as its
  // limit.
  if (ord.role == kRoleStop) {
    trigger = to;
    limit = leg_stop_limit(ord, to, lng);
    target = other->price;
  } else {
    trigger = other->price;
    limit = leg_stop_limit(*other, other->price, lng);
    target = to;
  }
  if (auto e = pair_price_error(inst.tick_units, inst.price_exp, lng, x, trigger, target)) return not_moved(*e);
  // The new pair covers what both legs still have open. A stop of 5 with 2 filled and a target of
  // 5 with 1 filled leave 3 and 4, so the pair is sent for 3.
  const int64_t q = std::min(sub_sat(ord.quantity, ord.filled), sub_sat(other->quantity, other->filled));
  if (q <= 0) return not_moved("nothing of it is left to protect.");
  o.pending = PendingMove{id, to, o.clock_ms};
  o.message = join({"Moving the order from ", overlay_price_text(inst, from), " to ", overlay_price_text(inst, to),
                    ": the pair is cancelled and a new pair placed. ", s.move_note});
  return pair_intent(o, q, trigger, limit, target, id, lng);
}

// Runs when the offer is accepted. t and p describe the drafted leg, and the resting order
// supplies the other one. The order is looked up again because it may have filled or changed while
// the offer stood open.
OverlayOutcome overlay_replace_with_pair(TradeOverlay& o, bool t, int64_t p, uint64_t resting_id) {
  if (!o.snapshot || !o.instrument) return nothing();
  // The account was checked when the draft opened the offer; order management
  // refuses a pair for an account that is no longer armed before it takes the
  // resting order away.
  const TradeSnapshot s = *o.snapshot;
  const OverlayOrder* found = find_order(s, resting_id);
  if (!found || found->status != kStatusWorking)
    return refuse(o, "That order is not waiting any more, so nothing was changed.");
  const OverlayOrder r = *found;
  if (!s.position) return refuse(o, std::string(kNoPositionText));
  const int64_t rem = order_remaining(r);
  // The resting order's remainder becomes available once it is replaced, so it is added to the
  // free quantity, yet the pair does not grow beyond that remainder. A position of 5 with 3
  // remaining and 2 free gives min(5, 3, 5) = 3.
  const int64_t q = std::min({abs_sat(s.position->quantity), rem, add_sat(rem, s.position->free_quantity)});
  if (q <= 0) return refuse(o, "Nothing of the position is free to protect.");
  const bool lng = is_long(s);
  int64_t trigger, limit, target;
  // A drafted target keeps the resting stop's trigger and its distance to the limit; a drafted
  // stop has no limit yet and gets the usual offset.
  if (t) {
    trigger = r.price;
    limit = leg_stop_limit(r, r.price, lng);
    target = p;
  } else {
    trigger = p;
    limit = stop_limit_price(p, lng);
    target = r.price;
  }
  if (auto e = pair_price_error(o.instrument->tick_units, o.instrument->price_exp, lng, s.last_price, trigger, target))
    return refuse(o, *e);
  o.message = join(
      {"Replacing your ", r.role == kRoleStop ? "stop" : "target", " with a linked stop and target. ", s.move_note});
  // An earlier pending move is dropped once the checks have passed, whichever order it belonged
  // to, so its line falls back to the price in the snapshot.
  o.pending.reset();
  return pair_intent(o, q, trigger, limit, target, r.id, lng);
}

}  // namespace qx::sdk
