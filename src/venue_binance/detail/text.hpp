#pragma once
// Small text helpers shared by the Binance REST callers.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/trim.hpp"

namespace qx::venue_binance::detail {

// A header's number: trimmed, an optional '+', then decimal digits of any
// count (leading zeros included) whose value is at most max.
inline std::optional<uint64_t> header_number(std::string_view v, uint64_t max) {
  v = core::trim_space_tab_newline(v);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(n, uint64_t{10}, &n) || __builtin_add_overflow(n, uint64_t(c - '0'), &n))
      return std::nullopt;
  }
  if (n > max) return std::nullopt;
  return n;
}

}  // namespace qx::venue_binance::detail
