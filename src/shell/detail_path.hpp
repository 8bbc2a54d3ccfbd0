#pragma once
// Paths of places in a stored document ("links.2.instrument"). Private to the module.
#include <string>
#include <string_view>

namespace qx::shell::detail {

// prefix + "." + key, or the key alone when the prefix is empty.
inline std::string path_join(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  std::string out(prefix);
  out += '.';
  out += key;
  return out;
}
inline std::string path_join(std::string_view prefix, size_t index) {
  return path_join(prefix, std::to_string(index));
}

}  // namespace qx::shell::detail
