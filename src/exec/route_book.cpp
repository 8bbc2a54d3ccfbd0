/*
 * Books the broker's reports into one LiveRoute, whose orders, positions, remembered fills and
 * counters change together. Fills and cumulative counts both pass through route_apply_fill, which
 * drops repeats, updates the order and then trades the quantity into the position with
 * position_trade. Busts, corrections and taken-back quantities run the same trade rule with the
 * opposite sign. Results leave as events queued on the route. Separate checks replace a position
 * by the broker's count once it has been quiet, and alert when a filled entry lacks its stop or
 * target.
 */
#include "exec/route_book.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/hash.hpp"
#include "exec/mirror.hpp"

namespace qx::exec {

namespace {

using oms::i128;
using oms::RouteOrderState;
using oms::live::LiveEvent;
using oms::live::LiveRoute;
using oms::live::RouteOrder;
using oms::live::RoutePosition;
namespace live = oms::live;

// The account takes the low 16 bits and the instrument the bits above, so two pairs cannot share a
// key: instrument 5, account 3 gives 327683.
uint64_t position_key(uint32_t instrument, uint16_t account) {
  return (uint64_t{instrument} << 16) | account;
}

// A sum can overflow only when both values have the same sign, so the sign of b alone tells which
// limit to return.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : INT64_MIN;
  return r;
}

// Only 2 counts as a sell; every other value, 0 included, is treated as a buy.
int64_t side_sign(uint8_t side) {
  return side == 2 ? -1 : 1;
}
int64_t abs64(int64_t v) {
  return v < 0 ? -v : v;
}

void push(LiveRoute& route, uint8_t kind, uint64_t id, int64_t v1 = 0, int64_t v2 = 0, uint8_t arg = 0,
          uint16_t value16 = 0, uint32_t value32 = 0) {
  LiveEvent e;
  e.kind = kind;
  e.arg = arg;
  e.value16 = value16;
  e.value32 = value32;
  e.order_id = id;
  e.v1 = v1;
  e.v2 = v2;
  route.pending_events.push_back(e);
}

// The event has no fields of its own for an alert: the instrument travels in order_id, the code in
// value16 and the account in value32.
void alert(LiveRoute& route, uint16_t code, uint16_t account, uint32_t instrument) {
  push(route, live::kLiveEventAlert, instrument, 0, 0, 0, code, account);
}

bool is_leg(const RouteOrder& o) {
  return o.leg != 0 || (o.flags & live::kFlagProtective) != 0;
}
// Relies on the declared order of RouteOrderState: the states before Filled count as open, so
// inserting or moving a state changes this test.
bool is_live(const RouteOrder& o) {
  return static_cast<uint8_t>(o.state) < static_cast<uint8_t>(RouteOrderState::Filled);
}

// Finds the order of a list that is not itself a stop or target. The result points into
// route_orders, and is null when the list has no such order for the account.
RouteOrder* entry_of(LiveRoute& route, uint64_t list_id, uint16_t account) {
  for (RouteOrder& o : route.route_orders)
    if (o.list_id == list_id && o.account == account && o.leg == 0 && !(o.flags & live::kFlagProtective)) return &o;
  return nullptr;
}

// Setting the flag is what keeps the alert to once per entry, as callers test it first. Clearing
// the deadline takes the entry out of the timed check.
void raise_protection_alert(LiveRoute& route, RouteOrder& entry) {
  entry.book_flags |= live::kBookProtectionAlert;
  entry.protect_deadline_ns = 0;
  alert(route, kAlertUnprotected, entry.account, entry.instrument_id);
}

}  // namespace

RoutePosition& route_position(LiveRoute& route, uint32_t instrument, uint16_t account) {
  auto [it, fresh] = route.positions.try_emplace(position_key(instrument, account));
  if (fresh) {
    it->second.instrument = instrument;
    it->second.account = account;
  }
  return it->second;
}

const RoutePosition* route_position_find(const LiveRoute& route, uint32_t instrument, uint16_t account) {
  const auto it = route.positions.find(position_key(instrument, account));
  return it == route.positions.end() ? nullptr : &it->second;
}

// Counts the unfilled rest of each open order on the same side, at the larger of its current and
// pending size, since a size change may still take effect. Long 10 with an open sell of 4, 1
// filled: a new sell of 5 gives 3 + 5 = 8 and {true, 8}; a new sell of 8 gives {false, 11}.
std::pair<bool, int64_t> reduce_within_position(const LiveRoute& route, uint32_t instrument, uint16_t account,
                                                uint8_t side, int64_t qty) {
  const RoutePosition* pos = route_position_find(route, instrument, account);
  const int64_t p = pos ? pos->qty : 0;
  int64_t open = 0;
  for (const RouteOrder& o : route.route_orders)
    if (is_live(o) && o.account == account && o.instrument_id == instrument && o.side == side)
      open += std::max<int64_t>(std::max(o.qty, o.pending_qty) - o.filled, 0);
  const int64_t b = (qty + open) * side_sign(side);
  const bool yes = p != 0 && b != 0 && ((p > 0) != (b > 0)) && abs64(p) >= abs64(b);
  return {yes, abs64(b)};
}

// Cost carries the sign of the quantity. Long 10 at cost 1000, sell 4 at 110: share 400, realised
// 440 - 400 = 40, leaving 6 at cost 600. Selling 10 more at 120 closes the 6 for 720 - 600 = 120
// and opens short 4 at cost -480.
void position_trade(RoutePosition& p, int64_t f, int64_t price) {
  // A position held at no known cost takes the first trade's price as its cost:
  // the trade is a price of the instrument, and nothing is realised against a
  // cost nobody knows.
  if (p.cost_unknown) {
    p.cost = static_cast<i128>(p.qty) * price;
    p.cost_unknown = 0;
  }
  if (p.qty != 0 && f != 0 && ((p.qty > 0) != (f > 0))) {
    const int64_t closed = std::min(abs64(p.qty), abs64(f));
    // Multiplying before dividing keeps the rounding small, and a full close takes exactly the
    // whole cost because closed then equals the position's size.
    const i128 share = p.cost * closed / abs64(p.qty);
    const int64_t sign = p.qty > 0 ? 1 : -1;
    p.realised += static_cast<i128>(closed) * price * sign - share;
    p.cost -= share;
    const int64_t before = p.qty;
    p.qty += f;
    if (p.qty == 0)
      p.cost = 0;
    else if ((p.qty > 0) != (before > 0))
      p.cost = static_cast<i128>(price) * p.qty;
  } else {
    p.qty += f;
    p.cost += static_cast<i128>(price) * f;
  }
}

// The id depends on nothing but the two arguments, so the same count of the same order yields the
// same id each time it is reported.
int64_t cum_fill_id(int64_t venue_order_id, int64_t cum) {
  unsigned char bytes[16];
  const int64_t id = venue_order_id == 0 ? 1 : venue_order_id;
  std::memcpy(bytes, &id, 8);
  std::memcpy(bytes + 8, &cum, 8);
  const uint64_t h = core::hash64_seeded(bytes, sizeof bytes, 0);
  return static_cast<int64_t>(h == 0 ? 1 : h);
}

// A cumulative count, when given, decides the booked quantity m. With 3 filled, a fill of 5 with
// count 10 books 7 and counts 2 as repaired; with 8 filled it books only 2; with 10 filled it
// books nothing.
void route_apply_fill(LiveRoute& route, uint32_t slot, const ExecReport& r, int64_t now_ns, bool from_snapshot) {
  const live::FillKey key = fill_key_of(r);
  if (route.fills.contains(key)) {
    route.book_counters.duplicate_fills += 1;
    return;
  }
  RouteOrder& o = route.route_orders[slot];
  const int64_t reported = std::max<int64_t>(r.qty, 0);
  int64_t m = reported;
  bool repaired = false;
  if (r.cum_qty >= 0) {
    const int64_t jump = r.cum_qty - o.filled;
    m = std::max<int64_t>(jump, 0);
    repaired = reported < jump;
  }
  // Stores the reported quantity rather than m, because a later bust or correction removes what
  // this one fill was reported as. This comes before the return on m == 0, so a fill already
  // covered by a count is remembered too.
  if (route.fills.size() < route.max_fills) route.fills.emplace(key, std::pair{reported, r.price});
  if (r.cum_qty >= 0 && m != r.qty) route.book_counters.cum_fills += 1;
  // Moves the fill time even when nothing is booked: route_position_check uses it to ignore broker
  // counts that are not newer than the last fill.
  if (r.event_ns != 0) {
    RoutePosition& p = route_position(route, o.instrument_id, o.account);
    p.last_fill_ns = std::max(p.last_fill_ns, r.event_ns);
  }
  if (m == 0) return;
  route.book_counters.fills += 1;
  if (repaired) route.book_counters.repaired_qty += static_cast<uint64_t>(m - reported);
  const bool had_fill = o.filled > 0;
  o.filled += m;
  o.fill_cost += static_cast<i128>(m) * r.price;
  o.fees = sat_add(o.fees, r.fee);
  // Must be read before the state changes below. A fill on an ended order is late unless it comes
  // from a snapshot, and it leaves that end in place unless the order is now full.
  const bool final_before = !is_live(o);
  const bool late = final_before && !from_snapshot && r.kind != ExecReportKind::FillSnapshot;
  const bool full = o.qty > 0 && o.filled >= o.qty;
  if (late) {
    o.book_flags |= live::kBookLateFill;
    route.book_counters.late_fills += 1;
    if (full) o.state = RouteOrderState::Filled;
  } else if (full) {
    // A snapshot's count that completes the order makes it filled, whatever
    // end it was given before.
    o.state = RouteOrderState::Filled;
  } else if (o.state == RouteOrderState::Sent || o.state == RouteOrderState::StatusUnknown) {
    // A fill shows that the broker has the order, so an unanswered or unknown order is also
    // announced as working.
    o.state = RouteOrderState::PartFilled;
    push(route, live::kLiveEventWorking, o.client_order_id);
  } else if (o.state == RouteOrderState::Working) {
    o.state = RouteOrderState::PartFilled;
  }
  // Only the first fill of an entry starts the protection deadline. A leg refused earlier, while
  // the entry was still empty, is reported again here, and now that filled is above 0 it raises
  // the alert and clears the new deadline.
  if (!had_fill && o.list_id != 0 && !is_leg(o)) {
    o.protect_deadline_ns = sat_add(now_ns, route.protect_after_ns);
    for (const RouteOrder& leg : route.route_orders)
      if (leg.list_id == o.list_id && leg.leg != 0 && leg.state == RouteOrderState::Refused) {
        route_leg_refused(route, o.list_id, o.account, o.instrument_id);
        break;
      }
  }
  RouteOrder& order = route.route_orders[slot];
  RoutePosition& p = route_position(route, order.instrument_id, order.account);
  // The flag limits the event, the alert and the counter to once per order; the excess quantity is
  // still traded into the position below.
  if (order.qty > 0 && order.filled > order.qty && !(order.book_flags & live::kBookOverfilled)) {
    order.book_flags |= live::kBookOverfilled;
    route.book_counters.overfills += 1;
    push(route, live::kLiveEventOverfilled, order.client_order_id);
    alert(route, kAlertOverfilled, order.account, order.instrument_id);
    p.needs_check = 1;
  }
  position_trade(p, m * side_sign(order.side), r.price);
  p.fees = sat_add(p.fees, r.fee);
  if (r.event_ns != 0) p.last_fill_ns = std::max(p.last_fill_ns, r.event_ns);
  p.updated_ns = now_ns;
  p.last_price = r.price;
  // v1 is the quantity booked, not the one reported; arg marks a repaired fill and value16 a late
  // one.
  push(route, live::kLiveEventFilled, order.client_order_id, m, r.price, repaired ? 1 : 0, late ? 1 : 0);
}

// Builds a fill report with quantity 0 and lets route_apply_fill work out the jump from the count:
// 4 filled and count 10 books 6 at the given price. A count at or below the filled quantity
// changes nothing.
void route_apply_cum(LiveRoute& route, uint32_t slot, int64_t cum, int64_t price, int64_t now_ns, int64_t event_ns) {
  const RouteOrder& o = route.route_orders[slot];
  if (o.filled >= cum) return;
  ExecReport r;
  r.kind = ExecReportKind::FillSnapshot;
  r.venue_key[0] = o.key.prefix;
  r.venue_key[1] = o.key.seq;
  r.venue_order_id = o.venue_order_id;
  r.order_id = o.client_order_id;
  r.instrument = o.instrument_id;
  r.account = o.account;
  r.side = o.side;
  r.leg = o.leg;
  r.price = price;
  r.event_ns = event_ns;
  r.cum_qty = cum;
  r.qty = 0;
  r.flags = 0x21;
  r.fill_id = cum_fill_id(o.venue_order_id, cum);
  route_apply_fill(route, slot, r, now_ns, true);
}

// With 10 filled at cost 1005, going back to 6 removes 4 at the truncated average of 100, which
// leaves cost 605. The early return also keeps the division away from an order with no fills.
void route_take_back(LiveRoute& route, uint32_t slot, int64_t filled) {
  RouteOrder& o = route.route_orders[slot];
  const int64_t f = o.filled;
  const int64_t d = f - filled;
  if (f <= 0 || d <= 0) return;
  const auto p = static_cast<int64_t>(o.fill_cost / f);
  o.filled = filled;
  o.fill_cost -= static_cast<i128>(d) * p;
  // The quantity leaves the position as a trade at the order's average would:
  // what it closes of the position is realised against the position's cost.
  position_trade(route_position(route, o.instrument_id, o.account), -d * side_sign(o.side), p);
  route.book_counters.taken_back += 1;
  push(route, live::kLiveEventTakenBack, o.client_order_id, -d);
}

namespace {

// The order's filled quantity brought to a cumulative quantity the broker reported.
void sync_cum(LiveRoute& route, uint32_t slot, int64_t cum, int64_t price, int64_t now_ns, int64_t event_ns) {
  const int64_t filled = route.route_orders[slot].filled;
  if (cum < filled)
    route_take_back(route, slot, cum);
  else if (cum > filled)
    route_apply_cum(route, slot, cum, price, now_ns, event_ns);
}

}  // namespace

void route_apply_bust(LiveRoute& route, uint32_t slot, const ExecReport& r, int64_t now_ns, bool cumulative) {
  const live::FillKey key = fill_key_of(r);
  const auto it = route.fills.find(key);
  if (it == route.fills.end()) {
    // The fill itself may still arrive: it must then count as already gone.
    if (route.fills.size() < route.max_fills) route.fills.emplace(key, std::pair{int64_t{0}, r.price});
  } else if (it->second.first != 0) {
    // This is a copy, so q keeps its value when the stored quantity is zeroed. The key stays in
    // the map: a repeated bust finds 0 and does nothing, and a repeated fill is dropped as a
    // duplicate.
    const auto [q, price] = it->second;
    it->second.first = 0;
    RouteOrder& o = route.route_orders[slot];
    const bool was_filled = o.state == RouteOrderState::Filled;
    o.filled -= q;
    o.fill_cost -= static_cast<i128>(q) * price;
    // A filled order that falls short again goes back to part filled only if the report gives at
    // least 1 left; 0 or the not-given -1 makes it cancelled.
    if (was_filled && o.filled < o.qty)
      o.state = r.leaves_qty < 1 ? RouteOrderState::Cancelled : RouteOrderState::PartFilled;
    RoutePosition& p = route_position(route, o.instrument_id, o.account);
    position_trade(p, -q * side_sign(o.side), price);
    p.updated_ns = now_ns;
    push(route, live::kLiveEventBusted, o.client_order_id, q, price);
    alert(route, kAlertFillBusted, o.account, o.instrument_id);
  }
  // Runs after the fill itself is out, so only a remaining difference is adjusted: 10 filled less
  // a bust of 4 gives 6, and a count of 5 takes back 1 more.
  if (cumulative && r.cum_qty >= 0) sync_cum(route, slot, r.cum_qty, r.price, now_ns, r.event_ns);
}

void route_apply_correct(LiveRoute& route, uint32_t slot, const ExecReport& r, int64_t now_ns, bool cumulative) {
  const live::FillKey key = fill_key_of(r);
  const auto it = route.fills.find(key);
  if (it == route.fills.end()) {
    ExecReport as_fill = r;
    as_fill.kind = ExecReportKind::Fill;
    // Without the cumulative mode the count is dropped, so that the fill books its own reported
    // quantity.
    if (!cumulative) as_fill.cum_qty = -1;
    route_apply_fill(route, slot, as_fill, now_ns, false);
  } else {
    const auto [q, old_price] = it->second;
    // A buy of 5 at 100 corrected to 3 at 101 changes filled by -2 and the fill cost by 303 - 500
    // = -197. A new quantity below 1 removes the fill.
    const int64_t n = r.qty < 1 ? 0 : r.qty;
    it->second = {n, r.price};
    RouteOrder& o = route.route_orders[slot];
    o.filled += n - q;
    o.fill_cost += static_cast<i128>(n) * r.price - static_cast<i128>(q) * old_price;
    RoutePosition& p = route_position(route, o.instrument_id, o.account);
    const int64_t sign = side_sign(o.side);
    position_trade(p, -q * sign, old_price);
    position_trade(p, n * sign, r.price);
    p.updated_ns = now_ns;
    push(route, live::kLiveEventCorrected, o.client_order_id, n - q);
  }
  if (cumulative && r.cum_qty >= 0) sync_cum(route, slot, r.cum_qty, r.price, now_ns, r.event_ns);
}

// Works in two passes: first it picks positions with a broker count and at least two mismatches,
// then it replaces those with no order activity. One call handles at most 64; others can be picked
// by a later call.
void route_position_check(LiveRoute& route, uint16_t account, int64_t now_ns) {
  uint64_t picked[64];
  size_t n = 0;
  for (const auto& [k, p] : route.positions) {
    if (n == 64) break;
    if (p.account != account || !p.broker_known || p.broker_ns == INT64_MIN || p.mismatches <= 1) continue;
    // A count no newer than the last fill may not include that fill, and taking it would undo a
    // booked trade.
    if (p.last_fill_ns >= p.broker_ns) continue;
    if (p.updated_ns != INT64_MIN && p.updated_ns > now_ns - route.check_interval_ns) continue;
    picked[n++] = k;
  }
  for (size_t i = 0; i < n; ++i) {
    RoutePosition& p = route.positions[picked[i]];
    // An open order, or one whose broker-side filled quantity is ahead of the book, means a fill
    // may still explain the difference, so the position is left for a later check.
    bool busy = false;
    for (const RouteOrder& o : route.route_orders)
      if (o.account == account && o.instrument_id == p.instrument && (is_live(o) || o.filled < o.broker_filled))
        busy = true;
    if (busy) continue;
    const int64_t old = p.qty, now_qty = p.broker_qty;
    p.qty = now_qty;
    if (old != 0 && now_qty != 0 && (old > 0) == (now_qty > 0)) {
      // Scaling keeps the average cost and realises nothing: 10 at cost 1000 replaced by 6 becomes
      // cost 600.
      p.cost = p.cost * now_qty / old;
    } else {
      // A position that appears or reverses is valued at the market's price, else
      // at the latest fill; with neither its cost stays unknown until a price
      // comes. A cost of 0 would show its whole value as profit.
      const auto mark = route.marks.find(p.instrument);
      const int64_t price = mark != route.marks.end() && mark->second >= 1 ? mark->second : p.last_price;
      p.cost = static_cast<i128>(now_qty) * price;
      p.cost_unknown = now_qty != 0 && price == 0;
      route.unpriced += p.cost_unknown;
    }
    // Clears the evidence just used, so another replacement needs a new broker count and new
    // mismatches.
    p.mismatch_qty = 0;
    p.mismatches = 0;
    p.broker_known = 0;
    p.needs_check = 1;
    p.replacements += 1;
    route.book_counters.replaced += 1;
    // The old quantity travels in order_id as unsigned, so a short position must be cast back to
    // signed when read.
    push(route, live::kLiveEventPositionCorrected, static_cast<uint64_t>(old), now_qty, 0, 0, account, p.instrument);
    alert(route, kAlertPositionReplaced, account, p.instrument);
  }
}

bool route_mark(LiveRoute& route, uint32_t instrument, int64_t price) {
  if (price < 1) return false;
  route.marks[instrument] = price;
  // Skips the scan while no position waits for a price. The count can be too high, since
  // position_trade settles a cost without lowering it; the scan below counts afresh.
  if (route.unpriced == 0) return false;
  bool priced = false;
  uint32_t waiting = 0;
  for (auto& [k, p] : route.positions) {
    if (!p.cost_unknown) continue;
    if (p.instrument != instrument) {
      waiting += 1;
      continue;
    }
    // Valued at this price, the position shows no open profit or loss until the price moves.
    p.cost = static_cast<i128>(p.qty) * price;
    p.cost_unknown = 0;
    priced = true;
  }
  route.unpriced = waiting;
  return priced;
}

// Alerts for the entry behind a leg when the entry has fills, the position is not flat and no leg
// of the list is left in a state below 7. Slots that hold no leg are ignored.
void route_protection_check(LiveRoute& route, uint32_t slot) {
  RouteOrder& leg = route.route_orders[slot];
  if (!is_leg(leg)) return;
  RouteOrder* entry = entry_of(route, leg.list_id, leg.account);
  if (entry == nullptr) return;
  // The broker's count may run ahead of the booked fills, so either one makes the entry count as
  // filled.
  const bool filled = entry->filled > 0 || entry->broker_filled > 0 || entry->state == RouteOrderState::Filled;
  if (!filled || (entry->book_flags & live::kBookProtectionAlert)) return;
  const RoutePosition* p = route_position_find(route, leg.instrument_id, leg.account);
  if (p == nullptr || p->qty == 0) return;
  for (const RouteOrder& o : route.route_orders)
    if (o.list_id == leg.list_id && is_leg(o) && static_cast<uint8_t>(o.state) < 7) return;
  raise_protection_alert(route, *entry);
}

void route_protection_deadlines(LiveRoute& route, int64_t now_ns) {
  for (RouteOrder& entry : route.route_orders) {
    if (entry.protect_deadline_ns == 0 || now_ns < entry.protect_deadline_ns) continue;
    // Cleared before the legs are judged, so each deadline is evaluated once whatever the outcome.
    entry.protect_deadline_ns = 0;
    bool placed = false, doubtful = false;
    for (const RouteOrder& o : route.route_orders) {
      if (o.list_id != entry.list_id || !is_leg(o)) continue;
      switch (o.state) {
        case RouteOrderState::Sent:
        case RouteOrderState::StatusUnknown:
        case RouteOrderState::Refused:
          doubtful = true;
          break;
        // A cancelled leg is neither placed nor doubtful: beside a working leg it raises nothing,
        // but if all legs are cancelled the entry is alerted. A refused leg alerts even beside a
        // working one.
        case RouteOrderState::Cancelled:
          break;
        default:
          placed = true;
      }
    }
    if (placed && !doubtful) continue;
    if (!(entry.book_flags & live::kBookProtectionAlert)) raise_protection_alert(route, entry);
  }
}

void route_leg_refused(LiveRoute& route, uint64_t list_id, uint16_t account, uint32_t instrument) {
  RouteOrder* entry = entry_of(route, list_id, account);
  if (entry == nullptr) return;
  // With nothing filled there is no position to protect yet, so an open entry only gets an event;
  // route_apply_fill calls here again on its first fill.
  if (entry->filled == 0) {
    if (is_live(*entry)) push(route, live::kLiveEventEntryUnprotected, entry->client_order_id);
    return;
  }
  if (!(entry->book_flags & live::kBookProtectionAlert)) raise_protection_alert(route, *entry);
  (void)instrument;
}

}  // namespace qx::exec
