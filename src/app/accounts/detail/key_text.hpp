#pragma once
// Text rules of the key form over UTF-8: Unicode white space, control characters
// (U+0000-U+001F, U+007F-U+009F) and counts in characters. A byte that does not start a
// valid sequence counts as one character of text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace qx::app {

// The code point at `pos` and its length in bytes (a bad byte: itself, length 1).
inline char32_t utf8_at(std::string_view s, size_t pos, size_t& len) {
  const auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = b(pos);
  const auto cont = [&](size_t i) { return (b(i) & 0xC0) == 0x80; };
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if (c >= 0xC2 && c <= 0xDF && cont(pos + 1)) {
    len = 2;
    return char32_t(((c & 0x1F) << 6) | (b(pos + 1) & 0x3F));
  }
  if (c >= 0xE0 && c <= 0xEF && cont(pos + 1) && cont(pos + 2)) {
    len = 3;
    return char32_t(((c & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F));
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(pos + 1) && cont(pos + 2) && cont(pos + 3)) {
    len = 4;
    return char32_t(((c & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) |
                    (b(pos + 3) & 0x3F));
  }
  len = 1;
  return char32_t(0xFFFD);
}

inline bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Without Unicode white space at either end.
inline std::string_view key_trim_space(std::string_view s) {
  return core::trim_unicode_white(s);
}

inline bool has_space_or_control(std::string_view s) {
  size_t len = 0;
  for (size_t i = 0; i < s.size(); i += len) {
    const char32_t c = utf8_at(s, i, len);
    if (core::unicode_white_space(uint32_t(c)) || is_control(c)) return true;
  }
  return false;
}

// The text without its control characters.
inline std::string strip_controls(std::string_view s) {
  std::string out;
  size_t len = 0;
  for (size_t i = 0; i < s.size(); i += len)
    if (!is_control(utf8_at(s, i, len))) out.append(s.substr(i, len));
  return out;
}

inline size_t char_count(std::string_view s) {
  size_t n = 0, len = 0;
  for (size_t i = 0; i < s.size(); i += len, ++n) utf8_at(s, i, len);
  return n;
}

// The first `n` characters.
inline std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0, len = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k, i += len) utf8_at(s, i, len);
  return s.substr(0, i);
}

// The last `n` characters.
inline std::string_view last_chars(std::string_view s, size_t n) {
  const size_t total = char_count(s);
  if (total <= n) return s;
  size_t i = 0, len = 0;
  for (size_t k = 0; k < total - n; ++k, i += len) utf8_at(s, i, len);
  return s.substr(i);
}

}  // namespace qx::app
