#pragma once
// Slot memory shared by the queue primitives: aligned, zeroed, committed up
// front, and sized with overflow checks so that a huge capacity fails loudly
// instead of wrapping to a tiny allocation.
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

// Allocates count * size bytes aligned to align, zero-filled and prefaulted.
// Panics with message when the byte size overflows.
void* alloc_slots(uint64_t count, size_t size, size_t align, const char* message);
void free_slots(void* p, size_t align);

// Keeps a word that one side writes alone in its own pair of cache lines
// (adjacent-line prefetch pulls lines in 128-byte pairs).
inline constexpr size_t kSharedIndexAlign = 128;

}  // namespace qx::spsc::detail
