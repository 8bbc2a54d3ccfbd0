/*
 * Feeds an order-management state word by word into a running 64-bit digest, and answers read-only
 * queries over the same state. Order queries have two sources: with a live route attached they
 * read the route's orders and convert them to rows, otherwise they read the state's own order
 * slots. The digest depends on the order of its words, so orders and brackets are sorted by id
 * before folding, and list lengths go in ahead of their elements. Nothing here changes the state.
 */
#include "oms/digest.hpp"

#include <algorithm>

namespace qx::oms {

namespace {

constexpr uint64_t P1 = 0x9e3779b185ebca87ULL;
constexpr uint64_t P2 = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t P4 = 0x85ebca77c2b2ae63ULL;

// The cast wraps modulo 2^64, so a negative value keeps its bit pattern: -1 folds as 64 one bits,
// distinct from 1.
uint64_t w(int64_t v) {
  return static_cast<uint64_t>(v);
}

// Low half first, then high half, as two separate words: count rises by two, and swapping the
// halves would change the digest.
void fold128(RunningDigest& d, i128 v) {
  const auto u = static_cast<unsigned __int128>(v);
  d.fold(static_cast<uint64_t>(u));
  d.fold(static_cast<uint64_t>(u >> 64));
}

const OrderRow& row_of(const Order& o) {
  return o;
}

// The row of a live route's order, as the views read a paper order's.
OrderRow route_row(const live::LiveRoute& route, const live::RouteOrder& o, uint32_t instrument_id) {
  OrderRow r;
  r.fill_cost = o.fill_cost;
  r.qty = o.qty;
  r.limit_price = o.limit_price;
  r.stop_price = o.stop_price;
  // An order without an owner link reads as owner 0, the same as one linked to owner 0.
  const auto owner = route.owner_links.find(o.client_order_id);
  r.owner = owner == route.owner_links.end() ? 0 : static_cast<uint64_t>(owner->second);
  r.instrument_id = instrument_id;
  // Codes of 4 and above become 1, so the enum stays within 0 to 3: a 3 is kept, a 7 reads as 1.
  // The time in force follows the same rule.
  r.order_type = static_cast<OrderType>(o.order_type >= 4 ? 1 : o.order_type);
  r.time_in_force = static_cast<TimeInForce>(o.time_in_force >= 4 ? 1 : o.time_in_force);
  // Only code 2 means sell; any other value, 0 included, reads as a buy.
  r.side = o.side == 2 ? Side::Sell : Side::Buy;
  r.reduce_only = (o.flags & live::kFlagReduceOnly) != 0 ? 1 : 0;
  r.id = o.client_order_id;
  r.filled = o.filled;
  r.group_id = o.list_id;
  r.created_ns = o.created_ns;
  r.updated_ns = o.updated_ns;
  r.state = route_state_as_order_state(o.state);
  return r;
}

// The result points into route_orders, so it is good only while that list is left unchanged.
const live::RouteOrder* route_order_of(const live::LiveRoute& route, uint64_t id) {
  const auto it = route.order_slots.find(id);
  return it == route.order_slots.end() ? nullptr : &route.route_orders[it->second];
}

// Insertion sort for short lists, a general sort beyond.
template <class T, class Less>
void sort_small(std::vector<T>& v, Less less) {
  if (v.size() > 20) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  // Each element moves left by adjacent swaps until its neighbour is not greater: 3, 1, 2 becomes
  // 1, 3, 2 and then 1, 2, 3. The general sort does not keep equal elements in order, so a
  // repeatable result needs keys that are distinct.
  for (size_t i = 1; i < v.size(); ++i)
    for (size_t j = i; j > 0 && less(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
}

}  // namespace

void RunningDigest::fold(uint64_t v) {
  // A zero word changes nothing in this xor, but the next line still moves acc and count still
  // rises, so folding a 0 differs from folding nothing.
  acc ^= std::rotl(v * P2, 31) * P1;
  acc = std::rotl(acc, 27) * P1 + P4;
  count += 1;
}

uint64_t RunningDigest::finish() const {
  // Works on a copy, so the digest can be read midway and folding can go on afterwards.
  uint64_t h = acc ^ count;
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= 0x165667b19e3779f9ULL;
  h ^= h >> 32;
  return h;
}

void oms_state_digest(const OmsState& s, RunningDigest& d) {
  d.fold(s.shard_byte);
  d.fold(s.next_order_seq);
  d.fold(w(s.trading_day));
  d.fold(w(s.realised_total));
  d.fold(w(s.unrealised_total));
  d.fold(w(s.shared->lockout_until.load(std::memory_order_relaxed)));
  d.fold(s.instruments.size());
  std::vector<uint32_t> slots;
  for (const OmsInstrument& in : s.instruments) {
    d.fold(in.instrument.id);
    d.fold(w(in.position));
    fold128(d, in.cost);
    d.fold(w(in.realised));
    d.fold(w(in.unrealised));
    d.fold(w(in.last_price));
    d.fold(in.has_last_price);
    d.fold(w(in.working_qty[0]));
    d.fold(w(in.working_qty[1]));
    d.fold(in.working_count);
    d.fold(w(in.taker_fee_bp));
    d.fold(w(in.maker_fee_bp));
    d.fold(in.consumed.size());
    for (const ConsumedLevel& c : in.consumed) {
      d.fold(c.side);
      d.fold(w(c.price));
      d.fold(w(c.qty));
    }
    // Slots are gathered over all instruments and sorted by order id below, so the slot an order
    // happens to occupy does not reach the digest.
    slots.insert(slots.end(), in.order_list.begin(), in.order_list.end());
  }
  sort_small(slots, [&](uint32_t a, uint32_t b) { return s.orders[a].id < s.orders[b].id; });
  d.fold(slots.size());
  for (uint32_t slot : slots) {
    const Order& o = s.orders[slot];
    d.fold(o.id);
    d.fold(o.instrument_id);
    d.fold(static_cast<uint8_t>(o.side));
    d.fold(static_cast<uint8_t>(o.order_type));
    d.fold(w(o.qty));
    d.fold(w(o.limit_price));
    d.fold(w(o.stop_price));
    d.fold(static_cast<uint8_t>(o.time_in_force));
    d.fold(o.reduce_only);
    d.fold(o.owner);
    d.fold(w(o.filled));
    fold128(d, o.fill_cost);
    d.fold(static_cast<uint8_t>(o.state));
    // A missing parent and a parent id of 0 fold alike.
    d.fold(o.parent_id.value_or(0));
    d.fold(o.group_id);
    d.fold(w(o.created_ns));
    d.fold(w(o.updated_ns));
    // The queue entry shares the order's slot number, so it must be looked up by slot and not by
    // position in the sorted list.
    d.fold(w(s.queue[slot].ahead));
    d.fold(static_cast<uint8_t>(o.role));
    d.fold(o.leg_moved);
  }
  std::vector<const Bracket*> live;
  for (const Bracket& b : s.brackets)
    if (b.alive) live.push_back(&b);
  sort_small(live, [](const Bracket* a, const Bracket* b) { return a->group_id < b->group_id; });
  d.fold(live.size());
  for (const Bracket* b : live) {
    d.fold(b->group_id);
    d.fold(b->instrument_slot);
    d.fold(static_cast<uint8_t>(b->side));
    d.fold(w(b->owner));
    d.fold(b->entry_id);
    d.fold(w(b->spec.stop_offset));
    d.fold(b->spec.target_count);
    // The count above is folded as it stands, but at most three targets are read: a count of 5
    // still reads only entries 0 to 2.
    for (uint8_t k = 0; k < std::min<uint8_t>(b->spec.target_count, 3); ++k) {
      d.fold(w(b->spec.targets[k].offset));
      d.fold(b->spec.targets[k].share_bp);
    }
    // The leading 1 or 0 tells whether two trail words follow. With any mode other than 1 the
    // trigger and distance are left out, so a change in them does not show.
    if (b->spec.trail_mode == 1) {
      d.fold(1);
      d.fold(w(b->spec.trail_trigger));
      d.fold(w(b->spec.trail_distance));
    } else {
      d.fold(0);
    }
    for (int k = 0; k < 3; ++k) {
      d.fold(w(b->target_filled[k]));
      d.fold(b->target_cancelled[k]);
      d.fold(w(b->target_prices[k]));
    }
    d.fold(b->entry_done);
    d.fold(b->stop_id);
    for (int k = 0; k < 3; ++k) d.fold(b->target_ids[k]);
    d.fold(w(b->entry_filled));
    fold128(d, b->entry_cost);
    d.fold(w(b->exit_filled));
    d.fold(w(b->avg_entry));
    d.fold(b->stop_hit);
    d.fold(b->trail_armed);
    d.fold(w(b->trail_extreme));
    d.fold(w(b->last_trail_stop));
  }
}

void oms_list_open_orders(const OmsState& s, uint32_t instrument_id, std::vector<OrderRow>& rows) {
  rows.clear();
  // The state test below is a range, so it relies on the enum's order: a state inserted between
  // Working and ChangePending would be listed as open too.
  if (s.route) {
    // A live account's open orders are those at the broker, working or about to change.
    for (const live::RouteOrder& o : s.route->route_orders)
      if (o.instrument_id == instrument_id && o.state >= RouteOrderState::Working &&
          o.state <= RouteOrderState::ChangePending)
        rows.push_back(route_row(*s.route, o, instrument_id));
  } else if (const auto r = oms_instrument_slot(s, instrument_id)) {
    for (uint32_t slot : s.instruments[*r].order_list)
      if (s.orders[slot].working) rows.push_back(row_of(s.orders[slot]));
  }
  sort_small(rows, [](const OrderRow& a, const OrderRow& b) { return a.id < b.id; });
}

std::optional<OrderRow> oms_order_row(const OmsState& s, uint64_t id) {
  if (s.route) {
    const live::RouteOrder* o = route_order_of(*s.route, id);
    // A finished route order counts as absent here, while oms_order_instrument still answers for
    // it as long as the route holds it.
    if (o == nullptr || live::route_state_is_final(o->state)) return std::nullopt;
    return route_row(*s.route, *o, o->instrument_id);
  }
  const auto slot = oms_find_order(s, id);
  if (!slot) return std::nullopt;
  return row_of(s.orders[*slot]);
}

OmsPositionSnapshot oms_position_snapshot(const OmsState& s, uint32_t instrument_id) {
  OmsPositionSnapshot p;
  p.instrument_id = instrument_id;
  p.lockout_until = s.shared->lockout_until.load(std::memory_order_relaxed);
  // For an unregistered instrument the amounts stay 0, but the lockout time above is filled in all
  // the same.
  if (const auto r = oms_instrument_slot(s, instrument_id)) {
    const OmsInstrument& in = s.instruments[*r];
    p.cost = in.cost;
    p.position = in.position;
    p.realised = in.realised;
    p.unrealised = in.unrealised;
    p.working_count = in.working_count;
  }
  return p;
}

int64_t oms_account_day_profit(const OmsState& s) {
  // With 50 realised, 30 open now and 20 open at the roll, this shard contributes 50 + (30 - 20) =
  // 60.
  int64_t sum = sat_add(s.realised_total, sat_sub(s.unrealised_total, s.unrealised_at_roll));
  if (!s.shared) return sum;
  // The other shards of the account, from the slots they published for the
  // same trading day; the open profit each carried into the day is in its
  // spare slot (a day that does not match: it carried none).
  const SharedAccount& a = *s.shared;
  for (uint32_t i = 0; i < a.slot_count; ++i) {
    // This shard is already in the sum from its own state; reading its slot as well would count it
    // twice.
    if (i == s.shard_byte) continue;
    const DayValues v = day_slot_read(a.day_slots[i]);
    if (v.day != s.trading_day) continue;
    const DayValues carried = day_slot_read(a.spare_slots[i]);
    // A shard showing 10 realised and 70 open, with 40 carried into the same day, adds 10 + (70 -
    // 40) = 40.
    const int64_t base = carried.day == v.day ? carried.unrealised : 0;
    sum = sat_add(sum, sat_add(v.realised, sat_sub(v.unrealised, base)));
  }
  return sum;
}

std::optional<uint32_t> oms_order_instrument(const OmsState& s, uint64_t id) {
  if (s.route) {
    const live::RouteOrder* o = route_order_of(*s.route, id);
    if (o == nullptr) return std::nullopt;
    return o->instrument_id;
  }
  const auto slot = oms_find_order(s, id);
  if (!slot) return std::nullopt;
  return s.orders[*slot].instrument_id;
}

}  // namespace qx::oms
