#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) with 128-bit keys.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx::macro {

uint64_t siphash13(uint64_t k0, uint64_t k1, const void* data, size_t len);

// Incremental form over the same bytes as one call.
class SipHasher13 {
 public:
  SipHasher13(uint64_t k0 = 0, uint64_t k1 = 0);
  void update(const void* data, size_t len);
  void update_u64_le(uint64_t v);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;
  size_t ntail_ = 0;
  uint64_t length_ = 0;
};

}  // namespace qx::macro
