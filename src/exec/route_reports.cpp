/*
 * Applies broker reports to one route's orders, positions and connection state, and queues notices
 * of the outcome in pending_events. Reports that name no order are handled first; the rest are
 * matched to a slot by key, local id or broker number, or adopted as a new entry, and then drive
 * that order's state. A snapshot spans several calls: its begin clears the seen marks, order
 * reports set them and may defer quantities, and its end books what was deferred and settles the
 * orders not listed. Quantities are booked before states are judged, and the counters tally the
 * unusual outcomes.
 */
#include "exec/route_reports.hpp"

#include <algorithm>

#include "exec/route_book.hpp"
#include "exec/session.hpp"

namespace qx::exec {

namespace {

using oms::RouteOrderState;
using oms::live::LiveEvent;
using oms::live::LiveRoute;
using oms::live::RouteOrder;
namespace live = oms::live;
using S = RouteOrderState;
using oms::live::route_state_is_final;

// Fields not passed stay zero, and arg is not offered here, which is why venue_state builds its
// event by hand.
void push(LiveRoute& route, uint8_t kind, uint64_t id, uint16_t value16 = 0, uint32_t value32 = 0, int64_t v1 = 0) {
  LiveEvent e;
  e.kind = kind;
  e.value16 = value16;
  e.value32 = value32;
  e.order_id = id;
  e.v1 = v1;
  route.pending_events.push_back(e);
}

// An alert has no order, so the instrument travels in order_id, the code in value16 and the
// account in value32.
void alert(LiveRoute& route, uint16_t code, uint16_t account, uint32_t instrument) {
  push(route, live::kLiveEventAlert, instrument, code, account);
}

S working_by_fill(const RouteOrder& o) {
  return o.filled < 1 ? S::Working : S::PartFilled;
}

// Undoes a pending cancel or change. Sent and StatusUnknown come back as they were; otherwise the
// state is derived from the fills, because some may have arrived meanwhile. An order that was
// Working and filled 3 while its cancel was pending returns as PartFilled.
void restore(RouteOrder& o) {
  o.state =
      (o.previous_state == S::Sent || o.previous_state == S::StatusUnknown) ? o.previous_state : working_by_fill(o);
}

void clear_pending(RouteOrder& o) {
  o.pending_qty = o.pending_limit = o.pending_stop = 0;
}

// Clamps instead of wrapping. A sum overflows only when both operands have the same sign, so the
// sign of b alone tells which limit applies.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Without a list id there is no entry that the leg could protect, so leg and flag count only
// inside a list.
bool is_protective_leg(const RouteOrder& o) {
  return o.list_id != 0 && (o.leg != 0 || (o.flags & live::kFlagProtective) != 0);
}

// The broker's key names the order first: it follows a change under a new
// key, where the order's own id stays the first one.
std::optional<uint32_t> find(LiveRoute& route, const ExecReport& r) {
  // A key that is given but not found does not end the search: the local id and then the broker's
  // number are still tried. Zero means not given for all three.
  if (r.venue_key[0] != 0 || r.venue_key[1] != 0)
    if (auto it = route.key_slots.find(live::VenueKey{r.venue_key[0], r.venue_key[1]}); it != route.key_slots.end())
      return it->second;
  if (r.order_id != 0)
    if (auto it = route.order_slots.find(r.order_id); it != route.order_slots.end()) return it->second;
  // Neither slot map is indexed by the broker's number, so this is a linear scan and the first
  // match wins.
  if (r.venue_order_id != 0)
    for (uint32_t i = 0; i < route.route_orders.size(); ++i)
      if (route.route_orders[i].venue_order_id == r.venue_order_id) return i;
  return std::nullopt;
}

// An order the route did not know becomes an entry of its own: one of ours
// from an earlier run (or the close-out) when its key carries the program's
// tag, else an outside order.
std::optional<uint32_t> adopt(LiveRoute& route, const ExecReport& r, int64_t now_ns, RouteReportCounters& c) {
  // A full route adopts nothing; the caller then counts the report as unmatched.
  if (route.route_orders.size() >= route.max_route_orders) return std::nullopt;
  RouteOrder o;
  o.key = {r.venue_key[0], r.venue_key[1]};
  uint64_t id = r.order_id;
  // An id already in order_slots must not be reused: the assignment below would redirect it, and
  // reports for the earlier order would reach this entry.
  if (id == 0 || route.order_slots.contains(id)) {
    // A local id of its own, out of the way of the route's sequence.
    id = (uint64_t{0xFF} << 56) | (route.next_venue_seq++ & 0x00FF'FFFF'FFFF'FFFFull);
  }
  const bool own = (r.venue_key[0] >> 32) == kOwnKeyTag && (r.flags & kReportFlagForeign) == 0;
  o.client_order_id = id;
  o.venue_order_id = r.venue_order_id;
  o.instrument_id = r.instrument;
  o.account = r.account;
  o.side = r.side;
  o.leg = r.leg;
  o.order_type = 1;
  o.limit_price = r.price;
  // A fill's own quantity may be just a part of the order, so the larger of it and the cumulative
  // one is taken: qty 2 with cum_qty 5 gives 5. For other kinds a negative quantity becomes 0,
  // which a later order snapshot can replace.
  o.qty = report_is_fill(r.kind) ? std::max({r.qty, r.cum_qty, int64_t{0}}) : std::max<int64_t>(r.qty, 0);
  // Adopted orders start as Working, so a New report that caused the adoption does not add a
  // Working notice to the adoption notice.
  o.state = o.previous_state = S::Working;
  o.book_flags = own ? live::kBookAdoptedOwn : live::kBookFoundAtBroker;
  o.created_ns = o.updated_ns = now_ns;
  route.route_orders.push_back(o);
  const auto slot = static_cast<uint32_t>(route.route_orders.size() - 1);
  route.order_slots[id] = slot;
  // An order without a key is not indexed under the all-zero key; it is found again by its local
  // id or broker number.
  if (o.key.prefix != 0 || o.key.seq != 0) route.key_slots[o.key] = slot;
  c.adopted += 1;
  (own ? c.adopted_own : c.adopted_foreign) += 1;
  push(route, own ? live::kLiveEventAdopted : live::kLiveEventFound, id);
  return slot;
}

// The close of an order: a cancel that the account had asked for is marked as its own, so that
// it is told apart from one the broker decided on.
void order_ended(LiveRoute& route, uint32_t slot, bool was_cancel_pending = false) {
  // The caller passes whether a cancel was pending because it has already overwritten the state by
  // now.
  if (was_cancel_pending) route.route_orders[slot].book_flags |= live::kBookOwnCancel;
  if (route.route_orders[slot].leg != 0) route_protection_check(route, slot);
}

void refuse(LiveRoute& route, uint32_t slot, const ExecReport& r, RouteReportCounters& c) {
  RouteOrder& o = route.route_orders[slot];
  const S s = o.state;
  const bool local = r.kind == ExecReportKind::LocalReject;
  // A local reject during a pending cancel or change refuses that request, not the order. The
  // order returns to its earlier state, and the early return keeps the leg refusal below from
  // running for an order that still stands.
  if (local && (s == S::CancelPending || s == S::ChangePending)) {
    restore(o);
    clear_pending(o);
    push(route, s == S::CancelPending ? live::kLiveEventCancelTooLate : live::kLiveEventChangeRefused,
         o.client_order_id, r.code);
    return;
  }
  if (s == S::Working || s == S::PartFilled || (!local && (s == S::CancelPending || s == S::ChangePending))) {
    o.state = S::Refused;
    push(route, live::kLiveEventRefusedLater, o.client_order_id, r.code);
  } else if (s == S::Sent || s == S::StatusUnknown || route_state_is_final(s)) {
    o.state = S::Refused;
    // An absent order ends as Refused too, but has its own counter and notice so that it can be
    // told from a refusal the broker gave.
    if (r.code == kRejectedAbsent) {
      c.absent += 1;
      push(route, live::kLiveEventAbsent, o.client_order_id);
    } else {
      push(route, live::kLiveEventRefused, o.client_order_id, r.code);
    }
  }
  if (is_protective_leg(o)) route_leg_refused(route, o.list_id, o.account, o.instrument_id);
}

void venue_state(LiveRoute& route, const ExecReport& r, RouteReportCounters& c) {
  // Codes outside 1 to 8 are stored as 0.
  const uint8_t v = r.code >= 1 && r.code <= 8 ? static_cast<uint8_t>(r.code) : 0;
  // Account 0 addresses all accounts, so the state is written to all owner slots.
  if (r.account != 0) {
    route.owner_slots[r.account & 63].venue_state = v;
  } else {
    for (live::OwnerSnapshotSlot& slot : route.owner_slots) slot.venue_state = v;
  }
  // The route's own state follows only its account (or all accounts): another
  // account's kill or logon says nothing about this one.
  if (r.account == 0 || r.account == route.account)
    route.venue_state = v;
  else
    c.ignored_venue_states += 1;
  // The event is queued even when the route's own state was left alone; value16 tells the reader
  // which account it concerns.
  LiveEvent e;
  e.kind = live::kLiveEventConnection;
  e.arg = v;
  e.value16 = r.account;
  route.pending_events.push_back(e);
}

bool snapshot_running(const LiveRoute& route, uint16_t account) {
  return route.owner_slots[account & 63].in_progress != 0;
}

void position_snapshot(LiveRoute& route, const ExecReport& r, int64_t now_ns) {
  live::RoutePosition& p = route_position(route, r.instrument, r.account);
  // An authoritative report replaces the route's quantity and cost outright and clears the
  // mismatch record, since nothing is left to compare. The cast comes before the multiplication so
  // that the product is formed in 128 bits.
  if (r.flags & kReportFlagAuthoritative) {
    p.qty = r.qty;
    p.cost = static_cast<oms::i128>(r.qty) * r.price;
    p.cost_unknown = 0;
    p.broker_qty = r.qty;
    p.broker_known = 0;
    p.mismatches = 0;
    p.mismatch_qty = 0;
    return;
  }
  // Comparing an old broker position with a newer book would show a false mismatch. With
  // updated_ns at 100, a report stamped 100 is dropped and one stamped 101 goes on. INT64_MIN
  // means the position has not been updated yet, and a report without a time cannot be ordered at
  // all.
  if (r.event_ns == 0 || (p.updated_ns != INT64_MIN && r.event_ns <= p.updated_ns) || r.event_ns < p.broker_ns) return;
  p.broker_qty = r.qty;
  p.broker_ns = r.event_ns;
  if (p.broker_qty == p.qty) {
    p.mismatches = 0;
    p.mismatch_qty = 0;
    p.broker_known = 0;
  } else {
    // The same disagreement again counts up; a new one starts over.
    const int64_t diff = p.broker_qty - p.qty;
    // Book 5 against broker 3 gives a difference of -2 and a count of 1; the same -2 again makes
    // it 2, while a broker quantity of 4 gives -1 and starts again at 1. The count stops at 255
    // instead of wrapping to zero.
    if (p.mismatches > 0 && diff == p.mismatch_qty) {
      if (p.mismatches < 255) p.mismatches += 1;
    } else {
      p.mismatches = 1;
      p.mismatch_qty = diff;
    }
    p.broker_known = 1;
  }
  // During a snapshot the check waits for its end, when every report of it is in.
  if (!snapshot_running(route, r.account)) route_position_check(route, r.account, now_ns);
}

// Must come before the snapshot's order reports: they set the seen mark that is cleared here, and
// snapshot_end treats orders of this account without it as not listed.
void snapshot_begin(LiveRoute& route, const ExecReport& r) {
  live::OwnerSnapshotSlot& slot = route.owner_slots[r.account & 63];
  slot.started_ns = r.event_ns;
  slot.in_progress = 1;
  for (RouteOrder& o : route.route_orders)
    if (o.account == r.account) o.book_flags &= ~live::kBookSeenInSnapshot;
}

// Finds the entry of a child's list: the first order there with leg 0 and no protective flag. Null
// when the child has no list or the entry is not on the route.
const RouteOrder* parent_of(const LiveRoute& route, const RouteOrder& child) {
  if (child.list_id == 0) return nullptr;
  for (const RouteOrder& o : route.route_orders)
    if (o.list_id == child.list_id && o.leg == 0 && (o.flags & live::kFlagProtective) == 0) return &o;
  return nullptr;
}

void snapshot_end(LiveRoute& route, const ExecReport& r, int64_t now_ns, RouteReportCounters& c) {
  // Cumulative quantities that the snapshot reported are booked now, once.
  for (uint32_t i = 0; i < route.route_orders.size(); ++i) {
    RouteOrder& o = route.route_orders[i];
    // A negative deferred_cum means that nothing was deferred for this order.
    if (o.account != r.account || o.deferred_cum < 0) continue;
    const int64_t cum = o.deferred_cum;
    o.deferred_cum = -1;
    // Fills that arrived during the snapshot are already in filled, so only a shortfall is booked:
    // deferred 5 with 3 filled is raised to 5, and with 5 filled nothing happens.
    if (o.filled < cum) route_apply_cum(route, i, cum, o.limit_price, now_ns, 0);
  }
  live::OwnerSnapshotSlot& slot = route.owner_slots[r.account & 63];
  // Ages are measured against the snapshot's start, because an order placed while it ran may be
  // missing from it. An end without a begin falls back on its own event time.
  const int64_t s = slot.in_progress ? slot.started_ns : r.event_ns;
  slot.in_progress = 0;
  const int64_t grace = route.snapshot_grace_ns;
  // Runs after the deferred quantities are booked, since the leg test below reads the entry's
  // filled quantity.
  for (uint32_t i = 0; i < route.route_orders.size(); ++i) {
    RouteOrder& o = route.route_orders[i];
    if (o.account != r.account || (o.book_flags & live::kBookSeenInSnapshot) || route_state_is_final(o.state)) continue;
    if (o.leg != 0 || (o.flags & live::kFlagAttachedLeg)) {
      // A stop or target rests at the broker only once its entry has filled.
      if (const RouteOrder* parent = parent_of(route, o); parent && parent->filled < 1) {
        // While the unfilled entry is live, its leg's absence is expected and the leg is left
        // alone. If the entry ended unfilled, the leg is cancelled with it. Legs of a filled entry
        // are judged like other orders.
        if (!route_state_is_final(parent->state)) continue;
        o.state = S::Cancelled;
        push(route, live::kLiveEventCancelled, o.client_order_id);
        continue;
      }
    }
    const S st = o.state;
    if (st == S::Working || st == S::PartFilled || st == S::CancelPending || st == S::ChangePending) {
      if (o.snapshot_misses < 255) o.snapshot_misses += 1;
      // An order is closed only when it has missed enough snapshots and its last report is old
      // enough. With 2 tolerated, a first miss gives 1 and makes it doubtful. With an update at
      // 100, a grace of 50 and a start at 140, 150 >= 140 also keeps it doubtful, whatever the
      // count.
      if (o.snapshot_misses < route.snapshot_misses_tolerated || sat_add(o.updated_ns, grace) >= s) {
        o.previous_state = st;
        o.state = S::StatusUnknown;
        c.unknown += 1;
        push(route, live::kLiveEventAsking, o.client_order_id);
      } else {
        o.state = S::Cancelled;
        c.closed_after_snapshot += 1;
        push(route, live::kLiveEventCancelled, o.client_order_id);
        order_ended(route, i, st == S::CancelPending);
      }
    } else if (sat_add(o.created_ns, grace) >= s) {
      // Sent too shortly before the snapshot to be listed yet: doubtful, not gone.
      if (st == S::Sent) {
        o.previous_state = S::Sent;
        o.state = S::StatusUnknown;
        push(route, live::kLiveEventAsking, o.client_order_id);
        alert(route, kAlertUnknownState, o.account, o.instrument_id);
      }
    } else {
      // Past the grace period, an order the broker never confirmed, or whose state is in doubt, is
      // taken as absent.
      o.state = S::Refused;
      c.absent += 1;
      push(route, live::kLiveEventAbsent, o.client_order_id);
    }
  }
  // Makes the position check that position_snapshot held back while the snapshot was running.
  route_position_check(route, r.account, now_ns);
}

}  // namespace

// Entry point for one report. Kinds without an order return from the first switch; fills return
// after booking; the others reach the second switch, where the state read just before it decides
// which transitions apply.
void route_apply_report(LiveRoute& route, const ExecReport& r, int64_t now_ns, bool cumulative,
                        RouteReportCounters& c) {
  using K = ExecReportKind;
  if (!report_kind_valid(r.kind)) return;
  switch (r.kind) {
    case K::PositionSnapshot:
      position_snapshot(route, r, now_ns);
      return;
    case K::SnapshotBegin:
      snapshot_begin(route, r);
      return;
    case K::SnapshotEnd:
      snapshot_end(route, r, now_ns, c);
      return;
    case K::VenueState:
      venue_state(route, r, c);
      return;
    case K::KillDone:
      // The count of orders still unconfirmed stands where an order event has
      // its order, which is what the window reads.
      push(route, live::kLiveEventKillProgress, static_cast<uint64_t>(r.qty), r.code, r.account, r.qty);
      if (r.code == kKillDoneTimedOut) alert(route, kAlertKillUnconfirmed, r.account, 0);
      return;
    case K::Alert:
      alert(route, r.code, r.account, r.instrument);
      return;
    default:
      break;
  }
  std::optional<uint32_t> found = find(route, r);
  if (!found) {
    // These kinds refuse, end or question an order, so they give no ground for opening a new
    // working entry.
    const bool never_adopt = r.kind == K::Canceled || r.kind == K::Rejected || r.kind == K::CancelRejected ||
                             r.kind == K::ReplaceRejected || r.kind == K::Expired || r.kind == K::StatusUnknown ||
                             r.kind == K::LocalReject;
    // With neither a key nor a broker number, later reports could not be tied to an adopted entry
    // reliably, so the report is only counted.
    if (never_adopt || (r.venue_key[0] == 0 && r.venue_key[1] == 0 && r.venue_order_id == 0) ||
        !(found = adopt(route, r, now_ns, c))) {
      c.unmatched += 1;
      return;
    }
  }
  const uint32_t slot = *found;
  {
    RouteOrder& o = route.route_orders[slot];
    if (r.venue_order_id != 0) o.venue_order_id = r.venue_order_id;
    o.updated_ns = now_ns;
    // A negative cum_qty means not given. Otherwise the broker's total only rises, so a late
    // report of 3 after 5 leaves 5; a bust or correction may lower it and is taken as it stands.
    if (r.cum_qty >= 0)
      o.broker_filled =
          (r.kind == K::TradeBust || r.kind == K::TradeCorrect) ? r.cum_qty : std::max(o.broker_filled, r.cum_qty);
  }
  if (report_is_fill(r.kind)) {
    route_apply_fill(route, slot, r, now_ns, false);
    if (!route_state_is_final(route.route_orders[slot].state)) return;
    order_ended(route, slot);
    return;
  }
  // A closing report may reveal fills not yet seen: with 2 booked and cum_qty 5, the total is
  // brought to 5 before the order closes. The state is read after this, so the switch sees what
  // the booking left.
  if (cumulative && (r.kind == K::Canceled || r.kind == K::Rejected || r.kind == K::Expired) &&
      r.cum_qty > route.route_orders[slot].filled)
    route_apply_cum(route, slot, r.cum_qty, r.price, now_ns, r.event_ns);
  RouteOrder& o = route.route_orders[slot];
  const S s = o.state;
  const uint64_t id = o.client_order_id;
  switch (r.kind) {
    // Takes an order out of doubt but not to Working, as the broker has not accepted it yet.
    case K::PendingNew:
      if (s == S::StatusUnknown) o.state = S::Sent;
      break;
    case K::New:
      // A late New must not wipe out a pending cancel or change, so other states are left as they
      // are.
      if (s == S::Sent || s == S::StatusUnknown) {
        o.state = working_by_fill(o);
        push(route, live::kLiveEventWorking, id);
      }
      // Compares the broker's echo with what the route holds. The price counts only for a nonzero
      // order_type, a report without a quantity is not compared, and the flag limits the alert to
      // one per order.
      if (r.qty > 0 && (r.qty != o.qty || (o.order_type != 0 && r.price != o.limit_price)) &&
          !(o.book_flags & live::kBookEchoAlerted)) {
        o.book_flags |= live::kBookEchoAlerted;
        alert(route, kAlertWrongEcho, o.account, o.instrument_id);
      }
      break;
    case K::PendingCancel:
      if (s == S::Sent || s == S::Working || s == S::PartFilled || s == S::ChangePending) {
        // The state left here is what restore goes back to if the cancel is refused.
        o.previous_state = s;
        o.state = S::CancelPending;
      }
      break;
    case K::Canceled:
    case K::Expired:
      // A cancel or expiry arriving after the order is Filled changes nothing.
      if (s != S::Filled) {
        o.state = S::Cancelled;
        push(route, r.kind == K::Canceled ? live::kLiveEventCancelled : live::kLiveEventExpired, id);
        order_ended(route, slot, s == S::CancelPending);
      }
      break;
    case K::PendingReplace:
      if (s == S::Sent || s == S::Working || s == S::PartFilled || s == S::CancelPending) {
        o.previous_state = s;
        o.state = S::ChangePending;
      }
      break;
    case K::Replaced:
      if (r.qty > 0) o.qty = r.qty;
      o.limit_price = r.price;
      // The report carries no stop price: a moved stop takes the one the change asked for.
      if (o.pending_stop > 0) o.stop_price = o.pending_stop;
      // Must follow the read of pending_stop above, or the moved stop price would be lost.
      clear_pending(o);
      // The new quantity may already be reached: cut from 10 to 4 with 4 filled, the order is
      // Filled; with 3 filled it is PartFilled. A final state is not reopened.
      if (!route_state_is_final(o.state)) o.state = (o.qty >= 1 && o.filled >= o.qty) ? S::Filled : working_by_fill(o);
      // A change under a new client id: the broker knows the order by that key from now on.
      if ((r.venue_key[0] != 0 || r.venue_key[1] != 0) &&
          (r.venue_key[0] != o.key.prefix || r.venue_key[1] != o.key.seq)) {
        o.key = {r.venue_key[0], r.venue_key[1]};
        // The earlier key's entry stays in the map, so late reports under either key reach this
        // slot.
        route.key_slots[o.key] = slot;
      }
      push(route, live::kLiveEventChanged, id);
      break;
    case K::Rejected:
    case K::LocalReject:
      refuse(route, slot, r, c);
      break;
    case K::CancelRejected:
      // The state is restored only if the cancel is still pending, but the notice goes out in any
      // case.
      if (s == S::CancelPending) restore(o);
      push(route, live::kLiveEventCancelTooLate, id, r.code);
      break;
    case K::ReplaceRejected:
      if (s == S::ChangePending) restore(o);
      clear_pending(o);
      push(route, live::kLiveEventChangeRefused, id, r.code);
      break;
    case K::Triggered:
      push(route, live::kLiveEventTriggered, id);
      break;
    case K::Restated:
      if (r.qty > 0) o.qty = r.qty;
      o.limit_price = r.price;
      push(route, live::kLiveEventRestated, id);
      break;
    case K::TradeBust:
      c.busts += 1;
      route_apply_bust(route, slot, r, now_ns, cumulative);
      break;
    case K::TradeCorrect:
      c.corrections += 1;
      route_apply_correct(route, slot, r, now_ns, cumulative);
      break;
    case K::StatusUnknown:
      // Relies on the numeric order of RouteOrderState, as do the comparisons with 5 in the
      // snapshot case below. Adding or moving a state changes which orders match.
      if (static_cast<uint8_t>(s) <= static_cast<uint8_t>(S::ChangePending)) {
        o.previous_state = s;
        o.state = S::StatusUnknown;
        c.unknown += 1;
        push(route, live::kLiveEventAsking, id);
        alert(route, kAlertUnknownState, o.account, o.instrument_id);
      }
      break;
    case K::OrderSnapshot: {
      // Keeps snapshot_end from counting this order as missing; being listed also resets the run
      // of misses.
      o.book_flags |= live::kBookSeenInSnapshot;
      o.snapshot_misses = 0;
      if (r.qty > 0 && o.qty == 0) o.qty = r.qty;
      if (cumulative && r.cum_qty > o.filled) {
        // Inside a snapshot its fills may still follow: what they leave out is booked at its end.
        if (snapshot_running(route, o.account))
          o.deferred_cum = std::max(o.deferred_cum, r.cum_qty);
        else
          route_apply_cum(route, slot, r.cum_qty, r.price, now_ns, r.event_ns);
      }
      // State and reference are taken afresh, because booking the cumulative quantity above may
      // have changed the order.
      RouteOrder& e = route.route_orders[slot];
      const S now_state = e.state;
      if (r.code == 201) {
        // Being listed confirms an order that was Sent or in doubt, with a notice, and settles a
        // pending change without one. A pending cancel is kept, and a final state is not brought
        // back.
        if (now_state == S::Sent || now_state == S::StatusUnknown) {
          e.state = working_by_fill(e);
          push(route, live::kLiveEventWorking, id);
        } else if (now_state == S::Working || now_state == S::PartFilled || now_state == S::ChangePending) {
          e.state = working_by_fill(e);
        }
        // The listed quantity is the one now in force, so values still pending from a change are
        // dropped with it.
        if (r.qty > 0) {
          e.qty = r.qty;
          clear_pending(e);
        }
        if (r.price != 0) e.limit_price = r.price;
      } else if (r.code == 202) {
        e.state = S::Filled;
      } else if (r.code == 203 && static_cast<uint8_t>(now_state) <= 5) {
        e.state = S::Cancelled;
        push(route, live::kLiveEventCancelled, id);
        order_ended(route, slot, now_state == S::CancelPending);
      } else if (r.code == 204 && static_cast<uint8_t>(now_state) <= 5) {
        e.state = S::Refused;
        push(route, live::kLiveEventRefusedLater, id, 100);
        // As in refuse, the loss of a protective leg is passed on, so that the position it covered
        // is dealt with.
        if (is_protective_leg(e)) route_leg_refused(route, e.list_id, e.account, e.instrument_id);
      } else if (r.code == 200 && now_state == S::StatusUnknown) {
        e.state = S::Sent;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace qx::exec
