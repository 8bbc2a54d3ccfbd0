/*
 * Low-level helpers for reading module bytes and printing numbers. The ByteReader methods move pos
 * forward and report trouble as a LebStatus, which leb_text turns into a message; plain_decimal
 * stands apart and writes a double without an exponent.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "core/utf8.hpp"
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
    // Four bytes supply 28 bits, so the fifth may add only 4. The test also catches a continuation
    // bit, and it runs before pos moves, leaving pos on the offending byte.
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

// Steps over a signed number without keeping its value. The length limit is bits / 7 rounded up: 5
// bytes for 32 bits, 10 for 64.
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
  return core::utf8_valid(p, p + n);
}

std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The shortest digits that read back, then written out without an exponent
  // (1e300 is a 1 and 300 zeros, not the double's exact expansion).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, size_t(r.ptr - buf));
  std::string out;
  size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  size_t e = sci.find('e');
  std::string digits;
  for (size_t k = i; k < e; k++)
    if (sci[k] != '.') digits += sci[k];
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // 1234.5 has digits 12345 and exponent 3, so point is 4. 1.5e-7 has digits 15 and point -6,
  // which gives six zeros after "0." and then 15.
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(size_t(-point), '0') + digits;
  } else if (size_t(point) >= digits.size()) {
    out += digits + std::string(size_t(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
  }
  return out;
}

}  // namespace qx::wasm::detail
