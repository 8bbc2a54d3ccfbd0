#pragma once
// UTF-8 decoding for the import's readers: foreign files may hold any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::import::detail {

// Decodes one code point at `i` and moves past it; false (and `i` unchanged) for an
// invalid sequence.
inline bool next_code_point(std::string_view s, size_t& i, uint32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  size_t n = 0;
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
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return false;
  i += n;
  return true;
}

// The text with every invalid byte shown as U+FFFD.
inline std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = i;
    uint32_t cp = 0;
    if (next_code_point(s, i, cp)) {
      out.append(s.substr(at, i - at));
    } else {
      out += "\xEF\xBF\xBD";
      i = at + 1;
    }
  }
  return out;
}

}  // namespace qx::import::detail
