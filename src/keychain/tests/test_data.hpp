#pragma once
// Secret payloads for the credential store tests: deterministic bytes of any length,
// and a secret's bytes as a vector for comparison.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "keychain/secret.hpp"

namespace qx::keychain::test {

// n pseudo-random bytes; the same seed gives the same bytes, different seeds differ.
inline std::vector<uint8_t> bytes_of(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

inline std::vector<uint8_t> to_vec(const SecretBuf& b) {
  return {b.data(), b.data() + b.len()};
}

}  // namespace qx::keychain::test
