#pragma once
// MpscQueue: a bounded many-producer single-consumer queue (engine commands,
// hub requests). One ring of slots, each with a sequence word that says whose
// turn the slot is: producers claim a position by compare-and-swap on the shared
// tail, fill the slot and hand it over through the sequence word; the consumer
// reads slots in order with a private head. A full queue gives the item back.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "spsc/detail/memory.hpp"

namespace qx::spsc {

// Slot count for a requested queue capacity: the next power of two, at least 2
// (with one slot "free for the next lap" and "holds an element" would be the
// same sequence value). Panics above 2^62 - 1.
inline uint64_t mpsc_capacity(uint64_t requested) {
  if (requested > (uint64_t{1} << 62) - 1) detail::capacity_panic("qx_spsc::mpsc: capacity too large");
  return std::max<uint64_t>(2, detail::round_up_pow2(requested == 0 ? 1 : requested));
}

// The shared block. Sequence word s of the slot at position p (p & mask picks
// the slot): s == p free for the producer of p; s == p + 1 holds p's element;
// s == p + capacity taken, free for the next lap.
template <class T>
struct MpscQueue {
  // A producer that claimed a slot must be able to fill it: a throwing move
  // would leave the slot claimed forever and block the queue.
  static_assert(std::is_nothrow_move_constructible_v<T>, "MpscQueue elements must move without throwing");

  struct alignas(64) Slot {
    std::atomic<uint64_t> seq;
    alignas(T) unsigned char storage[sizeof(T)];
    T* item() { return std::launder(reinterpret_cast<T*>(storage)); }
  };

  alignas(detail::kSharedIndexAlign) std::atomic<uint64_t> tail{0};  // next position a producer claims
  alignas(detail::kSharedIndexAlign) std::atomic<uint64_t> head{0};  // written when the receiver goes
  alignas(detail::kSharedIndexAlign) uint64_t mask = 0;
  Slot* slots = nullptr;
  uint64_t capacity = 0;
  std::atomic<bool> receiver_alive{true};

  explicit MpscQueue(uint64_t requested) : capacity(mpsc_capacity(requested)) {
    mask = capacity - 1;
    slots = static_cast<Slot*>(
        detail::alloc_slots(capacity, sizeof(Slot), alignof(Slot), "qx_spsc::mpsc: capacity too large"));
    for (uint64_t i = 0; i < capacity; ++i) new (&slots[i].seq) std::atomic<uint64_t>(i);
  }

  // The last handle is gone: release what is still queued after the
  // receiver's last position, then the slots.
  ~MpscQueue() {
    uint64_t p = head.load(std::memory_order_acquire);
    for (uint64_t n = 0; n < capacity; ++n, ++p) {
      Slot& s = slots[p & mask];
      if (s.seq.load(std::memory_order_acquire) != p + 1) break;
      s.item()->~T();
    }
    detail::free_slots(slots, capacity, sizeof(Slot), alignof(Slot));
  }
  MpscQueue(const MpscQueue&) = delete;
  MpscQueue& operator=(const MpscQueue&) = delete;
};

// A producing end; copy it for every producer thread.
template <class T>
class MpscSender {
 public:
  MpscSender() = default;
  explicit MpscSender(std::shared_ptr<MpscQueue<T>> q) : q_(std::move(q)) {}

  // Appends item. False when the queue is full: the item stays with the caller,
  // unchanged (not moved from).
  bool push(T&& item) { return push_impl(item); }
  bool push(const T& item) {
    if constexpr (std::is_nothrow_copy_constructible_v<T>) {
      return push_impl(item);
    } else {
      T copy(item);  // may throw: do it before a slot is claimed
      return push_impl(copy);
    }
  }

  // True when the receiving end no longer exists.
  bool receiver_gone() const { return !q_->receiver_alive.load(std::memory_order_acquire); }
  uint64_t capacity() const { return q_->capacity; }
  bool valid() const { return q_ != nullptr; }

 private:
  template <class U>
  bool push_impl(U& item) {
    MpscQueue<T>& q = *q_;
    uint64_t p = q.tail.load(std::memory_order_relaxed);
    for (;;) {
      auto& slot = q.slots[p & q.mask];
      const uint64_t s = slot.seq.load(std::memory_order_acquire);
      const auto diff = static_cast<int64_t>(s - p);
      if (diff == 0) {
        if (q.tail.compare_exchange_strong(p, p + 1, std::memory_order_seq_cst)) {
          if constexpr (std::is_const_v<U>) {
            new (slot.storage) T(item);
          } else {
            new (slot.storage) T(std::move(item));
          }
          slot.seq.store(p + 1, std::memory_order_release);
          return true;
        }
        // p now holds the tail another producer left: look at that slot.
      } else if (diff < 0) {
        return false;  // the slot still holds an element of the previous lap
      } else {
        p = q.tail.load(std::memory_order_relaxed);  // another producer took p
      }
    }
  }

  std::shared_ptr<MpscQueue<T>> q_;
};

// The consuming end; owned by one thread at a time.
template <class T>
class MpscReceiver {
 public:
  MpscReceiver() = default;
  explicit MpscReceiver(std::shared_ptr<MpscQueue<T>> q) : q_(std::move(q)) {}
  MpscReceiver(MpscReceiver&& o) noexcept : q_(std::move(o.q_)), head_(o.head_) {}
  MpscReceiver& operator=(MpscReceiver&& o) noexcept {
    if (this != &o) {
      release();
      q_ = std::move(o.q_);
      head_ = o.head_;
    }
    return *this;
  }
  ~MpscReceiver() { release(); }

  // Takes the next item in claim order, or nothing when none is complete.
  std::optional<T> pop() {
    MpscQueue<T>& q = *q_;
    auto& slot = q.slots[head_ & q.mask];
    if (slot.seq.load(std::memory_order_acquire) != head_ + 1) return std::nullopt;
    T* item = slot.item();
    std::optional<T> out(std::move(*item));
    item->~T();
    slot.seq.store(head_ + q.capacity, std::memory_order_release);
    ++head_;
    return out;
  }

  uint64_t capacity() const { return q_->capacity; }
  bool valid() const { return q_ != nullptr; }

 private:
  void release() {
    if (!q_) return;
    q_->head.store(head_, std::memory_order_release);
    q_->receiver_alive.store(false, std::memory_order_release);
    q_.reset();
  }

  std::shared_ptr<MpscQueue<T>> q_;
  uint64_t head_ = 0;
};

// Both ends of a new queue; `auto [tx, rx] = mpsc<Command>(n);`.
template <class T>
struct MpscChannel {
  MpscSender<T> sender;
  MpscReceiver<T> receiver;
};

// A new queue of mpsc_capacity(capacity) slots, zeroed and committed.
template <class T>
MpscChannel<T> mpsc(uint64_t capacity) {
  auto q = std::make_shared<MpscQueue<T>>(capacity);
  return MpscChannel<T>{MpscSender<T>(q), MpscReceiver<T>(std::move(q))};
}

}  // namespace qx::spsc
