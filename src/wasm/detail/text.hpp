#pragma once
// Byte readers and text helpers shared by the module reader, the cost check and
// the output check. Private to the script host.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::wasm::detail {

enum class LebStatus : uint8_t { Ok, Truncated, TooLarge, TooLong };

// "truncated LEB128 number", "LEB128 number too large for u32", "LEB128 number too long".
const char* leb_text(LebStatus s);

// A cursor over bytes; reads never pass `end`.
struct ByteReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  size_t left() const { return size - pos; }
  // Unsigned LEB128 into 32 bits: more than 5 bytes or a fifth byte above 15 is TooLarge.
  LebStatus u32(uint32_t& out);
  // Signed LEB128 of `bits` (32 or 64): more bytes than the type allows is TooLong.
  LebStatus sleb(unsigned bits);
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8_valid(const uint8_t* p, size_t n);

// Whether `pos` starts a character of UTF-8 text of length n (0 and n do).
inline bool utf8_boundary(const uint8_t* p, size_t n, size_t pos) {
  return pos == 0 || pos == n || (pos < n && (p[pos] & 0xC0) != 0x80);
}

// Shortest decimal that reads back to v, without an exponent ("274877907044.25").
std::string plain_decimal(double v);

}  // namespace qx::wasm::detail
