/*
 * Drops columns one at a time, the highest rank number first, until the widths left plus the gaps
 * between them fit the space.
 */
#include "app/trading/column_fit.hpp"

#include <algorithm>

namespace qx::app {

std::vector<uint32_t> fit_columns(std::span<const float> need, std::span<const uint8_t> rank, float avail, float gap) {
  const uint32_t n = static_cast<uint32_t>(std::min(need.size(), rank.size()));
  std::vector<uint32_t> kept(n);
  for (uint32_t i = 0; i < n; ++i) kept[i] = i;
  const auto width = [&] {
    float w = 0;
    for (uint32_t i : kept) w += need[i];
    return w + gap * static_cast<float>(kept.empty() ? 0 : kept.size() - 1);
  };
  // Negated so that a NaN width counts as too wide; the loop still ends at one column.
  while (kept.size() > 1 && !(width() <= avail)) {
    // The least important column; among equals the one furthest right.
    auto drop = kept.begin();
    for (auto it = kept.begin(); it != kept.end(); ++it)
      if (rank[*it] >= rank[*drop]) drop = it;
    kept.erase(drop);
  }
  return kept;
}

}  // namespace qx::app
