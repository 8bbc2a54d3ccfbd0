#pragma once
// UTF-8 as the whole program reads it: well-formed means no overlong forms, no surrogates,
// nothing above U+10FFFF and no sequence cut short. One decoder serves every reader; each
// reader keeps its own rule for bytes that are not well formed (refuse the text, show
// U+FFFD per byte, drop them).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qx::core {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";
inline constexpr uint32_t kReplacementCodePoint = 0xFFFD;

// The length of the well-formed sequence that starts at s[i] (1 to 4), its code point in
// `cp`; 0 when none starts there (or i is past the end), `cp` then unspecified.
inline size_t utf8_decode(std::string_view s, size_t i, uint32_t& cp) {
  if (i >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t n;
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
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

// The Unicode White_Space set: tab to carriage return, space, U+0085, the no-break,
// ogham, en to hair, line and paragraph, narrow no-break, medium and ideographic spaces.
inline bool unicode_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The Unicode Alphabetic property (version 14): the letters of every script, letter
// numbers such as roman numerals, and the marks that belong to letters; not digits,
// punctuation, symbols or emoji.
bool unicode_alphabetic(uint32_t cp);

// The text without Unicode white space at either end; bytes that are not well formed
// count as text.
inline std::string_view trim_unicode_white(std::string_view s) {
  size_t start = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t n = utf8_decode(s, i, cp);
    const bool white = n != 0 && unicode_white_space(cp);
    if (!white && start == s.size()) start = i;
    i += n != 0 ? n : 1;
    if (!white) end = i;
  }
  return start < end ? s.substr(start, end - start) : s.substr(s.size());
}

// The text without the Unicode white space at its end (its start is kept as it is); a
// text of white space alone gives the empty text at its start.
inline std::string_view trim_unicode_white_end(std::string_view s) {
  const std::string_view kept = trim_unicode_white(s);
  return s.substr(0, kept.empty() ? 0 : size_t(kept.data() - s.data()) + kept.size());
}

// Decodes the sequence at s[i] and moves i past it; false (i unchanged) where the bytes
// there are not well formed.
inline bool utf8_next(std::string_view s, size_t& i, uint32_t& cp) {
  const size_t n = utf8_decode(s, i, cp);
  i += n;
  return n != 0;
}

// Whether [p, end) is well-formed UTF-8 (runs of ASCII are skipped eight bytes at a time).
inline bool utf8_valid(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    uint32_t cp;
    const size_t n =
        utf8_decode(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)), 0, cp);
    if (n == 0) return false;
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

// The first `n` characters of `text` (a byte that starts no sequence counts as one);
// the whole text when it has no more.
inline std::string_view utf8_first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// The text with each byte that does not start a well-formed sequence shown as U+FFFD.
// The answer is sized before it is filled: a secret passed through leaves no copy behind
// in a buffer given up while it grew.
inline std::string utf8_lossy(std::string_view s) {
  size_t size = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t n = utf8_decode(s, i, cp);
    size += n == 0 ? kUtf8Replacement.size() : n;
    i += n == 0 ? 1 : n;
  }
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t n = utf8_decode(s, i, cp);
    if (n == 0) {
      out += kUtf8Replacement;
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace qx::core
