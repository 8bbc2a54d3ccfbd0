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

// Cancels the plain reduce-only orders of an instrument that went flat, oldest first.
void flat_clean_up(OmsState& s, uint32_t inst, int64_t time) {
  OmsInstrument& in = s.instruments[inst];
  if (in.reduce_only_count == 0) return;
  std::vector<FillCandidate> found;
  if (!s.candidate_pool.empty()) {
    found = std::move(s.candidate_pool.back());
    s.candidate_pool.pop_back();
  }
  for (uint32_t slot : in.order_list) {
    const Order& o = s.orders[slot];
    if (o.reduce_only && static_cast<uint8_t>(o.role) < 2) found.push_back(FillCandidate{o.id, 0, 0, slot, {}});
  }
  std::sort(found.begin(), found.end(), [](const FillCandidate& a, const FillCandidate& b) { return a.id < b.id; });
  for (const FillCandidate& c : found)
    if (s.orders[c.slot].alive && s.orders[c.slot].id == c.id) oms_cancel_order(s, c.slot, time, false);
  found.clear();
  s.candidate_pool.push_back(std::move(found));
}

}  // namespace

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

  Order& done = s.orders[slot];
  if (done.filled >= done.qty && done.alive) {
    done.bracket = 0;
    oms_release_order(s, slot);
  }
  if (s.instruments[inst].position == 0) flat_clean_up(s, inst, time);
  return q;
}

void oms_mark_to_market(OmsState& s, uint32_t instrument_id, int64_t price, int64_t time) {
  const auto r = oms_instrument_slot(s, instrument_id);
  if (!r) return;
  oms_roll_if_due(s, time);
  OmsInstrument& in = s.instruments[*r];
  in.last_price = price;
  in.has_last_price = 1;
  const int64_t u =
      in.position == 0 ? 0 : money_from_raw(in.money_scale, static_cast<i128>(price) * in.position - in.cost);
  s.unrealised_total = sat_add(sat_sub(s.unrealised_total, in.unrealised), u);
  in.unrealised = u;
  s.dirty = 1;
  oms_publish_day_pnl(s, time);
}

}  // namespace qx::oms
