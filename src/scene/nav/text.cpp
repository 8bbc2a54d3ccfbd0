/*
 * Cuts, counts and checks UTF-8 bytes, converts colour texts to packed RGBA8 and back, and appends
 * formatted numbers to a text buffer. Validation takes two steps: decode_at checks lead and
 * continuation bytes, and utf8_valid then rejects surrogates, overlong forms and values above
 * 0x10FFFF.
 */
#include "scene/nav/text.hpp"
#include "core/helpers.hpp"

#include <algorithm>
#include <cstdio>

namespace qx::scene {
namespace {

bool is_continuation(char c) {
  return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

// Decodes the well-formed character starting at `i`; false on a malformed sequence.
bool decode_at(std::string_view s, size_t i, uint32_t& cp, size_t& len) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    len = 1;
    return true;
  }
  // C0 and C1 are left out because they could only begin an overlong form of a one-byte character.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    if (!is_continuation(s[i + k])) return false;
    cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  }
  return true;
}

}  // namespace

std::string_view utf8_cut(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[n] is the first byte left out; while it continues a character, the cut moves back. A limit
  // of 2 on the three bytes of "aé" gives "a".
  size_t n = max_bytes;
  while (n > 0 && is_continuation(s[n])) --n;
  return s.substr(0, n);
}

size_t utf8_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += is_continuation(c) ? 0 : 1;
  return n;
}

bool utf8_valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t len = 0;
    if (!decode_at(s, i, cp, len) || (cp >= 0xD800 && cp <= 0xDFFF) || (len == 3 && cp < 0x800) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

std::optional<uint32_t> parse_color_text(std::string_view s) {
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return std::nullopt;
  // Alpha starts at FF and is replaced only by a fourth digit pair.
  uint32_t rgba = 0xFF000000u;
  for (size_t k = 0; k * 2 + 1 < s.size(); ++k) {
    const int hi = core::hex_digit_value(s[1 + 2 * k]);
    const int lo = core::hex_digit_value(s[2 + 2 * k]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const uint32_t shift = static_cast<uint32_t>(k) * 8;
    rgba = (rgba & ~(0xFFu << shift)) | (static_cast<uint32_t>(hi * 16 + lo) << shift);
  }
  return rgba;
}

void textbuf_push_fmt(TextBuf& out, const char* fmt, double v) {
  char tmp[64];
  const int n = std::snprintf(tmp, sizeof tmp, fmt, v);
  // snprintf returns the length the full text would have had, so n is limited to the 63 characters
  // tmp can hold.
  if (n > 0) textbuf_push_str(out, std::string_view(tmp, std::min<size_t>(static_cast<size_t>(n), sizeof tmp - 1)));
}

std::string write_color_text(uint32_t rgba) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "#";
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t byte = (rgba >> (8 * k)) & 0xFF;
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

}  // namespace qx::scene
