#pragma once
// Memory for secrets: page-aligned, locked in RAM where the system allows it, left out
// of core dumps, and zeroed before it is given back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qx::keychain {

inline constexpr size_t kSecretPage = 4096;

class SecretBuf {
 public:
  SecretBuf() = default;  // empty: owns no memory
  // A zero-filled buffer of len bytes (locked when possible). Throws std::length_error
  // "SecretBuf too large" when len cannot be rounded to whole pages, std::bad_alloc when
  // the system has no memory.
  static SecretBuf create(size_t len);
  // A buffer holding a copy of the bytes.
  static SecretBuf copy_of(std::span<const uint8_t> bytes);

  SecretBuf(SecretBuf&& other) noexcept;
  SecretBuf& operator=(SecretBuf&& other) noexcept;
  SecretBuf(const SecretBuf&) = delete;
  SecretBuf& operator=(const SecretBuf&) = delete;
  ~SecretBuf();

  uint8_t* data() { return ptr_; }
  const uint8_t* data() const { return ptr_; }
  size_t len() const { return len_; }    // bytes of the secret
  size_t size() const { return size_; }  // bytes reserved and locked: len rounded up to whole pages
  bool locked() const { return locked_; }
  bool empty() const { return len_ == 0; }
  std::span<uint8_t> bytes() { return {ptr_, len_}; }
  std::span<const uint8_t> bytes() const { return {ptr_, len_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(ptr_), len_}; }

 private:
  void release();
  uint8_t* ptr_ = nullptr;
  size_t len_ = 0;
  size_t size_ = 0;
  bool locked_ = false;
};

// Overwrites the bytes with zeros in a way the compiler may not remove.
void zeroize_bytes(std::span<uint8_t> bytes);
void zeroize_bytes(void* data, size_t len);

}  // namespace qx::keychain
