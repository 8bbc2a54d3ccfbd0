#pragma once
// Small helpers the chart's trading and input files share: text joining
// (std::format is not available on every toolchain this builds with) and
// saturating integer steps for prices and quantities from outside data.
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

namespace qx::sdk::detail {

inline std::string join(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts) out += p;
  return out;
}

inline int64_t add_sat(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}
inline int64_t sub_sat(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}
inline int64_t abs_sat(int64_t v) {
  if (v == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
  return v < 0 ? -v : v;
}

}  // namespace qx::sdk::detail
