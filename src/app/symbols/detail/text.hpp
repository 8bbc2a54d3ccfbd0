#pragma once
// Text helpers of the symbol search: Unicode white space over UTF-8 bytes.
// Bytes that do not start a white-space character count as text, so invalid
// UTF-8 never splits or trims anything.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"

namespace qx::app::detail {

// Length in bytes of the Unicode white-space character at `pos`, 0 when none starts there.
inline size_t unicode_space_len(std::string_view s, size_t pos) {
  uint32_t cp = 0;
  const size_t n = core::utf8_decode(s, pos, cp);
  return n != 0 && core::unicode_white_space(cp) ? n : 0;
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
