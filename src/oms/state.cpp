/*
 * Keeps a shard's orders in reusable slots, and keeps the per-instrument lists, counters and price
 * queues in step with them. oms_create_order fills a slot, oms_reindex_order derives queue
 * membership and working quantity from the order record, and oms_release_order undoes both before
 * the slot goes back to the free list. Code that changes the state, quantity or price of an order
 * that is not pending therefore has to reindex it afterwards. Creating, modifying and cancelling
 * each append a snapshot and an event.
 */
#include "oms/state.hpp"

#include <algorithm>
#include <cstdlib>

namespace qx::oms {

namespace {

IndexTable& table_of(OmsState& s, const Order& o) {
  return s.instruments[o.instrument_slot].tables[o.index_table];
}

// A page covers 256 prices: price 1000 lies in page 3 at element 232. A page that does not exist
// yields null.
QueueEnds* queue_ends(IndexTable& t, int64_t price) {
  core::PagedPage<QueueEnds>* page = core::paged_page(t.pages, price >> 8);
  return page ? &page->elements[price & 255] : nullptr;
}

// Sets up the window of a table around its first price.
void index_table_init(IndexTable& t, int64_t price) {
  const int64_t w = index_window_half_width(price);
  const int64_t lo = sat_sub(price, w), hi = sat_add(price, w);
  t.pages = core::paged_with_window<QueueEnds>(lo, hi);
  t.pages.rebalance_at = 8;
}

void index_link(OmsState& s, IndexTable& t, uint32_t slot, int64_t price) {
  // Pages are set up on the first order, so the window is centred on a price that is really in
  // use.
  if (!core::paged_is_set_up(t.pages)) index_table_init(t, price);
  t.lowest_key = std::min(t.lowest_key, price);
  t.highest_key = std::max(t.highest_key, price);
  QueueEnds& q = core::paged_slot_mut(t.pages, price);
  QueueLink& o = s.queue[slot];
  // Links hold slot + 1 so that 0 can mean none. An empty queue gets this order as both ends and
  // its price is marked present; otherwise the order joins behind the last one, which keeps
  // arrival order.
  if (q.first == 0) {
    q.first = q.last = slot + 1;
    core::paged_set_present(t.pages, price, true);
    o.prev = 0;
  } else {
    s.queue[q.last - 1].next = slot + 1;
    o.prev = q.last;
    q.last = slot + 1;
  }
  o.next = 0;
  t.order_count += 1;
  // The first order sets the occupied range outright; later ones can only widen it.
  if (t.order_count == 1) {
    t.lowest_price = t.highest_price = price;
  } else {
    t.lowest_price = std::min(t.lowest_price, price);
    t.highest_price = std::max(t.highest_price, price);
  }
}

void index_unlink(OmsState& s, IndexTable& t, uint32_t slot, int64_t price) {
  QueueLink& o = s.queue[slot];
  // The neighbours are copied before the links are cleared, because both the joins and the queue
  // ends below depend on them.
  const uint32_t prev = o.prev, next = o.next;
  o.prev = o.next = 0;
  if (prev) s.queue[prev - 1].next = next;
  if (next) s.queue[next - 1].prev = prev;
  QueueEnds* q = queue_ends(t, price);
  if (q == nullptr) return;
  if (prev == 0) q->first = next;
  if (next == 0) q->last = prev;
  t.order_count -= 1;
  if (q->first != 0) return;
  // The mark has to be cleared before the searches below, or they would find this emptied price
  // again.
  core::paged_set_present(t.pages, price, false);
  if (t.order_count == 0) {
    t.lowest_price = INT64_MAX;
    t.highest_price = INT64_MIN;
    return;
  }
  // The edge moves inward to the next occupied price. With orders at 100, 105 and 110, emptying
  // 100 makes 105 the lowest. lowest_key and highest_key stay as they are.
  if (price == t.lowest_price) t.lowest_price = index_next_up(t, price, t.highest_price).value_or(t.highest_price);
  if (price == t.highest_price) t.highest_price = index_next_down(t, price, t.lowest_price).value_or(t.lowest_price);
}

}  // namespace

int64_t index_window_half_width(int64_t price) {
  // Unsigned negation gives the magnitude of INT64_MIN without overflow.
  const uint64_t mag = price < 0 ? 0 - static_cast<uint64_t>(price) : static_cast<uint64_t>(price);
  // One percent of the price, within bounds: 1,000,000 gives 10,000, while 500,000 would give
  // 5,000 and is raised to 8,192.
  return static_cast<int64_t>(std::clamp<uint64_t>(mag / 100, 8'192, 65'536));
}

std::optional<int64_t> index_next_up(const IndexTable& t, int64_t from, int64_t to) {
  if (from > to || t.order_count == 0) return std::nullopt;
  return core::paged_first_present(t.pages, from, to);
}

std::optional<int64_t> index_next_down(const IndexTable& t, int64_t from, int64_t to) {
  if (from < to || t.order_count == 0) return std::nullopt;
  return core::paged_last_present(t.pages, to, from);
}

OmsState oms_state_new(const OmsLimits& limits, uint8_t shard_byte, std::shared_ptr<SharedAccount> shared) {
  OmsState s;
  // An account made here has a single slot and takes its limits from this state's own.
  s.shared = shared ? std::move(shared)
                    : oms_shared_new(
                          1, {limits.max_position, limits.max_order_qty, limits.max_daily_loss, limits.lockout_minutes},
                          core::SessionSpec{});
  s.orders.reserve(1024);
  s.queue.reserve(1024);
  s.free_orders.reserve(1024);
  s.brackets.reserve(64);
  s.free_brackets.reserve(64);
  s.events.reserve(4096);
  s.snapshots.reserve(4096);
  s.filled_instruments.reserve(16);
  for (int i = 0; i < 4; ++i) {
    s.level_pool.emplace_back().reserve(64);
    s.candidate_pool.emplace_back().reserve(256);
  }
  s.limits = limits;
  s.order_ids = book::order_map_new(3584);
  s.shard_byte = shard_byte;
  return s;
}

uint32_t oms_register_instrument(OmsState& s, const core::Instrument& instrument) {
  // Registering a known id refreshes the contract data and money scale but leaves position, orders
  // and fees untouched.
  if (auto r = oms_instrument_slot(s, instrument.id)) {
    s.instruments[*r].instrument = instrument;
    s.instruments[*r].money_scale = money_scale_for_instrument(instrument);
    return *r;
  }
  const auto r = static_cast<uint32_t>(s.instruments.size());
  // Growing the vector can move the records, so a reference to an OmsInstrument must not be held
  // across a registration.
  OmsInstrument& in = s.instruments.emplace_back();
  in.instrument = instrument;
  in.money_scale = money_scale_for_instrument(instrument);
  in.order_list.reserve(64);
  in.bracket_list.reserve(8);
  in.consumed.reserve(64);
  in.market_working.reserve(16);
  in.taker_fee_bp = s.limits.taker_fee_bp;
  in.maker_fee_bp = s.limits.maker_fee_bp;
  if (instrument.id < kLargeInstrumentId) {
    if (s.instrument_slots.size() <= instrument.id) s.instrument_slots.resize(instrument.id + 1, 0);
    // Stored as index + 1, because the zeros filled in by the resize have to read as not
    // registered.
    s.instrument_slots[instrument.id] = r + 1;
  } else {
    // Pairing the id with 0 finds the first place not below it, so the insert keeps the list
    // sorted for oms_large_instrument_slot.
    auto it = std::lower_bound(s.instrument_ids.begin(), s.instrument_ids.end(), std::pair{instrument.id, 0u});
    s.instrument_ids.insert(it, {instrument.id, r});
  }
  return r;
}

std::optional<uint32_t> oms_large_instrument_slot(const OmsState& s, uint32_t id) {
  if (id >= kLargeInstrumentId && !s.instrument_ids.empty()) {
    auto it = std::lower_bound(s.instrument_ids.begin(), s.instrument_ids.end(), std::pair{id, 0u});
    if (it != s.instrument_ids.end() && it->first == id) return it->second;
  }
  return std::nullopt;
}

std::optional<uint32_t> oms_find_order(const OmsState& s, uint64_t id) {
  if (id == 0 || order_id_owner(id) != s.shard_byte) return std::nullopt;
  auto v = book::order_map_find(s.order_ids, id);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

void oms_push_event(OmsState& s, const Order& o, OmsEventKind kind) {
  // The values are copied, so the snapshot stays true after the order changes again or its slot is
  // reused. A missing parent is written as 0.
  s.snapshots.push_back(OmsOrderSnapshot{static_cast<int64_t>(o.owner), o.limit_price, o.stop_price, o.qty, o.filled,
                                         static_cast<int64_t>(o.parent_id.value_or(0)), o.instrument_id, o.order_type,
                                         o.side});
  OmsEvent e;
  e.id = o.id;
  e.kind = kind;
  s.events.push_back(e);
}

uint32_t oms_create_order(OmsState& s, uint32_t inst, const OrderRequest& r, OrderState st, int64_t time,
                          std::optional<uint64_t> parent, uint64_t group, OrderRole role, uint32_t bracket_link) {
  // The sequence advances for every order, so an order in a reused slot still gets a new id.
  const uint64_t id = make_order_id(s.shard_byte, s.next_order_seq);
  s.next_order_seq += 1;
  uint32_t slot;
  if (!s.free_orders.empty()) {
    slot = s.free_orders.back();
    s.free_orders.pop_back();
  } else {
    slot = static_cast<uint32_t>(s.orders.size());
    // Orders and queue grow together because one slot number indexes both. Growth can move the
    // records, so an Order reference taken before this call may dangle afterwards.
    s.orders.emplace_back();
    s.queue.emplace_back();
  }
  s.queue[slot] = QueueLink{0, 0, 0, id};
  OmsInstrument& in = s.instruments[inst];
  Order& o = s.orders[slot];
  o = Order{};
  o.alive = 1;
  // Market orders stay out of the id map, so oms_find_order, and with it oms_modify_order, cannot
  // reach them.
  o.in_id_map = r.order_type != OrderType::Market;
  o.role = role;
  o.instrument_slot = inst;
  // This is the index the push_back below will give the slot; oms_release_order relies on it to
  // remove the entry without a search.
  o.list_pos = static_cast<uint32_t>(in.order_list.size());
  o.bracket = bracket_link;
  o.parent_id = parent;
  o.qty = r.qty;
  o.limit_price = r.limit_price;
  o.stop_price = r.stop_price;
  o.owner = r.owner;
  o.instrument_id = r.instrument_id;
  o.order_type = r.order_type;
  o.time_in_force = r.time_in_force;
  o.side = r.side;
  o.reduce_only = r.reduce_only;
  o.id = id;
  o.group_id = group;
  o.created_ns = o.updated_ns = time;
  o.state = st;
  if (o.in_id_map) book::order_map_insert(s.order_ids, id, slot);
  in.order_list.push_back(slot);
  if (static_cast<uint8_t>(role) < 2 && o.reduce_only) in.reduce_only_count += 1;
  oms_push_event(s, o, OmsEventKind::New);
  return slot;
}

// Works out from the record where the order belongs and applies just the difference, so calling it
// twice changes nothing more. Clearing alive or setting a final state is enough to make it
// withdraw the order from its queue and counters.
void oms_reindex_order(OmsState& s, uint32_t slot) {
  Order& o = s.orders[slot];
  OmsInstrument& in = s.instruments[o.instrument_slot];
  const int64_t remaining = o.remaining();
  const bool working =
      o.alive && (o.state == OrderState::Working || o.state == OrderState::PartFilled) && remaining > 0;
  uint8_t table = kNoTable;
  int64_t key = 0;
  // Stop types are tested first, so they queue at their stop price even when they also carry a
  // limit.
  if (working && type_has_stop(o.order_type)) {
    table = o.side == Side::Buy ? kBuyStops : kSellStops;
    key = o.stop_price;
  } else if (working && o.order_type == OrderType::Limit) {
    table = o.side == Side::Buy ? kBuyLimits : kSellLimits;
    key = o.limit_price;
  }
  // An order whose table and price are unchanged is not touched and keeps its place in the queue.
  // Unlinking uses index_price, the price it was queued at, since the record may already hold a
  // new one.
  if (table != o.index_table || (table != kNoTable && key != o.index_price)) {
    if (o.index_table != kNoTable) index_unlink(s, table_of(s, o), slot, o.index_price);
    if (table != kNoTable) index_link(s, in.tables[table], slot, key);
  }
  o.index_table = table;
  o.index_price = table == kNoTable ? o.index_price : key;
  const int side = o.side == Side::Buy ? 0 : 1;
  const int64_t share = working && !o.reduce_only ? remaining : 0;
  // The order's earlier share is replaced by its present one: after a fill of 30 from 100 the side
  // loses 100 and gains 70. Reduce-only orders contribute 0, so they do not use up the position
  // limit in the pre-trade check.
  in.working_qty[side] = sat_add(sat_sub(in.working_qty[side], o.working_qty_part), share);
  o.working_qty_part = share;
  if (static_cast<uint8_t>(working) != o.working) {
    if (working)
      in.working_count += 1;
    else
      in.working_count -= 1;
    o.working = working;
  }
}

void oms_release_order(OmsState& s, uint32_t slot) {
  Order& o = s.orders[slot];
  o.alive = 0;
  // With alive already cleared, this takes the order out of its price queue and working totals
  // while the record is still intact.
  oms_reindex_order(s, slot);
  OmsInstrument& in = s.instruments[o.instrument_slot];
  if (static_cast<uint8_t>(o.role) < 2 && o.reduce_only) in.reduce_only_count -= 1;
  // The last entry moves into the gap and its list_pos is updated, so order_list keeps no order.
  // market_working below is erased in place instead, because it has to stay oldest first.
  const uint32_t last = in.order_list.back();
  in.order_list[o.list_pos] = last;
  s.orders[last].list_pos = o.list_pos;
  in.order_list.pop_back();
  auto mw = std::find(in.market_working.begin(), in.market_working.end(), slot);
  if (mw != in.market_working.end()) in.market_working.erase(mw);
  if (o.in_id_map) book::order_map_remove(s.order_ids, o.id);
  s.free_orders.push_back(slot);
}

void oms_cancel_order(OmsState& s, uint32_t slot, int64_t time, bool system) {
  Order& o = s.orders[slot];
  // A dead or finished order is left alone, so a repeated cancel emits no second event.
  if (!o.alive || state_is_final(o.state)) return;
  o.state = OrderState::Cancelled;
  o.updated_ns = time;
  oms_reindex_order(s, slot);
  oms_push_event(s, o, system ? OmsEventKind::SystemCancelled : OmsEventKind::Cancelled);
  const OrderRole role = o.role;
  const uint32_t link = o.bracket;
  // Role and link are copied and the link cleared before the release, since the slot may then be
  // reused. The bracket is told last, once the leg is gone.
  o.bracket = 0;
  oms_release_order(s, slot);
  if (link) bracket_leg_done(s, link - 1, role, false, time);
}

void oms_modify_order(OmsState& s, uint64_t id, std::optional<int64_t> qty, std::optional<int64_t> limit,
                      std::optional<int64_t> stop, int64_t time, const BookView& book) {
  auto found = oms_find_order(s, id);
  if (!found) return;
  const uint32_t slot = *found;
  Order& o = s.orders[slot];
  const int64_t nq = qty.value_or(o.qty), nl = limit.value_or(o.limit_price), ns = stop.value_or(o.stop_price);
  const bool stop_changed = ns != o.stop_price, limit_changed = nl != o.limit_price;
  const bool prices_same = !stop_changed && !limit_changed;
  const bool grows = nq > o.qty;
  o.updated_ns = time;
  if (!prices_same && static_cast<uint8_t>(o.role) >= 2) o.leg_moved = 1;
  o.qty = nq;
  o.limit_price = nl;
  o.stop_price = ns;
  if (o.state != OrderState::Pending) {
    // A new price or a larger quantity costs the order its place: it is unlinked here and queued
    // again at the tail by the reindex. A mere reduction keeps the place, so 10 cut to 6 stays
    // where it was.
    if (!prices_same || grows) {
      if (o.index_table != kNoTable) {
        index_unlink(s, table_of(s, o), slot, o.index_price);
        o.index_table = kNoTable;
      }
      // The order now stands behind everything the book shows at the new price on its own side, so
      // the estimate starts again from that size.
      if (o.order_type == OrderType::Limit)
        s.queue[slot].ahead = std::max<int64_t>(book.level_size(o.side == Side::Buy ? kBid : kAsk, nl), 0);
    }
    oms_reindex_order(s, slot);
  }
  if (o.bracket && !prices_same) {
    Bracket& b = s.brackets[o.bracket - 1];
    if (o.role == OrderRole::Stop && b.trail_armed) b.last_trail_stop = ns;
    // Target roles map to 0, 1 and 2, and other roles fall outside that range. A moved target's
    // price is recorded in the bracket, where 0 would mean that it follows from the offset.
    const int k = static_cast<int>(o.role) - static_cast<int>(OrderRole::Target1);
    if (k >= 0 && k < 3 && limit_changed) b.target_prices[k] = nl;
  }
  oms_push_event(s, o, OmsEventKind::Changed);
  if (o.working && o.order_type == OrderType::Limit) {
    const auto best = book.best(o.side == Side::Buy ? kAsk : kBid);
    // The new price may reach the opposite side: a buy moved to 101 against a best ask of 100
    // takes liquidity at once.
    if (best && (o.side == Side::Buy ? nl >= best->price : best->price >= nl))
      oms_take_liquidity(s, slot, nl, time, book);
  }
}

uint64_t oms_submit_market(OmsState& s, uint32_t inst, int64_t n, bool reduce_only, int64_t time,
                           const BookView& book) {
  OrderRequest r;
  // The sign of n gives the side and its magnitude the quantity; INT64_MIN has no positive
  // counterpart and becomes INT64_MAX.
  r.qty = n == INT64_MIN ? INT64_MAX : (n < 0 ? -n : n);
  r.side = n > 0 ? Side::Buy : Side::Sell;
  r.order_type = OrderType::Market;
  r.time_in_force = TimeInForce::Ioc;
  r.instrument_id = s.instruments[inst].instrument.id;
  r.reduce_only = reduce_only;
  const uint32_t slot = oms_create_order(s, inst, r, OrderState::Working, time, std::nullopt, 0, OrderRole::Plain, 0);
  // The id is read before activation, so the returned value does not depend on what activation
  // does to the slot.
  const uint64_t id = s.orders[slot].id;
  oms_activate_order(s, slot, time, book);
  return id;
}

}  // namespace qx::oms
