#pragma once
// Ranks for rank correlations.
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace qx::macro {

// A key whose unsigned order is the IEEE total order of the double (-NaN, -inf, ...,
// -0, +0, ..., +inf, +NaN).
inline uint64_t total_order_key(double v) {
  const uint64_t b = std::bit_cast<uint64_t>(v);
  return (b >> 63) ? ~b : (b | (1ULL << 63));
}

// 1-based ranks in input order; tied values (-0 and +0 tie, NaN never ties) share the
// average of their sorted positions. Values are ordered by the IEEE total order.
std::vector<double> average_ranks(std::span<const double> values);

}  // namespace qx::macro
