#include "spsc/detail/memory.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>

// Older C library headers lack the newer advice values; the kernel answers
// EINVAL to advice it does not know, which the callers treat as a refusal.
#ifndef MADV_HUGEPAGE
#define MADV_HUGEPAGE 14
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace qx::spsc::detail {

namespace {

constexpr size_t kPageBytes = 4096;

std::atomic<CommitPath> g_commit_path{CommitPath::kPopulate};

size_t block_bytes(uint64_t count, size_t size, const char* message) {
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) capacity_panic(message);
  return static_cast<size_t>(count) * size;
}

size_t mapped_length(size_t bytes) {
  return (bytes + kPageBytes - 1) & ~(kPageBytes - 1);
}

// A private anonymous mapping of `bytes` (rounded up to whole pages) starting
// on a huge page boundary, followed by one inaccessible guard page so that a
// write past the last slot faults at once, as the heap's checked builds would
// report it. Maps one huge page more than needed and gives back the unaligned
// head and whatever lies beyond the guard.
void* map_aligned(size_t bytes) {
  const size_t len = mapped_length(bytes);
  if (len < bytes || len > std::numeric_limits<size_t>::max() - kHugePageBytes - kPageBytes) throw std::bad_alloc();
  const size_t span = len + kPageBytes + kHugePageBytes;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t guard = aligned + len;
  const uintptr_t end = guard + kPageBytes;
  if (start + span > end) ::munmap(reinterpret_cast<void*>(end), start + span - end);
  // Without the guard the block still works; it only loses the early fault.
  (void)::mprotect(reinterpret_cast<void*>(guard), kPageBytes, PROT_NONE);
  return reinterpret_cast<void*>(aligned);
}

void commit_mapped(void* p, size_t bytes) {
  const size_t len = mapped_length(bytes);
  // Advice only: without transparent huge pages the block keeps 4 KiB pages.
  (void)::madvise(p, len, MADV_HUGEPAGE);
  if (g_commit_path.load(std::memory_order_relaxed) == CommitPath::kPopulate &&
      ::madvise(p, len, MADV_POPULATE_WRITE) == 0)
    return;
  prefault(p, bytes);
}

}  // namespace

void capacity_panic(const char* message) {
  throw std::length_error(message);
}

void prefault(void* p, size_t bytes) {
  if (bytes == 0) return;
  auto* base = static_cast<volatile unsigned char*>(p);
  for (size_t off = 0; off < bytes; off += kPageBytes) base[off] = base[off];
  base[bytes - 1] = base[bytes - 1];
}

void* alloc_slots(uint64_t count, size_t size, size_t align, const char* message) {
  const size_t bytes = block_bytes(count, size, message);
  if (bytes >= kMappedBlockMin) {
    void* p = map_aligned(bytes);
    commit_mapped(p, bytes);
    return p;
  }
  void* p = ::operator new (bytes, std::align_val_t{align});
  std::memset(p, 0, bytes);
  prefault(p, bytes);
  return p;
}

void free_slots(void* p, uint64_t count, size_t size, size_t align) {
  if (p == nullptr) return;
  const size_t bytes = static_cast<size_t>(count) * size;  // alloc_slots checked it
  if (bytes >= kMappedBlockMin) {
    ::munmap(p, mapped_length(bytes) + kPageBytes);  // with its guard page
    return;
  }
  ::operator delete (p, std::align_val_t{align});
}

void set_commit_path(CommitPath path) {
  g_commit_path.store(path, std::memory_order_relaxed);
}

}  // namespace qx::spsc::detail
