// SecretBuf over anonymous mappings: a whole number of pages, so mlock and
// MADV_DONTDUMP apply to the secret and to nothing else. When the locked-memory
// allowance is used up, the soft limit is raised towards the hard one, at most 16 MiB
// over the process's life; a buffer that still cannot be locked is used unlocked: that
// is not an error.
#include "keychain/secret.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace qx::keychain {
namespace {

constexpr uint64_t kLockGrowthStep = 262144;
constexpr uint64_t kLockGrowthTotal = 16u << 20;

std::mutex g_growth_mu;
uint64_t g_growth_granted = 0;  // only grows

// Raises the soft locked-memory limit by `size` rounded up to 256 KiB, while the growth
// granted so far plus this one stays within 16 MiB; false when refused.
bool grow_lock_allowance(size_t size) {
  std::lock_guard lk(g_growth_mu);
  if (size > kLockGrowthTotal) return false;
  const uint64_t growth = (uint64_t{size} + kLockGrowthStep - 1) / kLockGrowthStep * kLockGrowthStep;
  if (g_growth_granted + growth > kLockGrowthTotal) return false;
  rlimit r{};
  if (getrlimit(RLIMIT_MEMLOCK, &r) != 0) return false;
  if (r.rlim_cur == RLIM_INFINITY) return false;
  // The process may raise its own soft limit only up to the hard one; the sum saturates.
  const rlim_t raised = r.rlim_cur > RLIM_INFINITY - growth ? RLIM_INFINITY : r.rlim_cur + growth;
  rlimit want{raised, r.rlim_max};
  if (want.rlim_cur > want.rlim_max) return false;
  if (setrlimit(RLIMIT_MEMLOCK, &want) != 0) return false;
  g_growth_granted += growth;
  return true;
}

// The system calls themselves: sanitizer runtimes replace mlock with a call that locks
// nothing and reports success.
bool sys_mlock(void* p, size_t size) {
  return syscall(SYS_mlock, p, size) == 0;
}

// Locks the pages, once more after a raised allowance when the allowance refused them.
bool lock_pages(void* p, size_t size) {
  if (sys_mlock(p, size)) return true;
  if (errno != ENOMEM && errno != EPERM) return false;
  return grow_lock_allowance(size) && sys_mlock(p, size);
}

}  // namespace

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
  b.locked_ = lock_pages(p, size);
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
  if (locked_) (void)syscall(SYS_munlock, ptr_, size_);
  (void)munmap(ptr_, size_);
  ptr_ = nullptr;
  len_ = size_ = 0;
  locked_ = false;
}

}  // namespace qx::keychain
