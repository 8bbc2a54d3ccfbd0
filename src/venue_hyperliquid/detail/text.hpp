/*
 * Turns arbitrary bytes into well-formed UTF-8 in one forward pass, copying good sequences
 * unchanged.
 */
#pragma once
// Text helpers private to the Hyperliquid feed.
#include <string>
#include <string_view>

namespace qx::venue_hyperliquid::detail {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
inline std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = 0;
    // These bounds apply to the second byte only. The special cases below shut out overlong forms
    // (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    size_t k = 1;
    for (; len != 0 && k < len && i + k < n; ++k) {
      const unsigned char d = s[i + k];
      if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
    }
    if (len != 0 && k == len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips just the bytes that fitted, and at least one: E2 82 41 gives one U+FFFD for E2 82,
      // then 41 is read afresh as "A".
      i += len == 0 ? 1 : k;
    }
  }
  return out;
}

}  // namespace qx::venue_hyperliquid::detail
