#pragma once
// Small helpers the cloud windows share: whole-file reads and white-space trimming.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace qx::app::detail {

inline std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Without Unicode white space at either end (a pasted text may carry no-break spaces).
inline std::string trim_space(std::string_view s) {
  return std::string(core::trim_unicode_white(s));
}

}  // namespace qx::app::detail
