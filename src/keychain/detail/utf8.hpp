#pragma once
// Strict UTF-8 decoding shared by the credential text checks: no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence at the end.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx::keychain::detail {

// Decodes the code point starting at s[i] into cp and moves i past it; false (i and cp
// unspecified) where the bytes there are not well-formed UTF-8.
inline bool utf8_next(std::string_view s, size_t& i, uint32_t& cp) {
  const uint8_t b = static_cast<uint8_t>(s[i]);
  size_t n;
  if (b < 0x80) {
    cp = b;
    n = 1;
  } else if (b >= 0xc2 && b <= 0xdf) {
    cp = b & 0x1f;
    n = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    cp = b & 0x0f;
    n = 3;
  } else if (b >= 0xf0 && b <= 0xf4) {
    cp = b & 0x07;
    n = 4;
  } else {
    return false;
  }
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    const uint8_t c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xc0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3f);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
    return false;
  i += n;
  return true;
}

}  // namespace qx::keychain::detail
