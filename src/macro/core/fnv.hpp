#pragma once
// 64-bit FNV-1a, the checksum the macro configuration files show beside their path.
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::macro {

inline constexpr uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr uint64_t kFnv1aPrime = 0x100000001b3ULL;

// FNV-1a over every byte of the text.
constexpr uint64_t fnv1a64(std::string_view bytes, uint64_t h = kFnv1aOffsetBasis) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnv1aPrime;
  }
  return h;
}

// FNV-1a skipping every CR byte, so a file's LF and CR LF forms hash alike.
constexpr uint64_t fnv1a64_skip_cr(std::string_view bytes, uint64_t h = kFnv1aOffsetBasis) {
  for (unsigned char c : bytes) {
    if (c == '\r') continue;
    h ^= c;
    h *= kFnv1aPrime;
  }
  return h;
}

// 16 lower-case hexadecimal digits, leading zeros kept.
inline std::string fnv1a64_hex(uint64_t h) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = kDigits[h & 15];
  return out;
}

}  // namespace qx::macro
