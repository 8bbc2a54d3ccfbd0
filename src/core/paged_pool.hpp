#pragma once
// Per-thread recycling allocator for the threads that apply market data.
//
// Each engine shard installs one `BufferPool` in its thread-local slot. Buffers
// are grouped into up to 128 size classes keyed by exactly (size, alignment);
// each class has a ring of ready buffers that the provisioning thread "qx-prov"
// keeps filled, and buffers the owner gives back travel to that thread through
// a return ring. The provisioner puts returned buffers back into their class
// ring while it is short, and an owner whose class ring is dry takes its own
// returns back before it asks the heap. Once warm, neither side calls or frees
// into the heap.
//
// Every free function below acts on the calling thread's pool; a thread
// without one (or whose thread-local storage is being torn down) gets plain
// heap behaviour and all bookkeeping is skipped. Heap blocks with alignment of
// at most 16 are plain malloc blocks, so arrays built on them may be released
// with std::free.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace qx::core {

inline constexpr uint32_t kPoolClassCount = 128;
inline constexpr uint64_t kPoolClassRingCapacity = 512;
inline constexpr uint64_t kPoolReturnRingCapacity = 4096;
inline constexpr uint64_t kPoolSmallBudgetBytes = 2ull << 20;  // ready bytes a small class aims at
inline constexpr uint64_t kPoolLargeThreshold = 256ull << 10;  // 262,144: from here a class is large
inline constexpr uint32_t kPoolLargeFirstTarget = 2;
inline constexpr uint32_t kPoolSmallTargetCeiling = 512;
inline constexpr uint32_t kPoolLargeTargetCeiling = 8;
inline constexpr uint64_t kProvisionerMinIdleWaitNs = 2'000'000;  // "qx-prov" never sleeps less than 2 ms

// The announcement of the buffer a growable array will want next (a growth
// reservation). count 0 = no reservation held.
struct PoolReservation {
  uint64_t count = 0;       // elements of the announced buffer
  uint32_t pool_id = 0;     // the pool that received the announcement
  uint8_t class_index = 0;  // its size class there (below 128)
};

// Eight reservations for a structure that owns many growable arrays, each
// slot keyed by the array's current buffer address.
struct LeaseCache {
  uintptr_t keys[8] = {};
  PoolReservation leases[8] = {};
  uint8_t counter = 0;
  std::atomic<uint8_t> last_used{0};
};

// Statistics of one pool; each counter has a single writer.
struct PoolStatsSnapshot {
  uint64_t hits = 0;          // requests served from a class ring
  uint64_t misses = 0;        // requests that went to the heap
  uint64_t provisioned = 0;   // buffers the provisioner pushed
  uint64_t returned = 0;      // buffers sent to the return ring
  uint64_t pooled_bytes = 0;  // bytes ready in class rings after the provisioner's last pass
};

// What the owner and the provisioner know of one class.
struct PoolClassInfo {
  uint64_t size = 0;  // 0 = free class
  uint64_t alignment = 0;
  uint32_t zeroed = 0;
  uint32_t target = 0;
  uint32_t reserved = 0;
  uint64_t ready = 0;  // buffers in the class ring now
};

struct PoolShared;
struct PoolReturnSide;
class PoolProvisioner;

// A recycling allocator owned by one thread. Made by `PoolProvisioner::new_pool`.
class BufferPool {
 public:
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  uint32_t pool_id() const { return pool_id_; }
  PoolStatsSnapshot stats() const;
  PoolClassInfo class_info(uint8_t class_index) const;

 private:
  friend class PoolProvisioner;
  friend struct PoolAccess;
  BufferPool(std::shared_ptr<PoolShared> shared, std::unique_ptr<PoolReturnSide> return_ring);

  std::shared_ptr<PoolShared> shared_;
  std::unique_ptr<PoolReturnSide> return_ring_;  // producer side of the return ring
  uint64_t keys_size_[kPoolClassCount] = {};
  uint64_t keys_align_[kPoolClassCount] = {};
  uint64_t served_mask_[2] = {};
  uint32_t pool_id_ = 0;
  // Buffers of one (size, alignment) this owner took back from its own return
  // ring while the class ring was dry, handed out before the ring is tried again.
  static constexpr uint32_t kStashCapacity = 64;
  uint32_t stash_count_ = 0;
  uint64_t stash_size_ = 0;
  uint64_t stash_align_ = 0;
  void* stash_[kStashCapacity] = {};
};

// Where the provisioning thread takes its stop flag, idle wait and priority from.
struct ProvisionerConfig {
  const std::atomic<bool>* stop = nullptr;              // the engine's stop flag (nullptr: only stop_and_join)
  const std::atomic<uint64_t>* idle_wait_ns = nullptr;  // nullptr: the process-wide idle wait
  bool above_normal_priority = false;
};

// The provisioning thread "qx-prov" of one engine and the pools it feeds.
// Pools are made before start(); the thread refills their classes ahead of
// demand and frees what comes back through their return rings.
class PoolProvisioner {
 public:
  explicit PoolProvisioner(ProvisionerConfig config = {});
  ~PoolProvisioner();  // stops and joins the thread
  PoolProvisioner(const PoolProvisioner&) = delete;
  PoolProvisioner& operator=(const PoolProvisioner&) = delete;

  // A new pool fed by this provisioner; only before start().
  std::unique_ptr<BufferPool> new_pool();
  // Starts "qx-prov"; false when the thread cannot be spawned.
  bool start();
  // Sets the provisioner's own stop request, wakes it and joins it.
  void stop_and_join();
  // Runs one provisioning pass on the calling thread (tests, or an engine
  // without a provisioning thread). Returns true when it freed or provisioned.
  bool run_pass();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A block handed out by `pool_alloc`.
struct PoolBlock {
  void* ptr = nullptr;
  bool pooled = false;  // came from a class ring
};

// The calling thread's pool, or nullptr.
BufferPool* pool_current();
// Installs the pool in the calling thread's slot. When the slot already holds a
// pool (or the thread is tearing down), the new pool is dropped and false returned.
bool pool_install(std::unique_ptr<BufferPool> pool);
// Clears the slot and drops its pool: its ready buffers are freed on the heap.
void pool_uninstall();

// A buffer from the owner's class for (alignment, size), else from the heap
// (zero-filled when asked). Heap exhaustion ends the program.
PoolBlock pool_alloc(uint64_t alignment, uint64_t size, bool zeroed);
// Gives a buffer back: to the return ring (or the heap when it is full).
void pool_free(void* ptr, uint64_t alignment, uint64_t size);
// Asks the provisioning thread to commit the pages of a block the calling
// thread took from the heap and is about to write, leaving its bytes as they
// are; without a pool (or with the request ring full) nothing happens.
void pool_commit_ahead(void* ptr, uint64_t size);
// Declares demand for a class without taking a buffer.
void pool_prime_class(uint64_t alignment, uint64_t size, bool zeroed);
// Finds or creates the class (alignment, size); nullopt when none can be had.
std::optional<uint8_t> pool_find_class(BufferPool& pool, uint64_t alignment, uint64_t size);
// Takes one ready buffer of the class (zero-filled when asked), or nullptr.
void* pool_class_pop(BufferPool& pool, uint8_t class_index, bool zeroed);
// Moves one surplus buffer of the class to the return ring.
void pool_recycle_one(BufferPool& pool, uint8_t class_index);
// Withdraws a reservation that was not used; clears it in every case.
void pool_free_page(PoolReservation& lease);
// Finds or assigns the lease slot of the array whose buffer is at `key`.
uint8_t cache8_slot_for_key(LeaseCache& cache, uintptr_t key);

// Plain heap blocks as the pool hands them out: alignments above 16 are met by
// over-allocating and keeping the block's start just before the returned
// address. heap_alloc ends the program when the heap refuses.
void* pool_heap_alloc(uint64_t alignment, uint64_t size, bool zeroed);
void pool_heap_free(void* ptr, uint64_t alignment);
// Reports the failed allocation and ends the program.
[[noreturn]] void pool_out_of_memory(uint64_t size);

// Hooks for growable arrays (paged_vec.hpp): a hit or miss counted on the
// calling thread's pool, and the announcement of a reservation.
void pool_count_hit();
void pool_count_miss();
// Raises the reserved count of (alignment, size) on the calling thread's pool
// and wakes the provisioner; fills `lease` with count. False: nothing done.
bool pool_reserve_class(PoolReservation& lease, uint64_t count, uint64_t alignment, uint64_t size);
// Redeems `lease` (already taken from its owner) for a buffer of (alignment,
// bytes). When the lease is valid on this thread's pool, the class's reserved
// count is lowered; then, when `wanted` is false (the announced buffer turned
// out too small), one surplus buffer is trimmed; else one ready buffer is
// popped and a hit counted. Returns that buffer or nullptr.
void* pool_redeem(const PoolReservation& lease, uint64_t alignment, uint64_t bytes, bool wanted);

}  // namespace qx::core
