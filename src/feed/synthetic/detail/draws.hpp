#pragma once
// The derived draws of the practice market's generators.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/hash.hpp"

namespace qx::feed::detail {

// Uniform in [0, 1) from the top 53 bits of one output.
inline double synthetic_uniform(core::Rng& r) {
  return static_cast<double>(core::rng_next_u64(r) >> 11) * 0x1.0p-53;
}
// An index into a table of 1024 from the top 10 bits of one output.
inline size_t synthetic_table_index(core::Rng& r) {
  return static_cast<size_t>(core::rng_next_u64(r) >> 54);
}
// A standard normal from two uniforms (Box-Muller, cosine branch only).
inline double synthetic_normal(core::Rng& r) {
  const double u1 = synthetic_uniform(r);
  const double u2 = synthetic_uniform(r);
  return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(6.283185307179586 * u2);
}
// A double to a signed 64-bit integer, saturating; not-a-number gives 0.
inline int64_t synthetic_saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace qx::feed::detail
