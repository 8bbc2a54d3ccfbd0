#pragma once
// Trimming a text by an ASCII rule. Each rule is its own function, for callers whose
// text's rule is that set of bytes; Unicode white space is trim_unicode_white in utf8.hpp.
#include <string_view>

namespace qx::core {

// The text without the given ASCII bytes at either end.
constexpr std::string_view trim_bytes(std::string_view s, std::string_view bytes) {
  const size_t a = s.find_first_not_of(bytes);
  return a == std::string_view::npos ? s.substr(s.size()) : s.substr(a, s.find_last_not_of(bytes) + 1 - a);
}

// ASCII white space at either end taken off: space, tab, line feed, vertical tab, form
// feed and carriage return.
constexpr std::string_view trim_ascii_white(std::string_view s) {
  return trim_bytes(s, " \t\n\v\f\r");
}

// Space, tab, carriage return and line feed at either end taken off.
constexpr std::string_view trim_space_tab_newline(std::string_view s) {
  return trim_bytes(s, " \t\r\n");
}

// Spaces and tabs at either end taken off.
constexpr std::string_view trim_space_tab(std::string_view s) {
  return trim_bytes(s, " \t");
}

}  // namespace qx::core
