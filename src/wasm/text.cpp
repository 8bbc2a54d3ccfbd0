#include <charconv>
#include <cmath>

#include "wasm/detail/text.hpp"

namespace qx::wasm::detail {

const char* leb_text(LebStatus s) {
  switch (s) {
    case LebStatus::Truncated:
      return "truncated LEB128 number";
    case LebStatus::TooLarge:
      return "LEB128 number too large for u32";
    case LebStatus::TooLong:
      return "LEB128 number too long";
    case LebStatus::Ok:
      break;
  }
  return "";
}

LebStatus ByteReader::u32(uint32_t& out) {
  uint64_t v = 0;
  for (unsigned i = 0; i < 5; i++) {
    if (pos >= size) return LebStatus::Truncated;
    uint8_t b = data[pos];
    if (i == 4 && b > 15) return LebStatus::TooLarge;
    pos++;
    v |= uint64_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      out = uint32_t(v);
      return LebStatus::Ok;
    }
  }
  return LebStatus::TooLarge;  // not reached: a fifth byte above 15 is caught above
}

LebStatus ByteReader::sleb(unsigned bits) {
  unsigned max_bytes = (bits + 6) / 7;
  for (unsigned i = 0;; i++) {
    if (pos >= size) return LebStatus::Truncated;
    if (i >= max_bytes) return LebStatus::TooLong;
    uint8_t b = data[pos++];
    if (!(b & 0x80)) return LebStatus::Ok;
  }
}

bool utf8_valid(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; k++) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace qx::wasm::detail
