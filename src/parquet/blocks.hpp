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

}  // namespace qx::parquet
