#pragma once
// Decimal numbers inside settings texts ("time:60", "composite:5", "band:3"): an
// optional "+" ("-" too for signed types), at least one digit, nothing else, no
// overflow.
#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace qx::sdk::detail {

template <class T>
std::optional<T> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  } else if (!s.empty() && s.front() == '-' && !std::is_signed_v<T>) {
    return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace qx::sdk::detail
