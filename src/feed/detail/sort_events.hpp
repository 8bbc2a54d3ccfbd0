// A stable sort of market events.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "core/market_event.hpp"

namespace qx::feed::detail {

// std::stable_sort's scratch buffer comes from plain operator new, which ignores
// the 64-byte alignment of MarketEvent (constructing into it is undefined and was
// caught misaligned): the order is found on indices and the events copied once.
template <class Less>
void stable_sort_events(std::vector<core::MarketEvent>& v, Less less) {
  std::vector<uint32_t> order(v.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return less(v[a], v[b]); });
  std::vector<core::MarketEvent> sorted;
  sorted.reserve(v.size());
  for (uint32_t i : order) sorted.push_back(v[i]);
  v.swap(sorted);
}

}  // namespace qx::feed::detail
