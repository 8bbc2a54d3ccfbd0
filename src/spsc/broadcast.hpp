#pragma once
// BroadcastRing: one writer, any number of independent readers (engine stream
// records). The writer never waits: a reader that falls a whole ring behind is
// "lapped", learns how many records it lost from the slot's sequence word and
// resumes half a ring behind the newest record. Each slot is a sequence word
// and the record: 2p + 1 while position p is being written, 2p + 2 once it is
// complete; a reader keeps a copy only when the word was 2p + 2 both before and
// after it copied, so a torn record never reaches it.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "spsc/detail/memory.hpp"

namespace qx::spsc {

// Records the writer can stage between two publishes without publishing early.
inline constexpr size_t kBroadcastStageMax = 4096;
// Positions never pass this (a lapped reader's new position is capped here).
inline constexpr uint64_t kBroadcastMaxPosition = uint64_t{1} << 62;

// Slot count for a requested broadcast capacity: the next power of two, at
// least 2. Panics above 2^40.
inline uint64_t broadcast_capacity(uint64_t requested) {
  if (requested > (uint64_t{1} << 40)) detail::capacity_panic("qx_spsc::broadcast: capacity too large");
  return std::max<uint64_t>(2, detail::round_up_pow2(requested == 0 ? 1 : requested));
}

// One slot: the sequence word and the record as words. The record is written
// and read through atomic words so that a reader copying a slot the writer is
// reusing is a defined race, settled by the sequence re-check.
template <class T>
struct alignas(128) BroadcastSlot {
  static constexpr size_t kWords = (sizeof(T) + 7) / 8;
  std::atomic<uint64_t> seq;
  std::atomic<uint64_t> words[kWords];
};

// The shared block.
template <class T>
struct BroadcastRing {
  static_assert(std::is_trivially_copyable_v<T>, "broadcast records are copied as bytes");
  static_assert(alignof(T) <= 8, "broadcast records are copied word by word");
  using Slot = BroadcastSlot<T>;

  alignas(detail::kSharedIndexAlign) std::atomic<uint64_t> write_pos{0};  // newest published position
  alignas(detail::kSharedIndexAlign) Slot* slots = nullptr;
  uint64_t capacity = 0;
  std::atomic<bool> writer_alive{true};

  explicit BroadcastRing(uint64_t requested) : capacity(broadcast_capacity(requested)) {
    slots = static_cast<Slot*>(
        detail::alloc_slots(capacity, sizeof(Slot), alignof(Slot), "qx_spsc::broadcast: capacity too large"));
    // The block comes zero-filled, and a zero word is an atomic holding 0: every
    // slot already reads "holds nothing" without a second pass over megabytes.
    static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) && std::atomic<uint64_t>::is_always_lock_free);
  }
  ~BroadcastRing() { detail::free_slots(slots, capacity, sizeof(Slot), alignof(Slot)); }
  BroadcastRing(const BroadcastRing&) = delete;
  BroadcastRing& operator=(const BroadcastRing&) = delete;
};

// What read_next found.
enum class BroadcastStatus : uint8_t {
  Record,  // the record of the reader's position was copied out
  Empty,   // nothing new yet
  Lapped,  // the reader lost `skipped` records and moved on
};
struct BroadcastRead {
  BroadcastStatus status;
  uint64_t skipped;  // Lapped only
};

// One reader; readers are independent and never slow the writer.
template <class T>
class BroadcastReader {
  // Every payload word of a slot, unrolled: a loop over the words costs more
  // than the loads themselves.
  template <size_t... W>
  static void load_words(const BroadcastSlot<T>& slot, uint64_t* out, std::index_sequence<W...>) {
    ((out[W] = slot.words[W].load(std::memory_order_acquire)), ...);
  }

 public:
  using Slot = BroadcastSlot<T>;

  BroadcastReader() = default;
  // A reader whose first read is the record of position `start` (positions start at 1).
  BroadcastReader(std::shared_ptr<BroadcastRing<T>> ring, uint64_t start)
      : ring_(std::move(ring)), slots_(ring_->slots), mask_(ring_->capacity - 1), next_(start) {}

  // Copies the record at the reader's position into out and advances; or says
  // there is nothing new; or reports that the writer overwrote it (Lapped).
  BroadcastRead read_next(T& out) {
    const uint64_t q = next_;
    const uint64_t want = 2 * q + 2;
    Slot& slot = slots_[q & mask_];
    const uint64_t s = slot.seq.load(std::memory_order_acquire);
    if (s == want) {
      // Acquire loads keep the re-check below after every payload load; a word
      // the writer stored for a later lap makes the re-check see that lap.
      uint64_t copy[Slot::kWords];
      load_words(slot, copy, std::make_index_sequence<Slot::kWords>{});
      if (slot.seq.load(std::memory_order_relaxed) == want) {
        std::memcpy(static_cast<void*>(&out), copy, sizeof(T));
        next_ = q + 1;
        return {BroadcastStatus::Record, 0};
      }
    } else if (s < want) {
      return {BroadcastStatus::Empty, 0};  // not published yet (or still being written)
    }
    // Lapped: resume half a ring behind the newest record, which leaves half a
    // ring of slack before the next lap.
    const uint64_t capacity = mask_ + 1;
    const uint64_t w = ring_->write_pos.load(std::memory_order_acquire);
    uint64_t c = std::max(q + mask_, w);
    c = c > capacity / 2 ? c - capacity / 2 : 0;
    const uint64_t resumed = std::min(std::max(c, q + 1), kBroadcastMaxPosition);
    next_ = resumed;
    return {BroadcastStatus::Lapped, resumed - q};
  }

  // The position of the next record this reader will read.
  uint64_t position() const { return next_; }
  // Whether every record published so far has been read.
  bool caught_up() const { return next_ > ring_->write_pos.load(std::memory_order_acquire); }
  // Records the ring holds.
  uint64_t capacity() const { return mask_ + 1; }
  // False once the writer is gone; what was published can still be read.
  bool writer_alive() const { return ring_->writer_alive.load(std::memory_order_acquire); }
  bool valid() const { return ring_ != nullptr; }

 private:
  std::shared_ptr<BroadcastRing<T>> ring_;
  Slot* slots_ = nullptr;
  uint64_t mask_ = 0;
  uint64_t next_ = 1;
};

// The single writer: stages records during a batch and publishes them together.
template <class T>
class BroadcastWriter {
 public:
  using Slot = BroadcastSlot<T>;

  BroadcastWriter() = default;
  explicit BroadcastWriter(std::shared_ptr<BroadcastRing<T>> ring)
      : ring_(std::move(ring)), slots_(ring_->slots), mask_(ring_->capacity - 1) {
    staging_ = static_cast<T*>(
        detail::alloc_slots(kBroadcastStageMax, sizeof(T), kStageAlign, "qx_spsc::broadcast: capacity too large"));
  }
  BroadcastWriter(BroadcastWriter&& o) noexcept { *this = std::move(o); }
  BroadcastWriter& operator=(BroadcastWriter&& o) noexcept {
    if (this != &o) {
      release();
      ring_ = std::move(o.ring_);
      slots_ = std::exchange(o.slots_, nullptr);
      mask_ = o.mask_;
      next_ = o.next_;
      staging_ = std::exchange(o.staging_, nullptr);
      staged_ = std::exchange(o.staged_, 0);
    }
    return *this;
  }
  ~BroadcastWriter() { release(); }

  // Appends a record to the staging list. A full list is published first, so
  // staging never allocates and never drops.
  void stage(const T& record) {
    if (!staging_) return;  // a moved-from writer publishes nothing
    if (staged_ == kBroadcastStageMax) publish();
    std::memcpy(static_cast<void*>(staging_ + staged_), &record, sizeof(T));
    ++staged_;
  }

  // Copies every staged record into the ring, in order, and empties the list.
  void publish() {
    if (!ring_) {
      staged_ = 0;
      return;
    }
    if (staged_ == 0) return;
    for (size_t i = 0; i < staged_; ++i) {
      const uint64_t p = next_;
      Slot& slot = slots_[p & mask_];
      uint64_t words[Slot::kWords] = {};
      std::memcpy(words, staging_ + i, sizeof(T));
      slot.seq.store(2 * p + 1, std::memory_order_relaxed);
      // Release stores: a reader that sees any new payload word also sees the
      // odd sequence word stored before it. (Plain moves on x86.)
      for (size_t w = 0; w < Slot::kWords; ++w) slot.words[w].store(words[w], std::memory_order_release);
      slot.seq.store(2 * p + 2, std::memory_order_release);
      next_ = p + 1;
      const char* ahead = reinterpret_cast<const char*>(&slots_[(p + 8) & mask_]);
      __builtin_prefetch(ahead, 1);
      __builtin_prefetch(ahead + 64, 1);
    }
    ring_->write_pos.store(next_ - 1, std::memory_order_release);
    staged_ = 0;
  }

  // Records staged and not yet published.
  size_t staged() const { return staged_; }
  // The position the next published record receives (1 for a new ring).
  uint64_t next_position() const { return next_; }
  uint64_t capacity() const { return mask_ + 1; }
  // The shared block, from which readers are made.
  const std::shared_ptr<BroadcastRing<T>>& shared() const { return ring_; }
  // A reader whose first read is position start.
  BroadcastReader<T> reader_at(uint64_t start) const { return BroadcastReader<T>(ring_, start); }

 private:
  static constexpr size_t kStageAlign = std::max<size_t>(64, alignof(T));

  void release() {
    if (ring_) ring_->writer_alive.store(false, std::memory_order_release);
    ring_.reset();
    if (staging_) detail::free_slots(staging_, kBroadcastStageMax, sizeof(T), kStageAlign);
    staging_ = nullptr;
    staged_ = 0;
  }

  std::shared_ptr<BroadcastRing<T>> ring_;
  Slot* slots_ = nullptr;
  uint64_t mask_ = 0;
  uint64_t next_ = 1;  // position 0 is never used: a zero sequence word holds nothing
  T* staging_ = nullptr;
  size_t staged_ = 0;
};

// The writer of a new ring of broadcast_capacity(capacity) slots, zeroed and committed.
template <class T>
BroadcastWriter<T> broadcast(uint64_t capacity) {
  return BroadcastWriter<T>(std::make_shared<BroadcastRing<T>>(capacity));
}

}  // namespace qx::spsc
