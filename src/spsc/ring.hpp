#pragma once
// SpscRing: a bounded single-producer single-consumer ring of fixed-size
// records (market events, buffer-pool entries). One shared block holds the two
// indices, each in its own 128-byte block; each side keeps a private copy of
// the other side's index and touches the shared one only when that copy says
// "full" or "empty". Batches are copied with at most two block copies and
// published with one store.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "spsc/detail/memory.hpp"

namespace qx::spsc {

// Largest batch that drain_batch visits in one call.
inline constexpr size_t kDrainBatchMax = 4096;

// Slot count for a requested ring capacity: the next power of two (0 and 1 give
// one slot). Panics above 2^62 - 1.
inline uint64_t ring_capacity(uint64_t requested) {
  if (requested > (uint64_t{1} << 62) - 1) detail::capacity_panic("qx_spsc::channel: capacity too large");
  return detail::round_up_pow2(requested == 0 ? 1 : requested);
}

// The block shared by both ends. Indices only grow; slot of index i is i & mask.
// Invariant: read_index <= write_index <= read_index + capacity.
template <class T>
struct SpscRing {
  static_assert(std::is_trivially_copyable_v<T>, "SpscRing elements are copied as bytes");

  alignas(detail::kSharedIndexAlign) std::atomic<uint64_t> read_index{0};   // written by the consumer only
  alignas(detail::kSharedIndexAlign) std::atomic<uint64_t> write_index{0};  // written by the producer only
  alignas(detail::kSharedIndexAlign) T* slots = nullptr;
  uint64_t capacity = 0;
  std::atomic<bool> consumer_alive{true};
  std::atomic<bool> producer_alive{true};

  explicit SpscRing(uint64_t requested) : capacity(ring_capacity(requested)) {
    slots = static_cast<T*>(detail::alloc_slots(capacity, sizeof(T), std::max<size_t>(64, alignof(T)),
                                                "qx_spsc::channel: capacity too large"));
  }
  ~SpscRing() { detail::free_slots(slots, capacity, sizeof(T), std::max<size_t>(64, alignof(T))); }
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;
};

template <class T>
class SpscConsumer;

// The writing end; owned by one thread at a time.
template <class T>
class SpscProducer {
 public:
  SpscProducer() = default;
  explicit SpscProducer(std::shared_ptr<SpscRing<T>> ring)
      : ring_(std::move(ring)), slots_(ring_->slots), mask_(ring_->capacity - 1), capacity_(ring_->capacity) {}
  SpscProducer(SpscProducer&& o) noexcept { *this = std::move(o); }
  SpscProducer& operator=(SpscProducer&& o) noexcept {
    if (this != &o) {
      release();
      ring_ = std::move(o.ring_);
      slots_ = std::exchange(o.slots_, nullptr);
      mask_ = o.mask_;
      capacity_ = o.capacity_;
      tail_ = o.tail_;
      cached_head_ = o.cached_head_;
    }
    return *this;
  }
  ~SpscProducer() { release(); }

  // Appends one item. False when the ring is full: the item stays with the
  // caller, unchanged.
  bool push(const T& item) {
    if (tail_ - cached_head_ == capacity_) {
      cached_head_ = ring_->read_index.load(std::memory_order_acquire);
      if (tail_ - cached_head_ == capacity_) return false;
    }
    std::memcpy(static_cast<void*>(&slots_[tail_ & mask_]), &item, sizeof(T));
    ++tail_;
    ring_->write_index.store(tail_, std::memory_order_release);
    return true;
  }

  // Appends as many of items as fit, in order from the first; returns how many.
  size_t push_slice(const T* items, size_t n) {
    uint64_t free = cached_head_ + capacity_ - tail_;
    if (free < n) {
      cached_head_ = ring_->read_index.load(std::memory_order_acquire);
      free = cached_head_ + capacity_ - tail_;
    }
    const uint64_t m = std::min<uint64_t>(n, free);
    if (m == 0) return 0;
    const uint64_t at = tail_ & mask_;
    const uint64_t first = std::min<uint64_t>(m, capacity_ - at);
    std::memcpy(static_cast<void*>(slots_ + at), items, first * sizeof(T));
    if (m > first) std::memcpy(static_cast<void*>(slots_), items + first, (m - first) * sizeof(T));
    tail_ += m;
    ring_->write_index.store(tail_, std::memory_order_release);
    return static_cast<size_t>(m);
  }
  size_t push_slice(std::span<const T> items) { return push_slice(items.data(), items.size()); }

  // Makes every accepted item visible to the consumer. push and push_slice
  // already do so; callers mark the end of a batch with it.
  void publish() { ring_->write_index.store(tail_, std::memory_order_release); }

  // True when the consumer end no longer exists (nothing will ever drain).
  bool reader_gone() const { return !ring_->consumer_alive.load(std::memory_order_acquire); }

  uint64_t capacity() const { return capacity_; }
  // Items pushed and not yet seen drained, by this side's last look.
  uint64_t backlog() const { return tail_ - ring_->read_index.load(std::memory_order_acquire); }
  bool valid() const { return ring_ != nullptr; }

 private:
  void release() {
    if (ring_) ring_->producer_alive.store(false, std::memory_order_release);
    ring_.reset();
  }

  std::shared_ptr<SpscRing<T>> ring_;
  T* slots_ = nullptr;
  uint64_t mask_ = 0;
  uint64_t capacity_ = 0;
  uint64_t tail_ = 0;         // next index this side writes
  uint64_t cached_head_ = 0;  // last copy of read_index
};

// The reading end; owned by one thread at a time.
template <class T>
class SpscConsumer {
 public:
  SpscConsumer() = default;
  explicit SpscConsumer(std::shared_ptr<SpscRing<T>> ring)
      : ring_(std::move(ring)), slots_(ring_->slots), mask_(ring_->capacity - 1), capacity_(ring_->capacity) {}
  SpscConsumer(SpscConsumer&& o) noexcept { *this = std::move(o); }
  SpscConsumer& operator=(SpscConsumer&& o) noexcept {
    if (this != &o) {
      release();
      ring_ = std::move(o.ring_);
      slots_ = std::exchange(o.slots_, nullptr);
      mask_ = o.mask_;
      capacity_ = o.capacity_;
      head_ = o.head_;
      cached_tail_ = o.cached_tail_;
    }
    return *this;
  }
  ~SpscConsumer() { release(); }

  // Takes the next item, or nothing when the ring is empty.
  std::optional<T> pop() {
    if (head_ == cached_tail_) {
      cached_tail_ = ring_->write_index.load(std::memory_order_acquire);
      if (head_ == cached_tail_) return std::nullopt;
    }
    std::optional<T> out(std::in_place, slots_[head_ & mask_]);
    ++head_;
    ring_->read_index.store(head_, std::memory_order_release);
    return out;
  }

  // Visits up to kDrainBatchMax items in place and in order (visit(T&)), then
  // releases them all with one store. Returns the number visited.
  template <class Visit>
  size_t drain_batch(Visit&& visit) {
    uint64_t count;
    if (cached_tail_ - head_ < kDrainBatchMax) {
      cached_tail_ = ring_->write_index.load(std::memory_order_acquire);
      count = std::min<uint64_t>(cached_tail_ - head_, kDrainBatchMax);
    } else {
      count = kDrainBatchMax;
    }
    if (count == 0) return 0;
    for (uint64_t i = 0; i < count; ++i) visit(slots_[(head_ + i) & mask_]);
    head_ += count;
    ring_->read_index.store(head_, std::memory_order_release);
    return static_cast<size_t>(count);
  }

  // Items published and not yet taken by this end.
  uint64_t backlog() const { return ring_->write_index.load(std::memory_order_acquire) - head_; }
  bool is_empty() const { return ring_->write_index.load(std::memory_order_acquire) == head_; }
  // True when the producer end no longer exists (what is left can still be read).
  bool writer_gone() const { return !ring_->producer_alive.load(std::memory_order_acquire); }
  uint64_t capacity() const { return capacity_; }
  bool valid() const { return ring_ != nullptr; }

 private:
  void release() {
    if (ring_) ring_->consumer_alive.store(false, std::memory_order_release);
    ring_.reset();
  }

  std::shared_ptr<SpscRing<T>> ring_;
  T* slots_ = nullptr;
  uint64_t mask_ = 0;
  uint64_t capacity_ = 0;
  uint64_t head_ = 0;         // next index this side reads
  uint64_t cached_tail_ = 0;  // last copy of write_index
};

// Both ends of a new ring; `auto [tx, rx] = channel<E>(n);`.
template <class T>
struct SpscChannel {
  SpscProducer<T> producer;
  SpscConsumer<T> consumer;
};

// A new ring of ring_capacity(capacity) slots, zeroed and committed.
template <class T>
SpscChannel<T> channel(uint64_t capacity) {
  auto ring = std::make_shared<SpscRing<T>>(capacity);
  return SpscChannel<T>{SpscProducer<T>(ring), SpscConsumer<T>(ring)};
}

}  // namespace qx::spsc
