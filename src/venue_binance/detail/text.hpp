#pragma once
// Small text helpers shared by the Binance REST callers.
#include <string_view>

namespace qx::venue_binance::detail {

// s without leading and trailing spaces, tabs, CR and LF (header values, bodies).
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace qx::venue_binance::detail
