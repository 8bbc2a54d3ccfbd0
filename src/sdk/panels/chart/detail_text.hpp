#pragma once
// Text joining for the chart's messages (std::format is not available on every
// toolchain this builds with).
#include <initializer_list>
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

}  // namespace qx::sdk::detail
