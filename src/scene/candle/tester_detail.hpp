#pragma once
// Small saturating and text helpers shared by the tester overlay's journal reading, its texts
// and labels, and its drawing.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "scene/nav/quad_util.hpp"

namespace qx::scene::tester_detail {

inline constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMinI64 = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kLimit52 = int64_t{1} << 52;
inline constexpr uint64_t kClassShift = 48;
inline constexpr uint64_t kGroupUnit = uint64_t{1} << 40;

inline bool valid52(int64_t v) {
  return static_cast<uint64_t>(v) + static_cast<uint64_t>(kLimit52 - 1) < static_cast<uint64_t>((kLimit52 << 1) - 1);
}

inline int64_t sat64(__int128 v) {
  return static_cast<int64_t>(std::clamp<__int128>(v, kMinI64, kMaxI64));
}

inline int64_t sat_add(int64_t a, int64_t b) {
  return sat64(static_cast<__int128>(a) + b);
}

inline int64_t sat_sub(int64_t a, int64_t b) {
  return sat64(static_cast<__int128>(a) - b);
}

// Quotient rounded half away from zero (b > 0).
inline __int128 div_round(__int128 a, __int128 b) {
  const __int128 q = a / b, r = a % b;
  const __int128 ar = r < 0 ? -r : r;
  if (2 * ar >= b) return a < 0 ? q - 1 : q + 1;
  return q;
}

inline bool mul_ovf(__int128 a, __int128 b, __int128& out) {
  return __builtin_mul_overflow(a, b, &out);
}

// Longest prefix of at most n bytes that does not split a character.
inline size_t utf8_prefix(std::string_view s, size_t n) {
  if (s.size() <= n) return s.size();
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return end;
}

template <size_t N>
inline uint8_t copy_text(char (&dst)[N], std::string_view src) {
  const size_t n = utf8_prefix(src, N);
  std::memset(dst, 0, N);
  if (n) std::memcpy(dst, src.data(), n);
  return static_cast<uint8_t>(n);
}

inline uint32_t faded(uint32_t c, bool f) {
  return f ? alpha_scaled(c, 0.45) : c;
}

}  // namespace qx::scene::tester_detail
