// Fills: order bookkeeping, fees, the position with its exact cost, realised
// and unrealised results, and the clean-up when a position goes flat.
#include <algorithm>

#include "oms/state.hpp"

namespace qx::oms {

namespace {

i128 abs128(i128 v) {
  return v < 0 ? -v : v;
}

// |q x price| x rate in basis points, in money, rounded half away from zero.
int64_t fill_fee(const MoneyScale& m, int64_t q, int64_t price, int64_t rate) {
  if (price == 0 || rate == 0) return 0;
  const i128 notional = abs128(static_cast<i128>(q) * price);
  i128 a, b;
  if (m.den_bp != 0 && !__builtin_mul_overflow(notional, static_cast<i128>(rate), &a) &&
      !__builtin_mul_overflow(a, m.num_bp, &b))
    return sat_i128(div_round_i128(b, m.den_bp));
  const i128 money = money_from_raw(m, notional);
  return sat_i128(div_round_i128(money * rate, 10'000));
}

// Cancels the collected orders that are still alive, oldest id first.
void cancel_collected(OmsState& s, FillCandidate* first, FillCandidate* last, int64_t time) {
  std::sort(first, last, [](const FillCandidate& a, const FillCandidate& b) { return a.id < b.id; });
  for (const FillCandidate* c = first; c != last; ++c)
    if (bracket_leg_alive(s, c->slot, c->id)) oms_cancel_order(s, c->slot, time, false);
}

// The legs of a bracket that still have ids; returns how many.
int collect_legs(const Bracket& b, FillCandidate out[4]) {
  int n = 0;
  if (b.stop_id != 0) out[n++] = FillCandidate{b.stop_id, 0, 0, b.stop_slot, {}};
  for (int k = 0; k < 3; ++k)
    if (b.target_ids[k] != 0) out[n++] = FillCandidate{b.target_ids[k], 0, 0, b.target_slots[k], {}};
  return n;
}

// When a position goes flat: plain reduce-only orders and the legs of finished
// brackets are cancelled, oldest first; brackets whose entry still works
// return their legs to pending and start counting afresh.
void flat_clean_up(OmsState& s, uint32_t inst, int64_t time, const BookView& book) {
  if (s.instruments[inst].reduce_only_count == 0 && s.instruments[inst].bracket_list.empty()) return;
  std::vector<FillCandidate> found;
  if (!s.candidate_pool.empty()) {
    found = std::move(s.candidate_pool.back());
    s.candidate_pool.pop_back();
  }
  const OmsInstrument& in = s.instruments[inst];
  if (in.reduce_only_count != 0)
    for (uint32_t slot : in.order_list) {
      const Order& o = s.orders[slot];
      if (o.reduce_only && static_cast<uint8_t>(o.role) < 2) found.push_back(FillCandidate{o.id, 0, 0, slot, {}});
    }
  for (uint32_t bi : in.bracket_list)
    if (s.brackets[bi].alive && s.brackets[bi].entry_done) {
      FillCandidate legs[4];
      const int n = collect_legs(s.brackets[bi], legs);
      found.insert(found.end(), legs, legs + n);
    }
  cancel_collected(s, found.data(), found.data() + found.size(), time);
  found.clear();

  // The bracket list may shrink while brackets are released: walk a copy.
  const size_t mark = found.size();
  for (uint32_t bi : s.instruments[inst].bracket_list) found.push_back(FillCandidate{0, 0, 0, bi, {}});
  for (size_t i = mark; i < found.size(); ++i) {
    const uint32_t bi = found[i].slot;
    if (!s.brackets[bi].alive) continue;
    if (s.brackets[bi].entry_done) {
      // An entry cancelled just above (a reduce-only entry) takes its legs with it.
      FillCandidate legs[4];
      const int n = collect_legs(s.brackets[bi], legs);
      cancel_collected(s, legs, legs + n, time);
      bracket_release(s, bi);
      continue;
    }
    const Bracket b = s.brackets[bi];
    const uint32_t leg_slots[4] = {b.stop_slot, b.target_slots[0], b.target_slots[1], b.target_slots[2]};
    const uint64_t leg_ids[4] = {b.stop_id, b.target_ids[0], b.target_ids[1], b.target_ids[2]};
    for (int k = 0; k < 4; ++k) {
      if (!bracket_leg_alive(s, leg_slots[k], leg_ids[k])) continue;
      if (k == 0) oms_restore_stop_leg(s, leg_slots[k]);
      const Order& o = s.orders[leg_slots[k]];
      oms_set_order_qty_price(s, leg_slots[k], o.filled,
                              o.order_type == OrderType::Limit ? o.limit_price : o.stop_price, time, book);
    }
    Bracket& r = s.brackets[bi];
    r.entry_cost = 0;
    r.entry_filled = r.exit_filled = 0;
    r.target_filled[0] = r.target_filled[1] = r.target_filled[2] = 0;
    r.avg_entry = r.trail_extreme = r.last_trail_stop = 0;
    r.trail_armed = 0;
  }
  found.clear();
  s.candidate_pool.push_back(std::move(found));
}

}  // namespace

void oms_restore_stop_leg(OmsState& s, uint32_t slot) {
  Order& o = s.orders[slot];
  if (!o.triggered) return;
  o.order_type = OrderType::Stop;
  o.triggered = 0;
  auto& mw = s.instruments[o.instrument_slot].market_working;
  auto it = std::find(mw.begin(), mw.end(), slot);
  if (it != mw.end()) mw.erase(it);
}

int64_t oms_apply_fill(OmsState& s, uint32_t slot, int64_t price, int64_t wanted, bool taker, int64_t time,
                       const BookView& book) {
  Order& o = s.orders[slot];
  const uint32_t inst = o.instrument_slot;
  OmsInstrument& in = s.instruments[inst];
  int64_t q = std::min(wanted, o.remaining());
  if (o.reduce_only) {
    const int64_t p = in.position;
    q = std::min(q, o.side == Side::Sell ? std::max<int64_t>(p, 0) : std::max<int64_t>(sat_sub(0, p), 0));
    if (q <= 0) {
      oms_cancel_order(s, slot, time, false);
      return 0;
    }
  } else if (q < 1) {
    return 0;
  }
  const int64_t fee = fill_fee(in.money_scale, q, price, taker ? in.taker_fee_bp : in.maker_fee_bp);

  o.filled += q;
  o.fill_cost += static_cast<i128>(q) * price;
  o.updated_ns = time;
  o.state = o.filled < o.qty ? OrderState::PartFilled : OrderState::Filled;
  oms_push_event(s, o, taker ? OmsEventKind::TakerFill : OmsEventKind::MakerFill);
  OmsEvent& e = s.events.back();
  e.price = price;
  e.qty = q;
  e.time = time;
  e.fee = fee;
  e.instrument_id = o.instrument_id;
  e.side = o.side;

  const int64_t sgn = side_sign(o.side);
  const int64_t p = in.position;
  const i128 c = in.cost;
  i128 raw = 0;
  if (p != 0 && (p > 0) != (sgn > 0)) {
    const i128 ap = abs128(p);
    const i128 m = std::min<i128>(ap, q);
    const i128 share = c * m / ap;
    const i128 v = p > 0 ? m : -m;
    raw = v * price - share;
    if (q > m) {
      in.position = static_cast<int64_t>((q - m) * sgn);
      in.cost = static_cast<i128>(price) * in.position;
    } else {
      in.position = static_cast<int64_t>(p - v);
      in.cost = c - share;
    }
  } else {
    in.position = sat_add(p, q * sgn);
    in.cost = c + static_cast<i128>(price) * q * sgn;
  }
  const int64_t d = sat_sub(money_from_raw(in.money_scale, raw), fee);
  in.realised = sat_add(in.realised, d);
  s.realised_total = sat_add(s.realised_total, d);
  in.last_fill_price = price;
  if (!in.in_filled_list) {
    in.in_filled_list = 1;
    s.filled_instruments.push_back(inst);
  }
  s.dirty = 1;
  oms_reindex_order(s, slot);
  const uint64_t id = o.id;
  if (o.bracket) bracket_on_fill(s, o.bracket - 1, o.role, q, price, time, book);

  Order& done = s.orders[slot];
  if (done.filled >= done.qty && done.alive && done.id == id) {
    const OrderRole role = done.role;
    const uint32_t link = done.bracket;
    const bool filled = done.state == OrderState::Filled;
    done.bracket = 0;
    oms_release_order(s, slot);
    if (link) bracket_leg_done(s, link - 1, role, filled, time);
  }
  if (s.instruments[inst].position == 0) flat_clean_up(s, inst, time, book);
  return q;
}

void oms_mark_to_market(OmsState& s, uint32_t instrument_id, int64_t price, int64_t time) {
  const uint32_t r = oms_instrument_index(s, instrument_id);
  if (r == kNoInstrumentSlot) return;
  oms_roll_if_due(s, time);
  OmsInstrument& in = s.instruments[r];
  in.last_price = price;
  in.has_last_price = 1;
  const int64_t u =
      in.position == 0 ? 0 : money_from_raw(in.money_scale, static_cast<i128>(price) * in.position - in.cost);
  s.unrealised_total = sat_add(sat_sub(s.unrealised_total, in.unrealised), u);
  in.unrealised = u;
  // Every mark publishes, a flat one too: while the day's loss is past the
  // limit each publish moves the lockout's end to a full lockout from now, and
  // whether it is past the limit depends on every shard's slot and on limits
  // that may have changed since.
  s.dirty = 1;
  oms_publish_day_pnl(s, time);
}

}  // namespace qx::oms
