// Brackets: an entry with a protective stop and up to three targets, sized on
// every entry fill, priced from the average entry, and a trailing stop.
#include <algorithm>

#include "oms/state.hpp"

namespace qx::oms {

namespace {

int64_t sign_of(const Bracket& b) {
  return side_sign(b.side);
}

// The part that stop and target legs share: the opposite side of the entry, reduce-only, and
// quantity 0, because a leg gets its size only when the entry fills.
OrderRequest leg_request(const OmsState& s, const Bracket& b, OrderType type) {
  OrderRequest r;
  r.qty = 0;
  r.owner = static_cast<uint64_t>(b.owner);
  r.instrument_id = s.instruments[b.instrument_slot].instrument.id;
  r.order_type = type;
  r.time_in_force = TimeInForce::Gtc;
  r.side = b.side == Side::Buy ? Side::Sell : Side::Buy;
  r.reduce_only = 1;
  return r;
}

uint32_t create_leg(OmsState& s, uint32_t bi, OrderType type, OrderRole role, int64_t price, int64_t time) {
  OrderRequest r = leg_request(s, s.brackets[bi], type);
  if (type == OrderType::Limit)
    r.limit_price = price;
  else
    r.stop_price = price;
  const uint64_t group = s.brackets[bi].group_id;
  // The bracket is handed over as its index plus one, so bracket 0 is passed as 1.
  return oms_create_order(s, s.brackets[bi].instrument_slot, r, OrderState::Pending, time, group, group, role, bi + 1);
}

// The sign picks the direction: average 1000, sign -1 and offset 30 give 970. The result is never
// below 1, so average 20 with the same offset gives 1 and not -10.
int64_t offset_price(int64_t avg, int64_t sign, int64_t offset) {
  int64_t d;
  if (__builtin_mul_overflow(sign, offset, &d)) d = sign > 0 ? INT64_MAX : INT64_MIN;
  return std::max<int64_t>(sat_add(avg, d), 1);
}

void cancel_if_alive(OmsState& s, uint32_t slot, uint64_t id, int64_t time) {
  if (id != 0 && bracket_leg_alive(s, slot, id)) oms_cancel_order(s, slot, time, false);
}

}  // namespace

// A slot number alone proves nothing: the order in it must be alive and carry the id the bracket
// remembers. Id 0 means the bracket has no such leg.
bool bracket_leg_alive(const OmsState& s, uint32_t slot, uint64_t id) {
  return id != 0 && slot < s.orders.size() && s.orders[slot].alive && s.orders[slot].id == id;
}

// Offsets go into the spec and absolute prices into separate fields, where 0 means that none was
// given and the price is to be worked out from the average entry.
BracketPrices bracket_spec_from_message(const ExitSpec& e) {
  BracketPrices out;
  out.spec.trail_mode = e.trail_mode;
  out.spec.trail_trigger = e.trail_trigger;
  out.spec.trail_distance = e.trail_distance;
  out.spec.target_count = std::min<uint8_t>(e.target_count, 3);
  if (e.stop.tag == PriceTag::Offset) out.spec.stop_offset = e.stop.value;
  if (e.stop.tag == PriceTag::Absolute) out.stop_price = e.stop.value;
  for (int k = 0; k < 3; ++k) {
    const ExitTarget& t = e.targets[k];
    out.spec.targets[k].share_bp = t.share_bp;
    if (t.price.tag == PriceTag::Offset) out.spec.targets[k].offset = t.price.value;
    if (t.price.tag == PriceTag::Absolute) out.target_prices[k] = t.price.value;
  }
  return out;
}

// The bracket's index is taken first because the orders refer to it. The entry is activated last,
// so that a fill during activation finds the legs, their ids and the list entry in place.
BracketIds oms_submit_bracket(OmsState& s, uint32_t inst, const OrderRequest& entry, const BracketPrices& bp,
                              int64_t time, const BookView& book) {
  uint32_t bi;
  if (!s.free_brackets.empty()) {
    bi = s.free_brackets.back();
    s.free_brackets.pop_back();
  } else {
    bi = static_cast<uint32_t>(s.brackets.size());
    s.brackets.emplace_back();
  }
  // A reused index still holds the previous bracket's fills and flags, so everything is reset.
  s.brackets[bi] = Bracket{};
  const uint32_t entry_slot =
      oms_create_order(s, inst, entry, OrderState::Working, time, std::nullopt, 0, OrderRole::Entry, bi + 1);
  {
    Bracket& b = s.brackets[bi];
    b.entry_id = s.orders[entry_slot].id;
    b.entry_slot = entry_slot;
    b.spec = bp.spec;
    b.group_id = b.entry_id;
    b.owner = static_cast<int64_t>(entry.owner);
    b.instrument_slot = inst;
    b.alive = 1;
    b.side = entry.side;
    s.orders[entry_slot].group_id = 0;
  }
  BracketIds ids;
  ids.entry_id = s.brackets[bi].entry_id;
  ids.time = time;
  if (bp.stop_price != 0 || bp.spec.stop_offset > 0) {
    const uint32_t slot = create_leg(s, bi, OrderType::Stop, OrderRole::Stop, bp.stop_price, time);
    // An absolute stop price is marked as moved, which makes bracket_resize_stop keep it instead
    // of deriving one from the average entry.
    s.orders[slot].leg_moved = bp.stop_price != 0;
    s.brackets[bi].stop_id = ids.stop_id = s.orders[slot].id;
    s.brackets[bi].stop_slot = slot;
  }
  for (uint8_t k = 0; k < std::min<uint8_t>(bp.spec.target_count, 3); ++k) {
    // Targets have the roles 3, 4 and 5; the fill and done handlers subtract 3 to get the index
    // back.
    const uint32_t slot = create_leg(s, bi, OrderType::Limit, static_cast<OrderRole>(3 + k), bp.target_prices[k], time);
    s.brackets[bi].target_ids[k] = ids.target_ids[k] = s.orders[slot].id;
    s.brackets[bi].target_slots[k] = slot;
    s.brackets[bi].target_prices[k] = bp.target_prices[k];
  }
  OmsInstrument& in = s.instruments[inst];
  in.bracket_list.push_back(bi);
  // Paired with the decrement in bracket_release, which tests the same field, so trail_mode must
  // not change between zero and non-zero while the bracket lives.
  if (bp.spec.trail_mode != 0) in.trailing_count += 1;
  oms_activate_order(s, entry_slot, time, book);
  return ids;
}

// The quantity a is the order's total, including what has already filled. With 4 filled, a = 10
// leaves 6 open and the state PartFilled, while a = 4 leaves nothing open and puts the leg back to
// Pending.
void oms_set_order_qty_price(OmsState& s, uint32_t slot, int64_t a, int64_t price, int64_t time, const BookView& book) {
  // A stop leg that triggered and goes back to pending (a position left by other
  // orders keeps it from the flat clean-up) must wait for its trigger again, or a
  // later entry fill would make it a working market order.
  if (s.orders[slot].role == OrderRole::Stop && s.orders[slot].triggered && a - s.orders[slot].filled < 1)
    oms_restore_stop_leg(s, slot);
  Order& o = s.orders[slot];
  const bool is_limit = o.order_type == OrderType::Limit;
  int64_t& field = is_limit ? o.limit_price : o.stop_price;
  if (a == o.qty && price == field) return;
  const OrderState old_state = o.state;
  const bool price_changed = price != field;
  o.qty = a;
  o.state = a - o.filled < 1 ? OrderState::Pending : (o.filled < 1 ? OrderState::Working : OrderState::PartFilled);
  field = price;
  o.updated_ns = time;
  if (is_limit && a - o.filled > 0) {
    // The place in the queue is lost only when the order joins a level anew or changes price; a
    // change of size alone keeps it.
    if (old_state == OrderState::Pending || price_changed)
      s.queue[slot].ahead = std::max<int64_t>(book.level_size(o.side == Side::Buy ? kBid : kAsk, price), 0);
    oms_reindex_order(s, slot);
    oms_push_event(s, o, OmsEventKind::Changed);
    const int64_t pos = s.instruments[o.instrument_slot].position;
    const bool reduces = (o.side == Side::Buy && pos < 0) || (o.side == Side::Sell && pos > 0);
    const auto best = book.best(o.side == Side::Buy ? kAsk : kBid);
    // A reducing limit at or through the opposite best price trades at once, for example a sell at
    // 99 against a best bid of 100. This can fill the leg before the call returns, so callers must
    // check the bracket again.
    if (reduces && best && (o.side == Side::Buy ? price >= best->price : best->price >= price))
      oms_take_liquidity(s, slot, price, time, book);
    return;
  }
  oms_reindex_order(s, slot);
  oms_push_event(s, o, OmsEventKind::Changed);
}

// Sizes the stop to the open position: after 10 bought and 4 sold by targets, an unfilled stop
// gets 6. When nothing is open it gets just its filled amount, which makes it Pending.
void bracket_resize_stop(OmsState& s, uint32_t bi, int64_t time, const BookView& book) {
  const Bracket& b = s.brackets[bi];
  if (b.stop_id == 0 || !b.alive || b.stop_hit || !bracket_leg_alive(s, b.stop_slot, b.stop_id)) return;
  const Order& stop = s.orders[b.stop_slot];
  int64_t price = stop.leg_moved ? stop.stop_price : offset_price(b.avg_entry, -sign_of(b), b.spec.stop_offset);
  // Once the trail is armed, the stop may not fall back behind the last trailed level, even if a
  // new entry fill moves the average.
  if (b.trail_armed)
    price = b.side == Side::Buy ? std::max(price, b.last_trail_stop) : std::min(price, b.last_trail_stop);
  const int64_t open = b.entry_filled - b.exit_filled;
  const int64_t qty = open > 0 ? sat_add(stop.filled, open) : stop.filled;
  oms_set_order_qty_price(s, b.stop_slot, qty, price, time, book);
}

void bracket_on_fill(OmsState& s, uint32_t bi, OrderRole role, int64_t q, int64_t x, int64_t time,
                     const BookView& book) {
  if (role == OrderRole::Entry) {
    {
      Bracket& b = s.brackets[bi];
      b.entry_filled += q;
      // The cost is summed exactly in 128 bits and divided afresh, so rounding does not build up
      // over fills: 3 at 100 and 1 at 104 cost 404, which gives an average of 101.
      b.entry_cost += static_cast<i128>(q) * x;
      b.avg_entry = sat_i128(div_round_i128(b.entry_cost, b.entry_filled));
      if (!b.alive || b.stop_hit || b.entry_filled < 1) return;
    }
    const int64_t step = std::max<int64_t>(s.instruments[s.brackets[bi].instrument_slot].instrument.lot_units, 1);
    const uint8_t n = std::min<uint8_t>(s.brackets[bi].spec.target_count, 3);
    int64_t share[3] = {}, sum = 0;
    for (uint8_t k = 0; k < n; ++k) {
      const Bracket& b = s.brackets[bi];
      // Widened to 128 bits because quantity times basis points can exceed 64 bits. The share is
      // then rounded down to whole lots.
      share[k] = static_cast<int64_t>(static_cast<i128>(b.entry_filled) * b.spec.targets[k].share_bp / 10'000);
      share[k] -= share[k] % step;
      sum += share[k];
    }
    // The last target takes all that is left, whatever its own share says. With 10 filled, a lot
    // of 1 and shares of 5000, 2500 and 2500, the parts are 5, 2 and 2, and the last becomes 5.
    if (n > 0) share[n - 1] += s.brackets[bi].entry_filled - sum;
    for (uint8_t k = 0; k < n; ++k) {
      // A target that was cancelled is not created again; the stop still covers its quantity,
      // since it is sized from the whole open amount.
      if (s.brackets[bi].target_cancelled[k]) continue;
      const int64_t r = std::max<int64_t>(share[k] - s.brackets[bi].target_filled[k], 0);
      // A target that filled completely has lost its order, but a later entry fill can enlarge its
      // share, so a new leg is made for the difference.
      if (!bracket_leg_alive(s, s.brackets[bi].target_slots[k], s.brackets[bi].target_ids[k])) {
        if (s.brackets[bi].target_filled[k] >= share[k]) continue;
        const uint32_t slot = create_leg(s, bi, OrderType::Limit, static_cast<OrderRole>(3 + k), 0, time);
        s.brackets[bi].target_ids[k] = s.orders[slot].id;
        s.brackets[bi].target_slots[k] = slot;
      }
      const Bracket& b = s.brackets[bi];
      const int64_t price = b.target_prices[k] != 0 ? b.target_prices[k]
                                                    : offset_price(b.avg_entry, sign_of(b), b.spec.targets[k].offset);
      const uint32_t slot = b.target_slots[k];
      // Adds the leg's own fills because the callee expects a total. With a share of 6 and 4
      // already filled, r is 2: the same leg gets 6, a newly created one gets 2.
      oms_set_order_qty_price(s, slot, r + s.orders[slot].filled, price, time, book);
      if (!s.brackets[bi].alive || s.brackets[bi].stop_hit) break;
    }
    bracket_resize_stop(s, bi, time, book);
    return;
  }
  s.brackets[bi].exit_filled += q;
  if (role == OrderRole::Stop) {
    // Set before the cancels: from here on bracket_leg_done skips its flat clean-up and later
    // entry fills no longer size any leg. Even a partial stop fill ends the targets and the rest
    // of the entry.
    s.brackets[bi].stop_hit = 1;
    for (int k = 0; k < 3; ++k) cancel_if_alive(s, s.brackets[bi].target_slots[k], s.brackets[bi].target_ids[k], time);
    cancel_if_alive(s, s.brackets[bi].entry_slot, s.brackets[bi].entry_id, time);
    return;
  }
  s.brackets[bi].target_filled[static_cast<int>(role) - 3] += q;
  bracket_resize_stop(s, bi, time, book);
}

void bracket_leg_done(OmsState& s, uint32_t bi, OrderRole role, bool filled, int64_t time) {
  Bracket& b = s.brackets[bi];
  if (!b.alive) return;
  if (role == OrderRole::Entry) {
    b.entry_id = 0;
    b.entry_slot = 0;
    b.entry_done = 1;
  } else if (role == OrderRole::Stop) {
    b.stop_id = 0;
    b.stop_slot = 0;
  } else {
    const int k = static_cast<int>(role) - 3;
    b.target_ids[k] = 0;
    b.target_slots[k] = 0;
    // Tells a cancelled target from a filled one, because only the filled one may be created again
    // by a later entry fill.
    if (!filled) b.target_cancelled[k] = 1;
  }
  // Being flat is not enough while the entry still works, because its next fill would need the
  // stop and targets again.
  if (b.entry_filled - b.exit_filled < 1 && b.entry_done && !b.stop_hit) {
    cancel_if_alive(s, b.stop_slot, b.stop_id, time);
    for (int k = 0; k < 3; ++k) cancel_if_alive(s, s.brackets[bi].target_slots[k], s.brackets[bi].target_ids[k], time);
  }
  bracket_release(s, bi);
}

// Frees the bracket only when the entry is done and no leg is alive. Clearing alive makes a
// repeated call return early, so the index enters the free list once.
void bracket_release(OmsState& s, uint32_t bi) {
  Bracket& b = s.brackets[bi];
  if (!b.alive || !b.entry_done) return;
  if (bracket_leg_alive(s, b.stop_slot, b.stop_id)) return;
  for (int k = 0; k < 3; ++k)
    if (bracket_leg_alive(s, b.target_slots[k], b.target_ids[k])) return;
  b.alive = 0;
  OmsInstrument& in = s.instruments[b.instrument_slot];
  auto it = std::find(in.bracket_list.begin(), in.bracket_list.end(), bi);
  if (it != in.bracket_list.end()) in.bracket_list.erase(it);
  if (b.spec.trail_mode != 0) in.trailing_count -= 1;
  s.free_brackets.push_back(bi);
}

void bracket_trail_pass(OmsState& s, uint32_t inst, int64_t p, int64_t time, const BookView& book) {
  // Trailing moves only reprice stop legs in place; the list does not change while walking it.
  for (size_t i = 0; i < s.instruments[inst].bracket_list.size(); ++i) {
    const uint32_t bi = s.instruments[inst].bracket_list[i];
    Bracket& b = s.brackets[bi];
    if (b.spec.trail_mode != 1 || b.stop_id == 0 || b.entry_filled - b.exit_filled <= 0 || !b.alive || b.stop_hit)
      continue;
    // A stop that is still pending has no size to protect, so trailing waits until it works.
    if (!bracket_leg_alive(s, b.stop_slot, b.stop_id) || !s.orders[b.stop_slot].working) continue;
    const int64_t sign = sign_of(b);
    const bool was_armed = b.trail_armed;
    int64_t h;
    if (!was_armed) {
      const int64_t diff = sat_sub(p, b.avg_entry);
      // Turns the price change into profit for either side; the smallest 64-bit value has no
      // positive counterpart, so it becomes the largest.
      const int64_t move = sign > 0 ? diff : (diff == INT64_MIN ? INT64_MAX : -diff);
      if (move < b.spec.trail_trigger) continue;
      h = p;
    } else {
      // The extreme only moves in the bracket's favour. For a long from 1000 with trigger 50 and
      // distance 20, a price of 1050 arms the trail and gives a stop of 1030; a fall to 1040 keeps
      // both.
      h = sign > 0 ? std::max(p, b.trail_extreme) : std::min(p, b.trail_extreme);
    }
    const int64_t j = offset_price(h, -sign, b.spec.trail_distance);
    b.trail_armed = 1;
    b.trail_extreme = h;
    const Order& stop = s.orders[b.stop_slot];
    if (sign > 0 ? j > stop.stop_price : j < stop.stop_price) {
      // Stored before the reprice, so that a later resize keeps this level.
      b.last_trail_stop = j;
      oms_set_order_qty_price(s, b.stop_slot, stop.qty, j, time, book);
    } else if (!was_armed) {
      // The trail has armed but the existing stop is already as tight or tighter, so its price
      // becomes the level that bracket_resize_stop compares with.
      b.last_trail_stop = stop.stop_price;
    }
  }
}

}  // namespace qx::oms
