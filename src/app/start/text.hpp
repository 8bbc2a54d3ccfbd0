#pragma once
// Small text helpers shared by the start's file readers.
#include <string_view>

namespace qx::app {

// Without ASCII white space (space, tab, line feed, vertical tab, form feed, carriage return) at either end.
inline std::string_view trim_space(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || (t.front() >= '\t' && t.front() <= '\r'))) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || (t.back() >= '\t' && t.back() <= '\r'))) t.remove_suffix(1);
  return t;
}

}  // namespace qx::app
