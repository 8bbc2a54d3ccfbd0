#pragma once
// UTF-8 checks shared by the module's readers and text cutters. Private to core.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qx::core::detail {

// Whether [p, end) is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool utf8_valid(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    // Eight ASCII bytes at a time.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < n) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    p += n;
  }
  return true;
}

inline bool utf8_valid(std::string_view t) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  return utf8_valid(p, p + t.size());
}

// The longest prefix of `text` of at most `max` bytes that does not split a character
// (continuation bytes after the cut are dropped with their lead byte).
inline std::string_view utf8_cut(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace qx::core::detail
