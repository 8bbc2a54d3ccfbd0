/*
 * Sorts positions instead of the values, then walks the sorted order in runs of equal values and
 * writes each run's average rank back to the input places.
 */
#include "macro/core/ranks.hpp"

#include <algorithm>
#include <numeric>

namespace qx::macro {

std::vector<double> average_ranks(std::span<const double> values) {
  const size_t n = values.size();
  std::vector<size_t> idx(n);
  std::iota(idx.begin(), idx.end(), size_t{0});
  std::stable_sort(idx.begin(), idx.end(),
                   [&](size_t a, size_t b) { return total_order_key(values[a]) < total_order_key(values[b]); });
  std::vector<double> ranks(n, 0.0);
  size_t a = 0;
  while (a < n) {
    size_t b = a;
    // == makes -0 and +0 one run and keeps every NaN apart
    while (b + 1 < n && values[idx[b + 1]] == values[idx[a]]) ++b;
    // a and b are 0-based, hence the 1. For {3, 1, 2, 2} the twos hold places 1 and 2, so both get
    // 3 / 2 + 1 = 2.5.
    const double r = static_cast<double>(a + b) / 2.0 + 1.0;
    for (size_t k = a; k <= b; ++k) ranks[idx[k]] = r;
    a = b + 1;
  }
  return ranks;
}

}  // namespace qx::macro
