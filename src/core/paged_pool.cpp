#include "core/paged_pool.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "core/idle_wait.hpp"
#include "platform/thread.hpp"
#include "spsc/ring.hpp"
#include "spsc/wake.hpp"

namespace qx::core {

namespace {

// One buffer travelling through a pool ring.
struct PoolEntry {
  void* ptr = nullptr;
  uint64_t size = 0;
  uint64_t alignment = 0;
  uint64_t zeroed = 0;  // 1 when the buffer is known to be all zero
};
static_assert(sizeof(PoolEntry) == 32);

// `zeroed` of an entry on the return ring that is no block given back but a
// request to commit the pages of a block the owner still uses.
constexpr uint64_t kCommitRequest = 2;

// Commits the whole pages inside [ptr, ptr + size) without changing a byte,
// so the owner may be writing the block meanwhile. A block the owner has
// released since is harmless: unmapped pages are refused, others stay as
// they are.
void commit_pages(void* ptr, uint64_t size) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(ptr) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(ptr) + size) & ~(page - 1);
  if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// What the provisioner does with one entry of a return ring.
void take_back(PoolEntry& e) {
  if (e.zeroed == kCommitRequest)
    commit_pages(e.ptr, e.size);
  else
    pool_heap_free(e.ptr, e.alignment);
}

using EntryProducer = spsc::SpscProducer<PoolEntry>;
using EntryConsumer = spsc::SpscConsumer<PoolEntry>;

constexpr uint64_t kReturnCheckEvery = 64;
constexpr uint64_t kStashBytes = 256ull << 10;

bool valid_layout(uint64_t alignment, uint64_t size) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return false;
  return size != 0 && size <= (uint64_t{1} << 62) && alignment <= (uint64_t{1} << 30);
}

// The heap side of every block: nullptr when the heap refuses.
void* heap_try_alloc(uint64_t alignment, uint64_t size, bool zeroed) {
  if (size == 0) size = 1;
  if (alignment <= 16) return zeroed ? std::calloc(1, size) : std::malloc(size);
  if (size > UINT64_MAX - alignment) return nullptr;
  uint64_t total = size + alignment;
  void* raw = zeroed ? std::calloc(1, total) : std::malloc(total);
  if (raw == nullptr) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t addr = (start + sizeof(void*) + alignment - 1) & ~(uintptr_t(alignment) - 1);
  std::memcpy(reinterpret_cast<void*>(addr - sizeof(void*)), &raw, sizeof(void*));
  return reinterpret_cast<void*>(addr);
}

template <typename T>
void bump(std::atomic<T>& counter, T by = 1) {
  counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

uint32_t next_pool_id() {
  static std::atomic<uint32_t> counter{1};
  uint32_t id = counter.fetch_add(1, std::memory_order_relaxed);
  return id == 0 ? 1 : id;
}

uint32_t first_target(uint64_t size) {
  uint64_t t = size < kPoolLargeThreshold ? std::min<uint64_t>(kPoolSmallTargetCeiling, kPoolSmallBudgetBytes / size)
                                          : kPoolLargeFirstTarget;
  return t == 0 ? 1 : static_cast<uint32_t>(t);
}

}  // namespace

// One class as the owner writes it and the provisioner reads it.
struct PoolClassEntry {
  std::atomic<uint64_t> size{0};
  std::atomic<uint64_t> alignment{0};
  std::atomic<uint32_t> zeroed{0};
  std::atomic<uint32_t> target{0};
  std::atomic<uint32_t> reserved{0};
};

// Shared by a pool's owner and the provisioning thread. The class ring
// consumers live here rather than in the pool so that buffers the provisioner
// pushes after the owner has gone are still found and freed when the last
// side lets go; only the owner pops from them while it lives.
struct PoolShared {
  PoolClassEntry classes[kPoolClassCount];
  std::shared_ptr<spsc::WakeSignal> wake;
  // Owner-written and provisioner-written counters sit on separate lines.
  alignas(128) std::atomic<uint64_t> hits{0}, misses{0}, returned{0};
  alignas(128) std::atomic<uint64_t> provisioned{0}, pooled_bytes{0};
  alignas(128) char line_end = 0;
  std::mutex return_mutex;  // guards the consumer side of the return ring
  EntryConsumer rings[kPoolClassCount];
  EntryConsumer return_ring;

  explicit PoolShared(std::shared_ptr<spsc::WakeSignal> w) : wake(std::move(w)) {}
  ~PoolShared() {
    for (auto& r : rings) drain(r);
    drain(return_ring);
  }
  static void drain(EntryConsumer& r) {
    if (!r.valid()) return;
    while (std::optional<PoolEntry> e = r.pop())
      if (e->zeroed != kCommitRequest) pool_heap_free(e->ptr, e->alignment);
  }
};

struct PoolReturnSide {
  EntryProducer producer;
  uint64_t since_check = 0;  // returns pushed since the owner last looked at the ring's fill
};

// What the provisioning thread holds of one pool.
struct PoolFeed {
  std::shared_ptr<PoolShared> shared;
  EntryProducer rings[kPoolClassCount];
  // Returned buffers of a class whose ring was full when they came back, kept
  // (at most one ring's worth a class) for the next refill of that class: the
  // provisioner tops a class up while the owner still holds buffers it is about
  // to give back, and freeing those for the heap to hand the same bytes out
  // again made it trim and fault every page in anew. They are freed once the
  // owner has gone quiet, so an idle engine holds no more than before. Each
  // list is threaded through the buffers' first bytes, so keeping one never
  // allocates (the refill may run on the owner's thread).
  struct SpareList {
    void* head = nullptr;
    uint64_t count = 0;
    uint64_t size = 0;
    uint64_t alignment = 0;
  };
  SpareList spares[kPoolClassCount];
  uint64_t spare_count = 0;

  PoolFeed() = default;
  PoolFeed(const PoolFeed&) = delete;
  PoolFeed& operator=(const PoolFeed&) = delete;
  ~PoolFeed() { free_spares(); }

  // Keeps a returned buffer for class c, or frees it when the class has
  // `limit` waiting or the buffer cannot hold the link.
  void keep_spare(uint8_t c, const PoolEntry& e, uint64_t limit) {
    SpareList& list = spares[c];
    if (list.count > 0 && (list.size != e.size || list.alignment != e.alignment)) free_list(list);
    if (e.size < sizeof(void*) || list.count >= limit) {
      pool_heap_free(e.ptr, e.alignment);
      return;
    }
    std::memcpy(e.ptr, &list.head, sizeof(void*));
    list.head = e.ptr;
    list.size = e.size;
    list.alignment = e.alignment;
    ++list.count;
    ++spare_count;
  }

  // A spare of exactly (size, alignment) for class c, or nullptr; spares kept
  // before the class changed hands are freed.
  void* take_spare(uint8_t c, uint64_t size, uint64_t alignment) {
    SpareList& list = spares[c];
    if (list.count == 0) return nullptr;
    if (list.size != size || list.alignment != alignment) {
      free_list(list);
      return nullptr;
    }
    void* b = list.head;
    std::memcpy(&list.head, b, sizeof(void*));
    --list.count;
    --spare_count;
    return b;
  }

  void free_list(SpareList& list) {
    while (list.count > 0) {
      void* b = list.head;
      std::memcpy(&list.head, b, sizeof(void*));
      pool_heap_free(b, list.alignment);
      --list.count;
      --spare_count;
    }
    list.head = nullptr;
  }

  // Frees every spare; true when there was one.
  bool free_spares() {
    if (spare_count == 0) return false;
    for (SpareList& list : spares) free_list(list);
    return true;
  }
};

namespace {

thread_local BufferPool* t_pool = nullptr;
thread_local bool t_torn_down = false;

// Drops the installed pool when the thread ends; afterwards the thread keeps
// plain heap behaviour (destructors of other thread-locals may still free).
struct PoolSlotGuard {
  ~PoolSlotGuard() {
    t_torn_down = true;
    BufferPool* p = t_pool;
    t_pool = nullptr;
    delete p;
  }
};
thread_local PoolSlotGuard t_guard;

}  // namespace

// The pool's internals for the free functions of this file.
struct PoolAccess {
  static PoolShared& shared(BufferPool& p) { return *p.shared_; }
  static uint64_t& key_size(BufferPool& p, uint8_t c) { return p.keys_size_[c]; }
  static uint64_t& key_align(BufferPool& p, uint8_t c) { return p.keys_align_[c]; }
  static bool served(const BufferPool& p, uint8_t c) { return (p.served_mask_[c >> 6] >> (c & 63)) & 1; }
  static void set_served(BufferPool& p, uint8_t c, bool on) {
    uint64_t bit = uint64_t{1} << (c & 63);
    if (on)
      p.served_mask_[c >> 6] |= bit;
    else
      p.served_mask_[c >> 6] &= ~bit;
  }
  static uint32_t id(const BufferPool& p) { return p.pool_id_; }
  static EntryProducer& return_ring(BufferPool& p) { return p.return_ring_->producer; }
  static PoolReturnSide* return_side(BufferPool& p) { return p.return_ring_.get(); }
  static uint32_t& stash_count(BufferPool& p) { return p.stash_count_; }
  static uint64_t& stash_size(BufferPool& p) { return p.stash_size_; }
  static uint64_t& stash_align(BufferPool& p) { return p.stash_align_; }
  static void** stash(BufferPool& p) { return p.stash_; }
  static constexpr uint32_t kStashCapacity = BufferPool::kStashCapacity;
};

namespace {

// A notification already pending needs no second exchange on the shared
// word: the owner notifies after every return, so this keeps it off the
// provisioner's cache line while the provisioner is busy.
void notify(PoolShared& s) {
  if (s.wake->state() != spsc::WakeSignal::kNotified) s.wake->notify();
}

// Sends a block to the provisioner, or frees it at once when the ring is full.
// Returns alone wake the provisioner only once half the ring is waiting: a wake
// per burst cost both threads a futex call and a context switch, the owner
// takes its own returns back when a class ring runs dry, and the provisioner
// comes by anyway when a class runs low or its idle wait ends. The ring's fill
// is looked at every kReturnCheckEvery returns to keep its index line quiet.
void send_back(BufferPool& p, const PoolEntry& e) {
  PoolShared& s = PoolAccess::shared(p);
  bump(s.returned);
  PoolReturnSide& side = *PoolAccess::return_side(p);
  if (!side.producer.push(e)) pool_heap_free(e.ptr, e.alignment);
  if (++side.since_check >= kReturnCheckEvery) {
    side.since_check = 0;
    if (side.producer.backlog() >= kPoolReturnRingCapacity / 2) notify(s);
  }
}

void set_first_target_if_unset(PoolClassEntry& e, uint64_t size) {
  if (e.target.load(std::memory_order_relaxed) == 0) e.target.store(first_target(size), std::memory_order_relaxed);
}

}  // namespace

BufferPool::BufferPool(std::shared_ptr<PoolShared> shared, std::unique_ptr<PoolReturnSide> return_ring)
    : shared_(std::move(shared)), return_ring_(std::move(return_ring)), pool_id_(next_pool_id()) {}

BufferPool::~BufferPool() {
  // Dropping the return ring's producer tells the provisioner the owner is
  // gone; buffers it still pushes meanwhile are freed with the shared block.
  while (stash_count_ > 0) pool_heap_free(stash_[--stash_count_], stash_align_);
  for (auto& r : shared_->rings) PoolShared::drain(r);
  return_ring_.reset();
  notify(*shared_);
}

PoolStatsSnapshot BufferPool::stats() const {
  PoolStatsSnapshot s;
  s.hits = shared_->hits.load(std::memory_order_relaxed);
  s.misses = shared_->misses.load(std::memory_order_relaxed);
  s.provisioned = shared_->provisioned.load(std::memory_order_relaxed);
  s.returned = shared_->returned.load(std::memory_order_relaxed);
  s.pooled_bytes = shared_->pooled_bytes.load(std::memory_order_relaxed);
  return s;
}

PoolClassInfo BufferPool::class_info(uint8_t c) const {
  PoolClassInfo info;
  if (c >= kPoolClassCount) return info;
  const PoolClassEntry& e = shared_->classes[c];
  info.size = e.size.load(std::memory_order_relaxed);
  info.alignment = e.alignment.load(std::memory_order_relaxed);
  info.zeroed = e.zeroed.load(std::memory_order_relaxed);
  info.target = e.target.load(std::memory_order_relaxed);
  info.reserved = e.reserved.load(std::memory_order_relaxed);
  info.ready = shared_->rings[c].backlog();
  return info;
}

void* pool_heap_alloc(uint64_t alignment, uint64_t size, bool zeroed) {
  void* p = heap_try_alloc(alignment, size, zeroed);
  if (p == nullptr) pool_out_of_memory(size);
  return p;
}

void pool_out_of_memory(uint64_t size) {
  std::fprintf(stderr, "qx-core: out of memory allocating %llu bytes\n", static_cast<unsigned long long>(size));
  std::abort();
}

void pool_heap_free(void* ptr, uint64_t alignment) {
  if (ptr == nullptr) return;
  if (alignment <= 16) {
    std::free(ptr);
    return;
  }
  void* raw;
  std::memcpy(&raw, static_cast<char*>(ptr) - sizeof(void*), sizeof(void*));
  std::free(raw);
}

BufferPool* pool_current() {
  return t_torn_down ? nullptr : t_pool;
}

bool pool_install(std::unique_ptr<BufferPool> pool) {
  if (!pool || t_torn_down || t_pool != nullptr) return false;
  (void)&t_guard;  // constructs the guard so the pool is dropped at thread exit
  t_pool = pool.release();
  return true;
}

void pool_uninstall() {
  BufferPool* p = t_pool;
  t_pool = nullptr;
  delete p;
}

std::optional<uint8_t> pool_find_class(BufferPool& pool, uint64_t alignment, uint64_t size) {
  PoolShared& s = PoolAccess::shared(pool);
  if (size == 0) return std::nullopt;  // size 0 marks a free class
  for (uint32_t i = 0; i < kPoolClassCount; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    if (PoolAccess::key_size(pool, c) == size && PoolAccess::key_align(pool, c) == alignment) return c;
  }
  int taken = -1;
  for (uint32_t i = 0; i < kPoolClassCount && taken < 0; ++i)
    if (PoolAccess::key_size(pool, static_cast<uint8_t>(i)) == 0) taken = static_cast<int>(i);
  for (uint32_t i = 0; i < kPoolClassCount && taken < 0; ++i) {
    const PoolClassEntry& e = s.classes[i];
    if (e.target.load(std::memory_order_relaxed) == 0 && e.reserved.load(std::memory_order_relaxed) == 0 &&
        s.rings[i].is_empty())
      taken = static_cast<int>(i);
  }
  if (taken < 0) return std::nullopt;
  uint8_t c = static_cast<uint8_t>(taken);
  PoolClassEntry& e = s.classes[c];
  e.zeroed.store(0, std::memory_order_relaxed);
  e.target.store(0, std::memory_order_relaxed);
  e.reserved.store(0, std::memory_order_relaxed);
  e.alignment.store(alignment, std::memory_order_relaxed);
  e.size.store(size, std::memory_order_relaxed);
  PoolAccess::key_size(pool, c) = size;
  PoolAccess::key_align(pool, c) = alignment;
  PoolAccess::set_served(pool, c, false);
  return c;
}

void* pool_class_pop(BufferPool& pool, uint8_t c, bool zeroed) {
  if (c >= kPoolClassCount) return nullptr;
  PoolShared& s = PoolAccess::shared(pool);
  while (std::optional<PoolEntry> e = s.rings[c].pop()) {
    if (e->size != PoolAccess::key_size(pool, c) || e->alignment != PoolAccess::key_align(pool, c)) {
      // Left from before the class was taken over by another size.
      send_back(pool, PoolEntry{e->ptr, e->size, e->alignment, 0});
      continue;
    }
    if (e->ptr == nullptr) continue;
    if (zeroed && e->zeroed == 0) std::memset(e->ptr, 0, e->size);
    return e->ptr;
  }
  return nullptr;
}

void pool_recycle_one(BufferPool& pool, uint8_t c) {
  if (c >= kPoolClassCount) return;
  PoolShared& s = PoolAccess::shared(pool);
  const PoolClassEntry& e = s.classes[c];
  uint64_t keep = uint64_t{e.target.load(std::memory_order_relaxed)} + e.reserved.load(std::memory_order_relaxed);
  if (s.rings[c].backlog() <= keep) return;
  if (std::optional<PoolEntry> entry = s.rings[c].pop()) send_back(pool, *entry);
}

namespace {

// A class ring that runs dry means the provisioner has not come by yet, while
// the buffers this owner gave back wait in its return ring. Waking the
// provisioner for them costs both threads a futex call and a context switch
// (more than a whole burst of heap calls), and a heap call instead grows the
// heap and faults its pages in, leaving the provisioner a surplus to free. So
// the owner takes a batch of its own returns back under the ring's lock into a
// small stash; buffers of other sizes met on the way go back to the end of the
// ring.
void* reclaim_return(BufferPool& p, uint64_t alignment, uint64_t size, bool zeroed) {
  void* got = nullptr;
  if (PoolAccess::stash_count(p) == 0 || PoolAccess::stash_size(p) != size || PoolAccess::stash_align(p) != alignment) {
    PoolShared& s = PoolAccess::shared(p);
    std::unique_lock<std::mutex> lock(s.return_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !s.return_ring.valid()) return nullptr;
    EntryProducer& back = PoolAccess::return_ring(p);
    // What the stash holds of another size goes back for the provisioner.
    while (PoolAccess::stash_count(p) > 0) {
      void* b = PoolAccess::stash(p)[--PoolAccess::stash_count(p)];
      PoolEntry e{b, PoolAccess::stash_size(p), PoolAccess::stash_align(p), 0};
      if (!back.push(e)) pool_heap_free(e.ptr, e.alignment);
    }
    PoolAccess::stash_size(p) = size;
    PoolAccess::stash_align(p) = alignment;
    // The stash holds at most kStashBytes (and one buffer of a larger size), so an owner that
    // goes idle keeps no more than that beside its class rings.
    constexpr uint32_t kStash = PoolAccess::kStashCapacity;
    const uint32_t room = static_cast<uint32_t>(std::clamp<uint64_t>(kStashBytes / size, 1, kStash));
    uint64_t left = s.return_ring.backlog();
    for (uint32_t looked = 0; looked < 2 * kStash && left > 0 && PoolAccess::stash_count(p) < room; ++looked, --left) {
      std::optional<PoolEntry> e = s.return_ring.pop();
      if (!e) break;
      // Only plain returns (zeroed 0) are blocks the owner no longer uses.
      if (e->ptr != nullptr && e->zeroed == 0 && e->size == size && e->alignment == alignment)
        PoolAccess::stash(p)[PoolAccess::stash_count(p)++] = e->ptr;
      else if (!back.push(*e) && e->zeroed != kCommitRequest)  // a commit request names a block still in use
        pool_heap_free(e->ptr, e->alignment);
    }
    if (PoolAccess::stash_count(p) == 0) return nullptr;
  }
  got = PoolAccess::stash(p)[--PoolAccess::stash_count(p)];
  if (zeroed) std::memset(got, 0, size);
  return got;
}

}  // namespace

PoolBlock pool_alloc(uint64_t alignment, uint64_t size, bool zeroed) {
  BufferPool* p = pool_current();
  if (p == nullptr || size == 0) return {pool_heap_alloc(alignment, size, zeroed), false};
  PoolShared& s = PoolAccess::shared(*p);
  std::optional<uint8_t> found = pool_find_class(*p, alignment, size);
  if (!found) {
    bump(s.misses);
    return {pool_heap_alloc(alignment, size, zeroed), false};
  }
  uint8_t c = *found;
  PoolClassEntry& e = s.classes[c];
  set_first_target_if_unset(e, size);
  if (zeroed) e.zeroed.store(1, std::memory_order_relaxed);
  if (void* b = pool_class_pop(*p, c, zeroed)) {
    bump(s.hits);
    PoolAccess::set_served(*p, c, true);
    uint64_t ready = s.rings[c].backlog();
    uint64_t want = uint64_t{e.target.load(std::memory_order_relaxed)} + e.reserved.load(std::memory_order_relaxed);
    // While the buffers given back can cover the shortfall, the owner takes
    // them back itself (below) and the provisioner sleeps on: its wake costs
    // more than a whole burst of heap calls.
    if (2 * ready < want && 2 * PoolAccess::return_ring(*p).backlog() < want) notify(s);
    return {b, true};
  }
  // The class ran dry after serving: its target is too small for the bursts it sees, whether
  // or not the owner's own returns cover this one.
  if (PoolAccess::served(*p, c)) {
    uint32_t ceiling = size < kPoolLargeThreshold ? kPoolSmallTargetCeiling : kPoolLargeTargetCeiling;
    uint64_t t = uint64_t{e.target.load(std::memory_order_relaxed)} * 2;
    t = std::clamp<uint64_t>(t, 1, ceiling);
    e.target.store(static_cast<uint32_t>(t), std::memory_order_relaxed);
  }
  if (void* b = reclaim_return(*p, alignment, size, zeroed)) {
    bump(s.hits);
    PoolAccess::set_served(*p, c, true);
    return {b, true};
  }
  bump(s.misses);
  notify(s);
  return {pool_heap_alloc(alignment, size, zeroed), false};
}

void pool_free(void* ptr, uint64_t alignment, uint64_t size) {
  if (ptr == nullptr) return;
  BufferPool* p = pool_current();
  if (p == nullptr) {
    pool_heap_free(ptr, alignment);
    return;
  }
  send_back(*p, PoolEntry{ptr, size, alignment, 0});
}

void pool_commit_ahead(void* ptr, uint64_t size) {
  BufferPool* p = pool_current();
  if (p == nullptr || ptr == nullptr || size == 0) return;
  // A full ring drops the request: the owner then faults the pages in itself.
  if (PoolAccess::return_ring(*p).push(PoolEntry{ptr, size, 1, kCommitRequest})) notify(PoolAccess::shared(*p));
}

void pool_prime_class(uint64_t alignment, uint64_t size, bool zeroed) {
  BufferPool* p = pool_current();
  if (p == nullptr) return;
  std::optional<uint8_t> c = pool_find_class(*p, alignment, size);
  if (!c) return;
  PoolShared& s = PoolAccess::shared(*p);
  set_first_target_if_unset(s.classes[*c], size);
  if (zeroed) s.classes[*c].zeroed.store(1, std::memory_order_relaxed);
  notify(s);
}

void pool_count_hit() {
  if (BufferPool* p = pool_current()) bump(PoolAccess::shared(*p).hits);
}

void pool_count_miss() {
  if (BufferPool* p = pool_current()) bump(PoolAccess::shared(*p).misses);
}

bool pool_reserve_class(PoolReservation& lease, uint64_t count, uint64_t alignment, uint64_t size) {
  BufferPool* p = pool_current();
  if (p == nullptr) return false;
  std::optional<uint8_t> c = pool_find_class(*p, alignment, size);
  if (!c) return false;
  PoolShared& s = PoolAccess::shared(*p);
  std::atomic<uint32_t>& reserved = s.classes[*c].reserved;
  uint32_t r = reserved.load(std::memory_order_relaxed);
  if (r != UINT32_MAX) reserved.store(r + 1, std::memory_order_relaxed);
  notify(s);
  lease.count = count;
  lease.pool_id = PoolAccess::id(*p);
  lease.class_index = *c;
  return true;
}

namespace {

// The pool and class a lease may act on from this thread, or nullptr.
BufferPool* lease_home(const PoolReservation& lease, uint64_t alignment, uint64_t bytes) {
  BufferPool* p = pool_current();
  if (p == nullptr || PoolAccess::id(*p) != lease.pool_id || lease.class_index >= kPoolClassCount) return nullptr;
  if (PoolAccess::key_size(*p, lease.class_index) != bytes || PoolAccess::key_align(*p, lease.class_index) != alignment)
    return nullptr;
  return p;
}

bool lower_reserved(PoolShared& s, uint8_t c) {
  std::atomic<uint32_t>& reserved = s.classes[c].reserved;
  uint32_t r = reserved.load(std::memory_order_relaxed);
  if (r == 0) return false;
  reserved.store(r - 1, std::memory_order_relaxed);
  return true;
}

}  // namespace

void* pool_redeem(const PoolReservation& lease, uint64_t alignment, uint64_t bytes, bool wanted) {
  BufferPool* p = lease_home(lease, alignment, bytes);
  if (p == nullptr) return nullptr;
  PoolShared& s = PoolAccess::shared(*p);
  lower_reserved(s, lease.class_index);
  if (!wanted) {
    pool_recycle_one(*p, lease.class_index);
    return nullptr;
  }
  void* b = pool_class_pop(*p, lease.class_index, false);
  if (b != nullptr) bump(s.hits);
  return b;
}

void pool_free_page(PoolReservation& lease) {
  PoolReservation held = lease;
  lease = PoolReservation{};
  if (held.count == 0) return;
  BufferPool* p = pool_current();
  if (p == nullptr || PoolAccess::id(*p) != held.pool_id || held.class_index >= kPoolClassCount) return;
  if (PoolAccess::key_size(*p, held.class_index) == 0) return;
  if (lower_reserved(PoolAccess::shared(*p), held.class_index)) pool_recycle_one(*p, held.class_index);
}

uint8_t cache8_slot_for_key(LeaseCache& cache, uintptr_t key) {
  for (uint8_t i = 0; i < 8; ++i) {
    if (cache.keys[i] == key) {
      cache.last_used.store(i, std::memory_order_release);
      return i;
    }
  }
  uint8_t slot = 8;
  for (uint8_t i = 0; i < 8 && slot == 8; ++i)
    if (cache.leases[i].count == 0) slot = i;
  if (slot == 8) slot = cache.counter & 7;
  cache.counter = static_cast<uint8_t>(cache.counter + 1);
  pool_free_page(cache.leases[slot]);
  cache.keys[slot] = key;
  cache.leases[slot] = PoolReservation{};
  cache.last_used.store(slot, std::memory_order_release);
  return slot;
}

// ---------------------------------------------------------------------------
// Provisioning thread

struct PoolProvisioner::Impl {
  ProvisionerConfig config;
  std::shared_ptr<spsc::WakeSignal> wake = spsc::WakeSignal::create();
  std::vector<std::unique_ptr<PoolFeed>> feeds;
  std::atomic<bool> own_stop{false};
  std::thread thread;
  bool started = false;
  // Entries copied out of a return ring under its lock; room for a full ring
  // is reserved once, so a pass never allocates for it.
  std::vector<PoolEntry> incoming;

  Impl() { incoming.reserve(kPoolReturnRingCapacity); }
  static_assert(kPoolReturnRingCapacity <= spsc::kDrainBatchMax);

  bool stop_requested() const {
    return own_stop.load(std::memory_order_acquire) ||
           (config.stop != nullptr && config.stop->load(std::memory_order_acquire));
  }

  uint64_t idle_wait() const {
    uint64_t w = (config.idle_wait_ns ? *config.idle_wait_ns : process_idle_wait_ns()).load(std::memory_order_relaxed);
    return std::max(w, kProvisionerMinIdleWaitNs);
  }

  // One live class of a pool as a pass sees it.
  struct ClassView {
    uint64_t size = 0;
    uint64_t align = 0;
    uint64_t fill = 0;  // buffers the class ring should hold
    uint64_t held = 0;  // buffers it holds, by this pass's count
    bool zeroed = false;
    uint8_t index = 0;
  };

  static size_t live_classes(PoolFeed& feed, ClassView* out) {
    PoolShared& s = *feed.shared;
    size_t n = 0;
    for (uint32_t c = 0; c < kPoolClassCount; ++c) {
      const PoolClassEntry& e = s.classes[c];
      uint64_t size = e.size.load(std::memory_order_relaxed);
      uint64_t align = e.alignment.load(std::memory_order_relaxed);
      if (size == 0 || !valid_layout(align, size)) continue;
      ClassView& v = out[n++];
      v.size = size;
      v.align = align;
      v.zeroed = e.zeroed.load(std::memory_order_relaxed) != 0;
      v.fill = std::min<uint64_t>(
          uint64_t{e.target.load(std::memory_order_relaxed)} + e.reserved.load(std::memory_order_relaxed),
          kPoolClassRingCapacity);
      v.held = feed.rings[c].backlog();
      v.index = static_cast<uint8_t>(c);
    }
    return n;
  }

  // Returned buffers of a class that is short go straight back into its ring:
  // they are committed already, and freeing them only for the refill to take
  // the same bytes from the heap again made the heap trim and fault pages in
  // on every burst. What no class wants is freed. The entries were copied out
  // of the return ring under its lock; the frees, commits and zero fills here
  // run without it, so an owner taking its own returns back is not refused
  // while the heap trims.
  static bool take_returns(PoolFeed& feed, ClassView* views, size_t n_views, std::vector<PoolEntry>& incoming) {
    PoolShared& s = *feed.shared;
    PoolEntry batch[32];
    size_t staged = 0;
    ClassView* staged_for = nullptr;
    uint64_t recycled = 0;
    auto push_staged = [&] {
      if (staged == 0) return;
      size_t pushed = feed.rings[staged_for->index].push_slice(batch, staged);
      for (size_t i = pushed; i < staged; ++i) pool_heap_free(batch[i].ptr, batch[i].alignment);
      staged_for->held -= staged - pushed;
      recycled += pushed;
      staged = 0;
    };
    ClassView* last = nullptr;
    for (PoolEntry& e : incoming) {
      ClassView* v = last;
      if (v == nullptr || v->size != e.size || v->align != e.alignment) {
        v = nullptr;
        for (size_t i = 0; i < n_views && v == nullptr; ++i)
          if (views[i].size == e.size && views[i].align == e.alignment) v = &views[i];
        if (v != nullptr) last = v;
      }
      if (v == nullptr || e.ptr == nullptr || e.zeroed != 0) {
        take_back(e);
        continue;
      }
      if (v->held >= v->fill) {
        feed.keep_spare(v->index, e, v->fill);
        continue;
      }
      if (v != staged_for || staged == std::size(batch)) {
        push_staged();
        staged_for = v;
      }
      if (v->zeroed) std::memset(e.ptr, 0, e.size);
      batch[staged++] = PoolEntry{e.ptr, e.size, e.alignment, v->zeroed ? 1u : 0u};
      ++v->held;
    }
    push_staged();
    if (recycled > 0) bump(s.provisioned, recycled);
    const bool did = !incoming.empty();
    incoming.clear();
    return did;
  }

  // Stops between batches once a stop is asked for: a class being filled with
  // large buffers takes tens of milliseconds to commit, which would hold up the
  // engine's stop (and the window's close) for nothing.
  bool refill(PoolFeed& feed, ClassView* views, size_t n_views) const {
    PoolShared& s = *feed.shared;
    bool did = false;
    uint64_t pooled = 0;
    for (size_t i = 0; i < n_views; ++i) {
      const ClassView& v = views[i];
      const uint64_t size = v.size, align = v.align;
      EntryProducer& ring = feed.rings[v.index];
      // Buffers are prepared in small batches and published with one index
      // store, so the owner's cache line is touched once per batch.
      uint64_t held = ring.backlog();
      bool refused = false;
      while (held < v.fill && !refused && !stop_requested()) {
        PoolEntry batch[32];
        size_t n = 0;
        while (n < 32 && held + n < v.fill) {
          void* b = feed.take_spare(v.index, size, align);
          if (b == nullptr) break;
          if (v.zeroed) std::memset(b, 0, size);
          batch[n++] = PoolEntry{b, size, align, v.zeroed ? 1u : 0u};
        }
        while (n < 32 && held + n < v.fill && !stop_requested()) {
          void* b = heap_try_alloc(align, size, v.zeroed);
          if (b == nullptr) {
            refused = true;
            break;
          }
          // Commit every page now so the owner never faults on first use.
          volatile char* bytes = static_cast<char*>(b);
          for (uint64_t off = 0; off < size; off += 4096) bytes[off] = 0;
          bytes[size - 1] = 0;
          batch[n++] = PoolEntry{b, size, align, v.zeroed ? 1u : 0u};
        }
        if (n == 0) break;
        size_t pushed = ring.push_slice(batch, n);
        for (size_t k = pushed; k < n; ++k) pool_heap_free(batch[k].ptr, batch[k].alignment);
        bump(s.provisioned, uint64_t{pushed});
        if (pushed > 0) did = true;
        if (pushed < n) break;  // the ring is full
        held += n;
      }
      uint64_t add = size * ring.backlog();
      pooled = pooled > UINT64_MAX - add ? UINT64_MAX : pooled + add;
    }
    s.pooled_bytes.store(pooled, std::memory_order_relaxed);
    return did;
  }

  // `quiet`: the pass follows an idle wait that ended with no notification (or
  // runs on a caller's thread); a feed with nothing given back then lets its
  // spares go.
  bool pass(bool quiet) {
    bool did = false;
    ClassView views[kPoolClassCount];
    for (size_t i = 0; i < feeds.size();) {
      PoolFeed& feed = *feeds[i];
      PoolShared& s = *feed.shared;
      bool owner_gone;
      size_t n_views = 0;
      {
        std::lock_guard<std::mutex> lock(s.return_mutex);
        owner_gone = s.return_ring.writer_gone();
        if (owner_gone) {
          while (s.return_ring.drain_batch(take_back) > 0) did = true;
        } else {
          n_views = live_classes(feed, views);
          // One batch holds the whole ring (it never holds more than its capacity).
          (void)s.return_ring.drain_batch([&](PoolEntry& e) { incoming.push_back(e); });
        }
      }
      const bool returns = !incoming.empty();
      if (!owner_gone && take_returns(feed, views, n_views, incoming)) did = true;
      if (owner_gone) {
        // Nothing more can come back: let the pool's rings go (what is left in
        // them is freed with the shared block).
        feeds.erase(feeds.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (refill(feed, views, n_views)) did = true;
      if (quiet && !returns && feed.free_spares()) did = true;
      ++i;
    }
    return did;
  }

  void run() {
    platform::set_current_thread_name("qx-prov");
    if (config.above_normal_priority) {
      // Best effort: without the privilege the thread keeps normal priority.
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -5);
    }
    bool quiet = false;
    for (;;) {
      bool did = pass(quiet);
      if (stop_requested()) return;
      if (did) {
        quiet = false;  // only a pass right after an idle wait counts as quiet
        continue;
      }
      quiet = !wake->signal_wait(0, std::chrono::nanoseconds(idle_wait()));
    }
  }
};

PoolProvisioner::PoolProvisioner(ProvisionerConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = config;
}

PoolProvisioner::~PoolProvisioner() {
  stop_and_join();
}

std::unique_ptr<BufferPool> PoolProvisioner::new_pool() {
  auto shared = std::make_shared<PoolShared>(impl_->wake);
  auto feed = std::make_unique<PoolFeed>();
  feed->shared = shared;
  for (uint32_t c = 0; c < kPoolClassCount; ++c) {
    auto ch = spsc::channel<PoolEntry>(kPoolClassRingCapacity);
    feed->rings[c] = std::move(ch.producer);
    shared->rings[c] = std::move(ch.consumer);
  }
  auto ret = spsc::channel<PoolEntry>(kPoolReturnRingCapacity);
  shared->return_ring = std::move(ret.consumer);
  auto side = std::make_unique<PoolReturnSide>();
  side->producer = std::move(ret.producer);
  // A pool made after start() is not fed: it behaves as a pool whose rings stay empty.
  if (!impl_->started) impl_->feeds.push_back(std::move(feed));
  return std::unique_ptr<BufferPool>(new BufferPool(std::move(shared), std::move(side)));
}

bool PoolProvisioner::start() {
  if (impl_->started) return false;
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (...) {
    return false;
  }
  impl_->started = true;
  return true;
}

void PoolProvisioner::stop_and_join() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->own_stop.store(true, std::memory_order_release);
  impl_->wake->notify();
  impl_->thread.join();
}

bool PoolProvisioner::run_pass() {
  if (impl_->thread.joinable()) return false;  // the thread owns the producer sides
  return impl_->pass(/*quiet=*/true);
}

}  // namespace qx::core
