/*
 * Computes a seeded 64-bit hash in one pass, keeping no state between calls. Long input runs
 * through four lanes that are then merged; what remains is folded in by ever smaller units before
 * a final mix.
 */
#pragma once
// XXH64 for the chunk checksum. Kept private to the credential store until the core
// library offers the program-wide seeded hash; the two must stay bit-identical.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qx::keychain::detail {

inline uint64_t xxh64(const void* input, size_t len, uint64_t seed) {
  constexpr uint64_t P1 = 0x9E3779B185EBCA87ULL, P2 = 0xC2B2AE3D27D4EB4FULL, P3 = 0x165667B19E3779F9ULL,
                     P4 = 0x85EBCA77C2B2AE63ULL, P5 = 0x27D4EB2F165667C5ULL;
  auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  // memcpy lets the read start at any address, aligned or not.
  auto rd64 = [](const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian hosts only (x86-64, aarch64)
  };
  auto rd32 = [](const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return static_cast<uint64_t>(v);
  };
  auto round = [&](uint64_t acc, uint64_t in) { return rotl(acc + in * P2, 31) * P1; };
  auto merge = [&](uint64_t acc, uint64_t v) { return (acc ^ round(0, v)) * P1 + P4; };

  const uint8_t* p = static_cast<const uint8_t*>(input);
  const uint8_t* const end = p + len;
  uint64_t h;
  if (len >= 32) {
    uint64_t v1 = seed + P1 + P2, v2 = seed + P2, v3 = seed, v4 = seed - P1;
    // Last position where a full 32-byte block still fits; the length check above keeps it from
    // falling before the input.
    const uint8_t* const limit = end - 32;
    do {
      v1 = round(v1, rd64(p));
      v2 = round(v2, rd64(p + 8));
      v3 = round(v3, rd64(p + 16));
      v4 = round(v4, rd64(p + 24));
      p += 32;
    } while (p <= limit);
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
    h = merge(h, v1);
    h = merge(h, v2);
    h = merge(h, v3);
    h = merge(h, v4);
  } else {
    h = seed + P5;
  }
  h += static_cast<uint64_t>(len);
  // Fewer than 32 bytes are left here. For len 47, one block leaves 15: one 8-byte word, one
  // 4-byte word and three single bytes.
  while (p + 8 <= end) {
    h ^= round(0, rd64(p));
    h = rotl(h, 27) * P1 + P4;
    p += 8;
  }
  if (p + 4 <= end) {
    h ^= rd32(p) * P1;
    h = rotl(h, 23) * P2 + P3;
    p += 4;
  }
  while (p < end) {
    h ^= (*p) * P5;
    h = rotl(h, 11) * P1;
    ++p;
  }
  // Each shift folds high bits into low ones, which the multiplications alone cannot do.
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return h;
}

}  // namespace qx::keychain::detail
