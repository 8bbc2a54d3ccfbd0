// The paper venue: order start against the displayed book, fills of resting
// orders by queue position as trades print, stop triggers, and the upkeep of
// queue estimates and consumed liquidity as the book changes.
#include <algorithm>

#include "oms/state.hpp"

namespace qx::oms {

namespace {

template <class V>
V take_scratch(std::vector<V>& pool) {
  if (pool.empty()) return V{};
  V v = std::move(pool.back());
  pool.pop_back();
  return v;
}

template <class V>
void give_scratch(std::vector<V>& pool, V&& v) {
  v.clear();
  pool.push_back(std::move(v));
}

bool same_order(const OmsState& s, uint32_t slot, uint64_t id) {
  const Order& o = s.orders[slot];
  return o.alive && o.id == id;
}

uint8_t own_book_side(Side side) {
  return side == Side::Buy ? kBid : kAsk;
}
uint8_t opposite_book_side(Side side) {
  return side == Side::Buy ? kAsk : kBid;
}

// Liquidity already taken at (side, price).
int64_t consumed_at(const OmsInstrument& in, uint8_t side, int64_t price) {
  for (const ConsumedLevel& c : in.consumed)
    if (c.side == side && c.price == price) return c.qty;
  return 0;
}

void add_consumed(OmsInstrument& in, uint8_t side, int64_t price, int64_t qty) {
  for (ConsumedLevel& c : in.consumed)
    if (c.side == side && c.price == price) {
      c.qty = sat_add(c.qty, qty);
      return;
    }
  in.consumed.push_back(ConsumedLevel{price, side, qty});
}

bool beyond_limit(Side side, int64_t price, std::optional<int64_t> limit) {
  return limit && (side == Side::Buy ? price > *limit : price < *limit);
}

// Fill-or-kill: whether the whole remainder is on display (less what own
// orders took) within the limit.
bool fok_available(const OmsInstrument& in, const Order& o, std::optional<int64_t> limit, const BookView& book) {
  const uint8_t opp = opposite_book_side(o.side);
  const int64_t want = o.remaining();
  int64_t sum = 0;
  auto visit = [&](int64_t price, int64_t size) {
    if (beyond_limit(o.side, price, limit)) return false;
    sum = sat_add(sum, std::max<int64_t>(sat_sub(size, consumed_at(in, opp, price)), 0));
    return sum < want;
  };
  book.visit_levels(opp, UINT64_MAX, visit);
  return sum >= want;
}

// Keeps a triggered stop's remainder working as a market order, oldest id first.
void keep_market_working(OmsState& s, uint32_t slot) {
  oms_reindex_order(s, slot);
  OmsInstrument& in = s.instruments[s.orders[slot].instrument_slot];
  const uint64_t id = s.orders[slot].id;
  auto it = std::lower_bound(in.market_working.begin(), in.market_working.end(), id,
                             [&](uint32_t a, uint64_t v) { return s.orders[a].id < v; });
  in.market_working.insert(it, slot);
}

// Ids of the instrument's working market remainders, before fills change the list.
void collect_market_working(const OmsState& s, const OmsInstrument& in, CandidateScratch& out) {
  for (uint32_t slot : in.market_working) out.push_back(FillCandidate{s.orders[slot].id, 0, 0, slot, {}});
}

// Working market remainders walk the book again after it changed.
void retry_market_working(OmsState& s, uint32_t inst, int64_t time, const BookView& book) {
  if (s.instruments[inst].market_working.empty()) return;
  CandidateScratch ids = take_scratch(s.candidate_pool);
  collect_market_working(s, s.instruments[inst], ids);
  for (const FillCandidate& c : ids)
    if (same_order(s, c.slot, c.id)) oms_take_liquidity(s, c.slot, std::nullopt, time, book);
  give_scratch(s.candidate_pool, std::move(ids));
}

template <class F>
void for_each_queued(OmsState& s, IndexTable& t, int64_t price, F&& f) {
  if (t.order_count == 0 || price < t.lowest_price || price > t.highest_price) return;
  const QueueEnds* q = core::paged_get(t.pages, price);
  if (q == nullptr) return;
  for (uint32_t link = q->first; link != 0;) {
    const uint32_t slot = link - 1;
    link = s.queue[slot].next;
    f(slot);
  }
}

void cap_queue(OmsState& s, IndexTable& t, int64_t price, int64_t displayed) {
  const int64_t cap = std::max<int64_t>(displayed, 0);
  for_each_queued(s, t, price, [&](uint32_t slot) {
    QueueLink& o = s.queue[slot];
    o.ahead = std::min(o.ahead, cap);
  });
}

void collect_level(OmsState& s, IndexTable& t, int64_t price, CandidateKind kind, CandidateScratch& out) {
  for_each_queued(s, t, price, [&](uint32_t slot) {
    out.push_back(FillCandidate{s.queue[slot].id, 0, price, slot, kind});
  });
}

void queue_pass(OmsState& s, IndexTable& t, int64_t price, int64_t q, CandidateScratch& out) {
  for_each_queued(s, t, price, [&](uint32_t slot) {
    QueueLink& o = s.queue[slot];
    const int64_t d = o.ahead;
    o.ahead = std::max<int64_t>(sat_sub(d, q), 0);
    if (q > d) out.push_back(FillCandidate{o.id, sat_sub(q, d), price, slot, CandidateKind::Queue});
  });
}

// Limit orders of one side through and at the trade price. `down`: buy limits
// (highest first, down to P); otherwise sell limits (lowest first, up to P).
void collect_limits(OmsState& s, IndexTable& t, bool down, int64_t p, int64_t q, bool queue_side,
                    CandidateScratch& out) {
  if (t.order_count == 0) return;
  int64_t cur = down ? t.highest_price : t.lowest_price;
  if (down ? cur < p : cur > p) return;
  while (cur != p) {
    collect_level(s, t, cur, CandidateKind::Through, out);
    auto next = down ? index_next_down(t, cur - 1, p) : index_next_up(t, cur + 1, p);
    if (!next) return;
    cur = *next;
  }
  if (queue_side) queue_pass(s, t, p, q, out);
}

// Stops at or through the trade price. `up`: buy stops (lowest first, up to P).
void collect_stops(OmsState& s, IndexTable& t, bool up, int64_t p, CandidateScratch& out) {
  if (t.order_count == 0) return;
  int64_t cur = up ? t.lowest_price : t.highest_price;
  if (up ? cur > p : cur < p) return;
  for (;;) {
    collect_level(s, t, cur, CandidateKind::StopTrigger, out);
    if (cur == p) return;
    auto next = up ? index_next_up(t, cur + 1, p) : index_next_down(t, cur - 1, p);
    if (!next) return;
    cur = *next;
  }
}

void trigger_stop(OmsState& s, uint32_t slot, int64_t time, const BookView& book) {
  Order& o = s.orders[slot];
  oms_push_event(s, o, OmsEventKind::StopTriggered);
  o.order_type = o.order_type == OrderType::StopLimit ? OrderType::Limit : OrderType::Market;
  o.triggered = 1;
  o.updated_ns = time;
  if (o.order_type == OrderType::Limit)
    s.queue[slot].ahead = std::max<int64_t>(book.level_size(own_book_side(o.side), o.limit_price), 0);
  oms_reindex_order(s, slot);
  oms_activate_order(s, slot, time, book);
}

// Whether a print at p reaches a working order: a market remainder, buy
// limits at or above it, sell limits at or below, buy stops at or below,
// sell stops at or above (what the collections below would find).
bool print_reaches_orders(const OmsInstrument& in, int64_t p) {
  const IndexTable* t = in.tables;
  return !in.market_working.empty() || (t[kBuyLimits].order_count != 0 && t[kBuyLimits].highest_price >= p) ||
         (t[kSellLimits].order_count != 0 && t[kSellLimits].lowest_price <= p) ||
         (t[kBuyStops].order_count != 0 && t[kBuyStops].lowest_price <= p) ||
         (t[kSellStops].order_count != 0 && t[kSellStops].highest_price >= p);
}

void match_trade(OmsState& s, uint32_t inst, int64_t p, int64_t q, uint8_t aggressor, int64_t time,
                 const BookView& book);

}  // namespace

void oms_take_liquidity(OmsState& s, uint32_t slot, std::optional<int64_t> limit, int64_t time, const BookView& book) {
  const Order& o = s.orders[slot];
  if (o.remaining() < 1) return;
  OmsInstrument& in = s.instruments[o.instrument_slot];
  const uint8_t opp = opposite_book_side(o.side);
  const Side side = o.side;
  const uint64_t id = o.id;
  LevelScratch levels = take_scratch(s.level_pool);
  int64_t want = o.remaining();
  auto visit = [&](int64_t price, int64_t size) {
    if (beyond_limit(side, price, limit)) return false;
    const int64_t c = consumed_at(in, opp, price);
    if (c < size) {
      levels.emplace_back(price, sat_sub(size, c));
      want = sat_sub(want, sat_sub(size, c));
    }
    return want > 0;
  };
  book.visit_levels(opp, UINT64_MAX, visit);
  for (const auto& [price, avail] : levels) {
    if (!same_order(s, slot, id) || s.orders[slot].remaining() < 1) break;
    const int64_t q = std::min(avail, s.orders[slot].remaining());
    const int64_t f = oms_apply_fill(s, slot, price, q, true, time, book);
    if (f != 0) add_consumed(s.instruments[s.orders[slot].instrument_slot], opp, price, f);
    if (f < q) break;
  }
  give_scratch(s.level_pool, std::move(levels));
}

void oms_activate_order(OmsState& s, uint32_t slot, int64_t time, const BookView& book) {
  Order& o = s.orders[slot];
  if (type_has_stop(o.order_type)) {
    oms_reindex_order(s, slot);
    return;
  }
  const uint64_t id = o.id;
  const bool is_limit = o.order_type == OrderType::Limit;
  const std::optional<int64_t> limit = is_limit ? std::optional<int64_t>(o.limit_price) : std::nullopt;
  if (o.time_in_force == TimeInForce::Fok && !fok_available(s.instruments[o.instrument_slot], o, limit, book)) {
    oms_cancel_order(s, slot, time, false);
    return;
  }
  const bool rests = o.time_in_force == TimeInForce::Day || o.time_in_force == TimeInForce::Gtc;
  if (is_limit) {
    const auto best = book.best(opposite_book_side(o.side));
    if (best && (o.side == Side::Buy ? *limit >= best->price : best->price >= *limit)) {
      oms_take_liquidity(s, slot, limit, time, book);
      if (!same_order(s, slot, id)) return;
    }
    if (rests) {
      Order& r = s.orders[slot];
      s.queue[slot].ahead = std::max<int64_t>(book.level_size(own_book_side(r.side), r.limit_price), 0);
      oms_reindex_order(s, slot);
      return;
    }
  } else {
    oms_take_liquidity(s, slot, std::nullopt, time, book);
    if (!same_order(s, slot, id)) return;
    // A triggered stop that rests must not be dropped for want of liquidity:
    // its remainder keeps working until the market can take it.
    if (rests && s.orders[slot].triggered) {
      keep_market_working(s, slot);
      return;
    }
  }
  oms_cancel_order(s, slot, time, false);
}

void oms_on_market_event(OmsState& s, uint32_t instrument_id, int64_t p, int64_t q, uint8_t aggressor, int64_t time,
                         const BookView& book) {
  const uint32_t r = oms_instrument_index(s, instrument_id);
  if (r == kNoInstrumentSlot) return;
  oms_roll_if_due(s, time);
  s.instruments[r].last_price = p;
  s.instruments[r].has_last_price = 1;
  // Most prints pass far from every resting order: nothing to collect then.
  if (s.instruments[r].working_count != 0 && print_reaches_orders(s.instruments[r], p))
    match_trade(s, r, p, q, aggressor, time, book);
  if (s.instruments[r].trailing_count != 0) bracket_trail_pass(s, r, p, time, book);
  oms_publish_day_pnl(s, time);
}

namespace {

void match_trade(OmsState& s, uint32_t inst, int64_t p, int64_t q, uint8_t aggressor, int64_t time,
                 const BookView& book) {
  CandidateScratch cands = take_scratch(s.candidate_pool);

  // Market remainders that were working before this print take from it,
  // oldest first, at most its size in all.
  if (!s.instruments[inst].market_working.empty()) {
    collect_market_working(s, s.instruments[inst], cands);
    int64_t avail = q;
    for (const FillCandidate& c : cands) {
      if (avail <= 0) break;
      if (!same_order(s, c.slot, c.id) || !s.orders[c.slot].working) continue;
      avail -= oms_apply_fill(s, c.slot, p, std::min(avail, s.orders[c.slot].remaining()), true, time, book);
    }
    cands.clear();
  }

  OmsInstrument& in = s.instruments[inst];
  collect_limits(s, in.tables[kBuyLimits], true, p, q, aggressor == 2, cands);
  collect_limits(s, in.tables[kSellLimits], false, p, q, aggressor == 1, cands);
  collect_stops(s, in.tables[kBuyStops], true, p, cands);
  collect_stops(s, in.tables[kSellStops], false, p, cands);

  int64_t given[2] = {0, 0};  // volume of this print given at P, buy and sell orders
  for (const FillCandidate& c : cands) {
    if (!same_order(s, c.slot, c.id) || !s.orders[c.slot].working) continue;
    const Order& o = s.orders[c.slot];
    const bool in_limits = o.index_table == kBuyLimits || o.index_table == kSellLimits;
    const bool buy = o.side == Side::Buy;
    switch (c.kind) {
      case CandidateKind::Through:
        // Only while the order still rests where it was found, through the print.
        if (in_limits && o.index_price == c.price && (buy ? o.index_price > p : o.index_price < p))
          oms_apply_fill(s, c.slot, o.limit_price, o.remaining(), false, time, book);
        break;
      case CandidateKind::Queue: {
        if (!in_limits || o.index_price != p) break;
        const int64_t avail = sat_sub(c.qty, given[buy ? 0 : 1]);
        if (avail <= 0) break;
        given[buy ? 0 : 1] += oms_apply_fill(s, c.slot, p, std::min(o.remaining(), avail), false, time, book);
        break;
      }
      case CandidateKind::StopTrigger:
        if ((o.index_table == kBuyStops && o.index_price <= p) || (o.index_table == kSellStops && o.index_price >= p))
          trigger_stop(s, c.slot, time, book);
        break;
    }
  }
  give_scratch(s.candidate_pool, std::move(cands));
}

}  // namespace

void oms_on_level_update(OmsState& s, uint32_t instrument_id, uint8_t book_side, int64_t price, int64_t size,
                         int64_t time, const BookView& book) {
  const uint32_t r = oms_instrument_index(s, instrument_id);
  if (r == kNoInstrumentSlot) return;
  oms_roll_if_due(s, time);
  OmsInstrument& in = s.instruments[r];
  const uint8_t side = book_side == kBid ? kBid : kAsk;
  for (size_t i = 0; i < in.consumed.size(); ++i)
    if (in.consumed[i].side == side && in.consumed[i].price == price) {
      in.consumed[i] = in.consumed.back();
      in.consumed.pop_back();
      break;
    }
  cap_queue(s, in.tables[side == kBid ? kBuyLimits : kSellLimits], price, size);
  retry_market_working(s, r, time, book);
  // A market remainder may have filled just now: the next order is checked
  // against the day result including it.
  oms_publish_day_pnl(s, time);
}

void oms_on_quiet_level_update(OmsState& s, int64_t time) {
  oms_roll_if_due(s, time);
  oms_publish_day_pnl(s, time);
}

void oms_on_book_clear(OmsState& s, uint32_t instrument_id) {
  if (const auto r = oms_instrument_slot(s, instrument_id)) s.instruments[*r].consumed.clear();
}

void oms_on_snapshot_end(OmsState& s, uint32_t instrument_id, int64_t time, const BookView& book) {
  const auto r = oms_instrument_slot(s, instrument_id);
  if (!r) return;
  oms_roll_if_due(s, time);
  OmsInstrument& in = s.instruments[*r];
  in.consumed.clear();
  for (uint8_t side : {kBid, kAsk}) {
    IndexTable& t = in.tables[side == kBid ? kBuyLimits : kSellLimits];
    if (t.order_count == 0) continue;
    for (std::optional<int64_t> x = t.lowest_price; x;
         x = *x < t.highest_price ? index_next_up(t, *x + 1, t.highest_price) : std::nullopt)
      cap_queue(s, t, *x, book.level_size(side, *x));
  }
  retry_market_working(s, *r, time, book);
  oms_publish_day_pnl(s, time);
}

}  // namespace qx::oms
