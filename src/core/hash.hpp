#pragma once
// The seeded 64-bit hash behind every derived id, and the small pseudo-random
// generator used wherever reproducible or cheap randomness is needed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qx::core {

// XXH64 of the bytes with the seed, bit for bit as the published algorithm.
uint64_t hash64_seeded(const void* data, size_t len, uint64_t seed);
inline uint64_t hash64_seeded(std::string_view bytes, uint64_t seed) {
  return hash64_seeded(bytes.data(), bytes.size(), seed);
}

// xoshiro256** state; never all zero. A plain value owned by one thread.
struct Rng {
  uint64_t s[4] = {};
};

// State = the first four SplitMix64 outputs for x.
Rng rng_seed_from_u64(uint64_t x);

// State = the 32 bytes read little-endian as s0..s3; all-zero bytes give a fixed default seed.
Rng rng_seed_from_bytes(std::span<const uint8_t, 32> bytes);

// Next xoshiro256** output.
uint64_t rng_next_u64(Rng& rng);

}  // namespace qx::core
