#pragma once
// The synthetic feed's tests share: small configurations, the slots of a
// configuration, and a book rebuilt from the events that checks the feed's invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "feed/router.hpp"
#include "feed/synthetic/paths.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "feed/tests/feed_drain.hpp"

namespace qx::feed {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

inline std::vector<uint32_t> slots_of(const SyntheticConfig& c) {
  std::vector<uint32_t> s;
  for (const auto& i : c.instruments) s.push_back(i.instrument.id);
  return s;
}

inline SyntheticConfig small_config(bool orders, size_t instruments) {
  std::vector<std::string_view> names = {"BTC-USD", "XRP-USD", "FOO-USD"};
  SyntheticConfig c = synthetic_practice_config(std::span(names.data(), instruments));
  c.depth = 10;
  c.order_level_book = orders;
  c.trades_per_step = 1.5;
  c.sweep_probability = 0.2;
  c.refill_probability = 0.3;
  c.virtual_clock = true;
  c.max_steps = 4000;
  return c;
}

// A book rebuilt from the events, kept by side and price, with the orders of
// an order-level book; checks the invariants the feed promises at every step.
struct ReferenceBook {
  std::map<int64_t, int64_t> side[2];
  std::map<int64_t, std::map<uint64_t, int64_t>> orders[2];  // price -> id -> size
  std::map<uint64_t, std::pair<int, int64_t>> where;         // order id -> side, price

  void apply(const MarketEvent& e) {
    const int s = e.side();
    switch (e.kind()) {
      case MarketEventKind::ClearBook:
        *this = ReferenceBook{};
        break;
      case MarketEventKind::BookLevel:
        if (e.qty > 0)
          side[s][e.price] = e.qty;
        else
          side[s].erase(e.price);
        break;
      case MarketEventKind::OrderAdd:
        orders[s][e.price][e.id] = e.qty;
        where[e.id] = {s, e.price};
        break;
      case MarketEventKind::OrderModify:
        orders[s][e.price].at(e.id) = e.qty;
        break;
      case MarketEventKind::OrderDelete:
        erase_order(s, e.price, e.id);
        break;
      case MarketEventKind::OrderFill: {
        int64_t& q = orders[s][e.price].at(e.id);
        ASSERT_LE(e.qty, q);
        q -= e.qty;
        if (q == 0) erase_order(s, e.price, e.id);
        break;
      }
      default:
        break;
    }
  }
  void erase_order(int s, int64_t price, uint64_t id) {
    auto& lv = orders[s][price];
    ASSERT_EQ(lv.count(id), 1u);
    lv.erase(id);
    if (lv.empty()) orders[s].erase(price);
    where.erase(id);
  }
  // Best bid and best ask, or a failure of the book's invariants.
  void check(bool order_level) const {
    if (order_level) {
      ASSERT_FALSE(orders[0].empty());
      ASSERT_FALSE(orders[1].empty());
      ASSERT_LT(orders[0].rbegin()->first, orders[1].begin()->first);
      ASSERT_GE(orders[0].begin()->first, 1);
      for (int s = 0; s < 2; ++s)
        for (const auto& [p, lv] : orders[s]) ASSERT_LE(lv.size(), 4u);
    } else {
      ASSERT_FALSE(side[0].empty());
      ASSERT_FALSE(side[1].empty());
      ASSERT_LT(side[0].rbegin()->first, side[1].begin()->first);
      ASSERT_GE(side[0].begin()->first, 1);
    }
  }
};

}  // namespace
}  // namespace qx::feed
