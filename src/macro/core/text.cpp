/*
 * Recognises Unicode white space directly in UTF-8 bytes and checks text for well-formed UTF-8,
 * without allocating. One prefix matcher serves both the length query and the trimming; trimming
 * at the end works by trying that matcher on short suffixes. The validity check is separate and
 * decodes each sequence itself. Trimming returns a view into the caller's text, which must outlive
 * it.
 */
#include "macro/core/text.hpp"

#include <cstdint>

namespace qx::macro {

namespace {

// Sets len only when it returns true. Each multi-byte case checks the size before reading further
// bytes, so a sequence cut off at the end is no match.
bool is_unicode_space_prefix(std::string_view s, size_t& len) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return false;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return len = 1, true;
  if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return len = 2, true;
  if (c == 0xe1 && s.size() >= 3 && b(1) == 0x9a && b(2) == 0x80) return len = 3, true;
  if (c == 0xe2 && s.size() >= 3) {
    const unsigned char c1 = b(1), c2 = b(2);
    // The third byte stops at 0x8a, so U+200A matches and the zero-width space U+200B does not.
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) return len = 3, true;
    if (c1 == 0x81 && c2 == 0x9f) return len = 3, true;
  }
  if (c == 0xe3 && s.size() >= 3 && b(1) == 0x80 && b(2) == 0x80) return len = 3, true;
  return false;
}

std::string_view trim_unicode(std::string_view s) {
  size_t len = 0;
  while (is_unicode_space_prefix(s, len)) s.remove_prefix(len);
  // trailing: test the last 1..3 bytes
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (size_t k = 1; k <= 3 && k <= s.size(); ++k) {
      std::string_view tail = s.substr(s.size() - k);
      // The suffix must be exactly one space character, hence len == k. For "a" followed by C2 A0,
      // the suffix A0 alone does not match, and then C2 A0 matches with length 2 and is removed.
      if (is_unicode_space_prefix(tail, len) && len == k) {
        s.remove_suffix(k);
        again = true;
        break;
      }
    }
  }
  return s;
}

}  // namespace

bool utf8_is_valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      // A sequence that needs more bytes than the text has left is refused before the read.
      if (i + k >= s.size()) return false;
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Each length has a smallest code point; below it the form is overlong. C0 80 passes the bit
    // tests above but decodes to 0 with n = 1, so it is refused here.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

size_t white_space_len(std::string_view s) {
  size_t len = 0;
  return is_unicode_space_prefix(s, len) ? len : 0;
}

std::string_view white_space_trim(std::string_view s) { return trim_unicode(s); }

}  // namespace qx::macro
