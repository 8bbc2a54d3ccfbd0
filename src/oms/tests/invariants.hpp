#pragma once
// Checks of the order-management state that must hold after every message
// and event: allowed state transitions, filled within quantity, working
// counts and quantities equal to recounts, and index tables holding exactly
// the working limit and stop orders, linked both ways under their price.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "oms/state.hpp"

namespace qx::oms::test {

// Last seen state of every order id.
struct StateTracker {
  std::map<uint64_t, OrderState> last;
};

// Whether `to` is reachable from `from` within one step (a leg may go from
// pending to working and fill at once). Final states are never left.
inline bool transition_allowed(OrderState from, OrderState to) {
  if (from == to) return true;
  switch (from) {
    case OrderState::Pending:
    case OrderState::Working:
      return to != OrderState::Refused;
    case OrderState::PartFilled:
      return to == OrderState::Pending || to == OrderState::Filled || to == OrderState::Cancelled;
    default:
      return false;
  }
}

inline void check_invariants(const OmsState& s, StateTracker& tr) {
  for (size_t slot = 0; slot < s.orders.size(); ++slot) {
    const Order& o = s.orders[slot];
    if (o.id == 0) continue;
    ASSERT_LE(o.filled, o.qty) << o.id;
    ASSERT_GE(o.filled, 0);
    auto it = tr.last.find(o.id);
    if (it != tr.last.end())
      ASSERT_TRUE(transition_allowed(it->second, o.state)) << o.id << ": " << int(it->second) << " -> " << int(o.state);
    tr.last[o.id] = o.state;
    if (o.alive) ASSERT_FALSE(state_is_final(o.state)) << o.id;
    ASSERT_EQ(oms_find_order(s, o.id).has_value(), o.alive && o.in_id_map) << o.id;
  }
  for (const OmsInstrument& in : s.instruments) {
    uint32_t working = 0;
    int64_t wq[2] = {0, 0};
    std::set<uint32_t> expect[4];
    for (uint32_t slot : in.order_list) {
      const Order& o = s.orders[slot];
      ASSERT_TRUE(o.alive);
      const bool w = (o.state == OrderState::Working || o.state == OrderState::PartFilled) && o.remaining() > 0;
      ASSERT_EQ(o.working != 0, w) << o.id;
      if (!w) continue;
      ++working;
      if (!o.reduce_only) wq[o.side == Side::Buy ? 0 : 1] += o.remaining();
      if (type_has_stop(o.order_type))
        expect[o.side == Side::Buy ? kBuyStops : kSellStops].insert(slot);
      else if (o.order_type == OrderType::Limit)
        expect[o.side == Side::Buy ? kBuyLimits : kSellLimits].insert(slot);
    }
    ASSERT_EQ(in.working_count, working);
    ASSERT_EQ(in.working_qty[0], wq[0]);
    ASSERT_EQ(in.working_qty[1], wq[1]);
    for (uint8_t t = 0; t < 4; ++t) {
      const IndexTable& tb = in.tables[t];
      std::set<uint32_t> linked;
      int64_t lo = INT64_MAX, hi = INT64_MIN;
      for (auto x = index_next_up(tb, tb.lowest_key, tb.highest_key); x;
           x = *x < tb.highest_key ? index_next_up(tb, *x + 1, tb.highest_key) : std::nullopt) {
        const QueueEnds* q = core::paged_get(tb.pages, *x);
        ASSERT_NE(q, nullptr);
        ASSERT_NE(q->first, 0u) << "occupied price without orders " << *x;
        uint32_t prev = 0;
        for (uint32_t l = q->first; l; l = s.queue[l - 1].next) {
          const Order& o = s.orders[l - 1];
          ASSERT_EQ(s.queue[l - 1].prev, prev);
          ASSERT_EQ(s.queue[l - 1].id, o.id);
          ASSERT_EQ(o.index_table, t);
          ASSERT_EQ(o.index_price, *x);
          ASSERT_TRUE(linked.insert(l - 1).second);
          prev = l;
        }
        ASSERT_EQ(q->last, prev);
        lo = std::min(lo, *x);
        hi = std::max(hi, *x);
      }
      ASSERT_EQ(linked, expect[t]) << "table " << int(t);
      ASSERT_EQ(tb.order_count, linked.size());
      ASSERT_EQ(tb.lowest_price, lo);
      ASSERT_EQ(tb.highest_price, hi);
    }
  }
}

}  // namespace qx::oms::test
