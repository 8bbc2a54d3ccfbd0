#pragma once
// Integer helpers shared inside core: floor division and arithmetic that saturates at the
// ends of the signed 64-bit range instead of wrapping. Private to core.
#include <cstdint>
#include <limits>

namespace qx::core::detail {

// a / b rounded toward minus infinity (b != 0).
constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// a mod b with the sign of b.
constexpr int64_t floor_mod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

constexpr int64_t saturate(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

constexpr int64_t sat_add(int64_t a, int64_t b) {
  return saturate(static_cast<__int128>(a) + b);
}
constexpr int64_t sat_sub(int64_t a, int64_t b) {
  return saturate(static_cast<__int128>(a) - b);
}
constexpr int64_t sat_mul(int64_t a, int64_t b) {
  return saturate(static_cast<__int128>(a) * b);
}

}  // namespace qx::core::detail
