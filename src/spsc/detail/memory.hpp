#pragma once
// Slot memory shared by the queue primitives: aligned, zeroed, committed up
// front, and sized with overflow checks so that a huge capacity fails loudly
// instead of wrapping to a tiny allocation.
//
// Small blocks come from the heap, are zero-filled and touched page by page.
// Blocks of kMappedBlockMin bytes or more (the market-event, stream and heat
// rings: megabytes each) get a mapping of their own, aligned to a 2 MiB huge
// page and marked for huge pages. Fresh anonymous memory is already zero, so
// nothing is written twice, and the kernel commits the whole block in one call
// (one fault per huge page rather than one per 4 KiB page, and fewer TLB
// entries on the hot path). When the kernel refuses that call the block is
// touched page by page instead: either way every page is committed and zero
// before the first record arrives.
#include <cstddef>
#include <cstdint>
#include <new>

namespace qx::spsc::detail {

// Smallest power of two >= n (n >= 1), n at most 2^63.
constexpr uint64_t round_up_pow2(uint64_t n) {
  uint64_t c = 1;
  while (c < n) c <<= 1;
  return c;
}

// Raises the queue's fatal error (a panic: an exception that ends the caller's
// work) with its fixed message.
[[noreturn]] void capacity_panic(const char* message);

// Writes one byte in every 4096-byte page of [p, p + bytes) and the last byte,
// so the kernel commits the pages now rather than on the first hot write.
void prefault(void* p, size_t bytes);

// The huge page size the mapped blocks are aligned to.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;
// Blocks from this size up are mapped on their own; smaller ones use the heap.
inline constexpr size_t kMappedBlockMin = kHugePageBytes;

// Allocates count * size bytes aligned to align (at most 4096), zero-filled and
// committed. Panics with message when the byte size overflows; throws
// std::bad_alloc when memory is refused.
void* alloc_slots(uint64_t count, size_t size, size_t align, const char* message);
// Frees a block from alloc_slots; count, size and align as given there.
void free_slots(void* p, uint64_t count, size_t size, size_t align);

// How mapped blocks are committed. kPopulate asks the kernel to fill the block
// in one call and touches the pages itself when the kernel refuses; kTouch
// always touches (the path an older kernel takes). Process-wide, for tests.
enum class CommitPath : uint8_t { kPopulate, kTouch };
void set_commit_path(CommitPath path);

// Keeps a word that one side writes alone in its own pair of cache lines
// (adjacent-line prefetch pulls lines in 128-byte pairs).
inline constexpr size_t kSharedIndexAlign = 128;

}  // namespace qx::spsc::detail
