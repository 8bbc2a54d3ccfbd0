#pragma once
// Small helpers the cloud windows share: whole-file reads and ASCII white-space trimming.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace qx::app::detail {

inline std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::string trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace qx::app::detail
