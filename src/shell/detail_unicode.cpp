/*
 * Converts between UTF-8 and code points, and answers case and character-class questions through
 * ICU. Single code points are mapped by way of a small UTF-16 buffer, while whole strings go
 * through ICU's UTF-8 case map. No function reports an error: bad bytes decode to U+FFFD, and a
 * failed case mapping returns its input.
 */
#include "shell/detail_unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace qx::shell::detail {

std::vector<uint32_t> code_points(std::string_view s) {
  std::vector<uint32_t> out;
  // Each pass consumes at least one byte, so the byte count bounds the number of code points.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c < 0xC0 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 0;
    // A byte that cannot lead a sequence, or a sequence cut off by the end, yields one U+FFFD and
    // decoding resumes at the very next byte.
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The shift strips the length marker from the lead byte: E2 82 AC has n = 3, so E2 & 0F gives
    // 2, then 0x82, then 0x20AC.
    uint32_t cp = n == 1 ? c : (c & (0x7F >> n));
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// The value picks the length, so 0xE9 takes two bytes, C3 A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(uint32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

// Number categories are tested too because digits and signs such as ½ are not alphabetic.
bool is_alnum(uint32_t cp) {
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_lower(uint32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE);
}

bool is_upper(uint32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

namespace {
std::u32string map_one(uint32_t cp, bool upper) {
  UChar src[2];
  int32_t n = 0;
  UBool err = false;
  // A value above 0x10FFFF appends nothing, so n stays 0 and the result is empty.
  U16_APPEND(src, n, 2, static_cast<UChar32>(cp), err);
  UChar dst[16];
  UErrorCode ec = U_ZERO_ERROR;
  const int32_t m = upper ? u_strToUpper(dst, 16, src, n, "", &ec) : u_strToLower(dst, 16, src, n, "", &ec);
  std::u32string out;
  if (U_FAILURE(ec)) return std::u32string(1, static_cast<char32_t>(cp));
  for (int32_t i = 0; i < m;) {
    UChar32 c;
    U16_NEXT(dst, i, m, c);
    out += static_cast<char32_t>(c);
  }
  return out;
}
}  // namespace

std::u32string lower_of(uint32_t cp) {
  return map_one(cp, false);
}
std::u32string upper_of(uint32_t cp) {
  return map_one(cp, true);
}

// Keeps one code point per input: U+0130 lowers to i plus a combining dot, and only the i is
// returned.
uint32_t to_lower_first(uint32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const auto l = lower_of(cp);
  return l.empty() ? cp : static_cast<uint32_t>(l[0]);
}

// Mapping the string as a whole lets ICU use context, such as a Greek sigma ending a word.
std::string to_lower_full(std::string_view s) {
  UErrorCode ec = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &ec);
  if (U_FAILURE(ec)) return std::string(s);
  std::string out(s.size() * 3 + 4, '\0');
  int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                   static_cast<int32_t>(s.size()), &ec);
  // Closed before the error check so that both return paths release the map.
  ucasemap_close(map);
  if (U_FAILURE(ec)) return std::string(s);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace qx::shell::detail
