#pragma once
// Integer helpers of the heat and chart-mode code: floor division and
// saturating arithmetic on signed 64-bit times, prices and rows (the bars
// library's), and a saturating round of a double.
#include <cmath>
#include <cstdint>

#include "bars/sat.hpp"

namespace qx::sdk::detail {

using bars::floor_div;
using bars::sat_add;
using bars::sat_mul;
using bars::sat_sub;

// The nearest integer, saturating; 0 for NaN.
inline int64_t round_sat(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return std::llround(v);
}

}  // namespace qx::sdk::detail
