#pragma once
// Text helpers of the symbol search: Unicode white space over UTF-8 bytes.
// Bytes that do not start a white-space character count as text, so invalid
// UTF-8 never splits or trims anything.
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"

namespace qx::app::detail {

// Length in bytes of the Unicode white-space character at `pos`, 0 when none starts there.
inline size_t unicode_space_len(std::string_view s, size_t pos) {
  const auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = at(pos);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2) return (at(pos + 1) == 0x85 || at(pos + 1) == 0xA0) ? 2 : 0;
  if (c == 0xE1) return (at(pos + 1) == 0x9A && at(pos + 2) == 0x80) ? 3 : 0;
  if (c == 0xE3) return (at(pos + 1) == 0x80 && at(pos + 2) == 0x80) ? 3 : 0;
  if (c == 0xE2) {
    const unsigned b = at(pos + 1), d = at(pos + 2);
    if (b == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
    if (b == 0x81 && d == 0x9F) return 3;
  }
  return 0;
}

// The text without Unicode white space at either end.
inline std::string_view trim_unicode_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const size_t n = unicode_space_len(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    const size_t n = unicode_space_len(s, i);
    if (n == 0) {
      ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return s.substr(begin, end - begin);
}

// The pieces between runs of Unicode white space, empty pieces dropped.
inline std::vector<std::string_view> split_unicode_space(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    const size_t n = unicode_space_len(s, i);
    if (n == 0) {
      ++i;
      continue;
    }
    if (i > start) out.push_back(s.substr(start, i - start));
    i += n;
    start = i;
  }
  if (s.size() > start) out.push_back(s.substr(start));
  return out;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
inline bool utf8_well_formed(std::string_view s) {
  return core::utf8_valid(s);
}

}  // namespace qx::app::detail
