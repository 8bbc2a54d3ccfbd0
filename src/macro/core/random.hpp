#pragma once
// The two seeded generators of the macro statistics: xorshift64* drives the model
// starts (k-means++ and the hidden Markov restarts), splitmix64 the bootstrap. Both
// are fixed by their seeds, so every reading is reproducible.
#include <cstdint>

namespace qx::macro {

// xorshift64*: the state starts as the seed with its lowest bit set, so seeds that
// differ only there give the same stream (and the state is never 0).
struct Xorshift64Star {
  uint64_t state;
  explicit constexpr Xorshift64Star(uint64_t seed) : state(seed | 1) {}
  constexpr uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
  }
  // Uniform in [0, 1) from the top 53 bits of a draw.
  constexpr double uniform() { return double(next() >> 11) * 0x1.0p-53; }
};

// splitmix64: the state advances by the golden-ratio increment, then the output is
// mixed from the new state.
struct SplitMix64 {
  uint64_t state;
  explicit constexpr SplitMix64(uint64_t seed) : state(seed) {}
  constexpr uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) from the top 53 bits of a draw.
  constexpr double uniform() { return double(next() >> 11) * 0x1.0p-53; }
};

}  // namespace qx::macro
