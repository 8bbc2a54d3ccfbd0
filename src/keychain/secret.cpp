// SecretBuf over anonymous mappings: a whole number of pages, so mlock and
// MADV_DONTDUMP apply to the secret and to nothing else. A buffer that cannot be locked
// (RLIMIT_MEMLOCK reached) is still used, unlocked: that is not an error.
#include "keychain/secret.hpp"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace qx::keychain {

void zeroize_bytes(void* data, size_t len) {
  if (len == 0) return;
  std::memset(data, 0, len);
  // The barrier makes the stores observable, so they cannot be dropped as dead.
  asm volatile("" : : "r"(data) : "memory");
}

void zeroize_bytes(std::span<uint8_t> bytes) {
  zeroize_bytes(bytes.data(), bytes.size());
}

SecretBuf SecretBuf::create(size_t len) {
  SecretBuf b;
  if (len == 0) return b;
  if (len > SIZE_MAX - (kSecretPage - 1)) throw std::length_error("SecretBuf too large");
  const size_t size = (len + kSecretPage - 1) / kSecretPage * kSecretPage;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  b.ptr_ = static_cast<uint8_t*>(p);
  b.len_ = len;
  b.size_ = size;
  (void)madvise(p, size, MADV_DONTDUMP);
  b.locked_ = mlock(p, size) == 0;
  return b;
}

SecretBuf SecretBuf::copy_of(std::span<const uint8_t> bytes) {
  SecretBuf b = create(bytes.size());
  if (!bytes.empty()) std::memcpy(b.ptr_, bytes.data(), bytes.size());
  return b;
}

SecretBuf::SecretBuf(SecretBuf&& o) noexcept
    : ptr_(std::exchange(o.ptr_, nullptr)),
      len_(std::exchange(o.len_, 0)),
      size_(std::exchange(o.size_, 0)),
      locked_(std::exchange(o.locked_, false)) {}

SecretBuf& SecretBuf::operator=(SecretBuf&& o) noexcept {
  if (this != &o) {
    release();
    ptr_ = std::exchange(o.ptr_, nullptr);
    len_ = std::exchange(o.len_, 0);
    size_ = std::exchange(o.size_, 0);
    locked_ = std::exchange(o.locked_, false);
  }
  return *this;
}

SecretBuf::~SecretBuf() {
  release();
}

void SecretBuf::release() {
  if (ptr_ == nullptr) return;
  zeroize_bytes(ptr_, size_);
  if (locked_) (void)munlock(ptr_, size_);
  (void)munmap(ptr_, size_);
  ptr_ = nullptr;
  len_ = size_ = 0;
  locked_ = false;
}

}  // namespace qx::keychain
