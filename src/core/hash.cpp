// XXH64 and xoshiro256** seeded through SplitMix64.
#include "core/hash.hpp"

#include <cstring>

namespace qx::core {

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5ull;

// r must lie between 1 and 63: at 0 the right shift would be by 64, which is undefined. Callers
// here pass 1 to 45.
constexpr uint64_t rotl(uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}

// Loads are little-endian by definition of the algorithm; this target is little-endian.
uint64_t read64(const uint8_t* p) {
  uint64_t v;
  // memcpy lets p have any alignment; a cast and dereference would not.
  std::memcpy(&v, p, 8);
  return v;
}
uint32_t read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t round(uint64_t acc, uint64_t input) {
  acc += input * kP2;
  acc = rotl(acc, 31);
  return acc * kP1;
}

uint64_t merge_round(uint64_t acc, uint64_t val) {
  acc ^= round(0, val);
  return acc * kP1 + kP4;
}

uint64_t splitmix64_output(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

uint64_t hash64_seeded(const void* data, size_t len, uint64_t seed) {
  const auto* p = static_cast<const uint8_t*>(data);
  const uint8_t* const end = p + len;
  uint64_t h;
  if (len >= 32) {
    // Last start at which a whole 32-byte stripe still fits. It is formed only for len >= 32, as
    // end - 32 would otherwise point before the buffer.
    const uint8_t* const limit = end - 32;
    uint64_t v1 = seed + kP1 + kP2;
    uint64_t v2 = seed + kP2;
    uint64_t v3 = seed;
    uint64_t v4 = seed - kP1;
    do {
      v1 = round(v1, read64(p));
      v2 = round(v2, read64(p + 8));
      v3 = round(v3, read64(p + 16));
      v4 = round(v4, read64(p + 24));
      p += 32;
    } while (p <= limit);
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
    h = merge_round(h, v1);
    h = merge_round(h, v2);
    h = merge_round(h, v3);
    h = merge_round(h, v4);
  } else {
    h = seed + kP5;
  }
  // The total length goes in, not the bytes left over. For 45 bytes, one stripe leaves 13, taken
  // below as one 8-byte word, one 4-byte word and one single byte.
  h += static_cast<uint64_t>(len);
  while (end - p >= 8) {
    h ^= round(0, read64(p));
    h = rotl(h, 27) * kP1 + kP4;
    p += 8;
  }
  if (end - p >= 4) {
    h ^= static_cast<uint64_t>(read32(p)) * kP1;
    h = rotl(h, 23) * kP2 + kP3;
    p += 4;
  }
  while (p < end) {
    h ^= static_cast<uint64_t>(*p) * kP5;
    h = rotl(h, 11) * kP1;
    ++p;
  }
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

Rng rng_seed_from_u64(uint64_t x) {
  Rng r;
  // The four inputs differ and the mixing is a bijection, so at most one word can be zero and the
  // state is never all zero.
  for (int k = 0; k < 4; ++k) r.s[k] = splitmix64_output(x + static_cast<uint64_t>(k + 1) * 0x9E3779B97F4A7C15ull);
  return r;
}

Rng rng_seed_from_bytes(std::span<const uint8_t, 32> bytes) {
  Rng r;
  for (int k = 0; k < 4; ++k) {
    uint64_t w = 0;
    // Going from byte 7 down to 0 leaves the first byte lowest: 01 followed by seven zero bytes
    // gives 1.
    for (int b = 7; b >= 0; --b) w = (w << 8) | bytes[static_cast<size_t>(k * 8 + b)];
    r.s[k] = w;
  }
  // xoshiro never leaves the all-zero state; any fixed non-zero seed serves.
  if ((r.s[0] | r.s[1] | r.s[2] | r.s[3]) == 0) r = rng_seed_from_u64(0x5158'2D52'4E47'0001ull);
  return r;
}

uint64_t rng_next_u64(Rng& rng) {
  uint64_t* s = rng.s;
  const uint64_t result = rotl(s[1] * 5, 7) * 9;
  // Must be taken before s[1] changes below; s[2] receives it only after s[1] has used s[2]
  // without it.
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

}  // namespace qx::core
