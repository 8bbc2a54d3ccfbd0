/*
 * Computes SipHash-1-3 over bytes that may arrive in pieces. The constructor mixes the key into
 * four state words; update packs the bytes into 8-byte words, and compress folds each full word in
 * with one round. A remainder waits in tail_ for the next call. finish works on copies of the
 * state, so more bytes may follow it.
 */
#include "macro/core/hash.hpp"

#include <cstring>

namespace qx::macro {

namespace {
inline uint64_t rotl(uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}
inline void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}
}  // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHasher13::compress(uint64_t m) {
  v3_ ^= m;
  round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::update(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  length_ += len;
  // A word left partial by an earlier call is filled first, so the way the input is split over
  // calls does not change the hash.
  while (len > 0 && ntail_ != 0) {
    tail_ |= uint64_t(*p++) << (8 * ntail_);
    --len;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  while (len >= 8) {
    uint64_t m;
    std::memcpy(&m, p, 8);
    compress(m);
    p += 8;
    len -= 8;
  }
  while (len > 0) {
    tail_ |= uint64_t(*p++) << (8 * ntail_++);
    --len;
  }
}

void SipHasher13::update_u64_le(uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
  update(b, 8);
}

uint64_t SipHasher13::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The top byte is the length modulo 256; at most 7 waiting bytes lie below it, so the two never
  // overlap.
  const uint64_t b = (uint64_t(length_ & 0xFF) << 56) | tail_;
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(uint64_t k0, uint64_t k1, const void* data, size_t len) {
  SipHasher13 h(k0, k1);
  h.update(data, len);
  return h.finish();
}

}  // namespace qx::macro
