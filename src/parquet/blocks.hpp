#pragma once
// Large blocks for column arrays, kept for the next read of the same size.
//
// A column of a large file is hundreds of megabytes; fresh pages of that size cost the
// kernel more than reading the values into them (zeroing, then unmapping at the end).
// A block given back is kept, its pages marked free for the kernel to take back when
// it needs them (MADV_FREE), so a reload of the same file writes into pages already
// mapped. Kept blocks are bounded in total, and a block not asked for again within
// kBlockKeepSeconds is unmapped at the next call (at once where the kernel cannot free
// pages lazily).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qx::parquet {

// Blocks from this many bytes up come from here; smaller ones from the heap.
inline constexpr size_t kLargeBlockBytes = size_t(4) << 20;
inline constexpr double kBlockKeepSeconds = 30.0;

// A block of at least `bytes` (>= kLargeBlockBytes), aligned to a page; throws
// std::bad_alloc when the system has no room.
void* large_block_take(size_t bytes);
// Gives back a block of large_block_take(bytes), with the same `bytes`.
void large_block_give(void* p, size_t bytes) noexcept;

// What the pool holds now (for tests and diagnostics).
struct LargeBlockStats {
  size_t kept_blocks = 0;
  size_t kept_bytes = 0;
  size_t reused = 0;  // takes served by a kept block, since the process began
};
LargeBlockStats large_block_stats();
// Unmaps every kept block.
void large_block_trim() noexcept;

// An allocator that leaves new elements of plain types uninitialised, so that values
// decoded straight into a grown vector are written once, not zeroed first. Large
// arrays come from the block pool above, so that reading a file again reuses
// pages already mapped.
template <typename T>
struct UninitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n >= kLargeBlockBytes / sizeof(T) && n <= SIZE_MAX / sizeof(T))
      return static_cast<T*>(large_block_take(n * sizeof(T)));
    return std::allocator<T>::allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n >= kLargeBlockBytes / sizeof(T) && n <= SIZE_MAX / sizeof(T)) return large_block_give(p, n * sizeof(T));
    std::allocator<T>::deallocate(p, n);
  }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
template <typename T>
using PodVector = std::vector<T, UninitAllocator<T>>;

}  // namespace qx::parquet
