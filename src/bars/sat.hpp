#pragma once
// Saturating arithmetic shared by the aggregations: sums clamp at the type's
// limits instead of wrapping, so a runaway feed shows a pinned value rather
// than a sign flip.
#include <cstdint>
#include <limits>

namespace qx::bars {

inline constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// a + b clamped to the signed 64-bit range.
inline int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI64Max : kI64Min;
  return r;
}

// a - b clamped to the signed 64-bit range.
inline int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kI64Max : kI64Min;
  return r;
}

// a * b clamped to the signed 64-bit range.
inline int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? kI64Min : kI64Max;
  return r;
}

// a + b stopping at the unsigned 32-bit maximum.
inline uint32_t sat_add_u32(uint32_t a, uint32_t b) {
  uint32_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<uint32_t>::max();
  return r;
}

// Narrows a 128-bit value to the signed 64-bit range.
inline int64_t sat_from_i128(__int128 v) {
  if (v > static_cast<__int128>(kI64Max)) return kI64Max;
  if (v < static_cast<__int128>(kI64Min)) return kI64Min;
  return static_cast<int64_t>(v);
}

// floor(a / b) for b > 0, also for negative a.
inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

// The row of price key k for row size g (0 acts as 1).
inline int64_t row_of(int64_t k, uint32_t g) {
  return g <= 1 ? k : floor_div(k, static_cast<int64_t>(g));
}

// The price of row r for row size g, saturating.
inline int64_t row_price(int64_t r, uint32_t g) {
  return g <= 1 ? r : sat_mul(r, static_cast<int64_t>(g));
}

}  // namespace qx::bars
