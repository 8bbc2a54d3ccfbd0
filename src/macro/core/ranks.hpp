#pragma once
// Ranks for rank correlations, in the total order of numbers.hpp.
#include <span>
#include <vector>

#include "macro/core/numbers.hpp"

namespace qx::macro {

// 1-based ranks in input order; tied values (-0 and +0 tie, NaN never ties) share the
// average of their sorted positions. Values are ordered by the IEEE total order.
std::vector<double> average_ranks(std::span<const double> values);

}  // namespace qx::macro
