#pragma once
// 64-bit arithmetic that stops at the type's limits instead of wrapping: a
// price or size past the range stays the largest value of its sign.
#include <cstdint>
#include <limits>

namespace qx::app {

inline int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r)
             ? (b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max())
             : r;
}
inline int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_sub_overflow(a, b, &r)
             ? (b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max())
             : r;
}
inline int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_mul_overflow(a, b, &r)
             ? ((a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max())
             : r;
}

}  // namespace qx::app
