#pragma once
// The single writer of a broadcast ring, writing its slots directly: each
// record's slot is marked 2p + 1 while written and 2p + 2 when complete, and
// the shared cursor is stored once after the last record, so readers that
// follow the cursor see a whole group of records at once.
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "spsc/broadcast.hpp"

namespace qx::engine {

namespace detail {
// Payload word w of a record: its eight bytes, or the record's last bytes
// with zeros after them.
template <class T, size_t W>
[[gnu::always_inline]] inline uint64_t broadcast_record_word(const T& rec) {
  uint64_t w = 0;
  constexpr size_t n = sizeof(T) - 8 * W < 8 ? sizeof(T) - 8 * W : 8;
  std::memcpy(&w, reinterpret_cast<const char*>(&rec) + 8 * W, n);
  return w;
}
// Stores every payload word of one slot, unrolled: a loop over the words
// costs more than the stores themselves. Each word is read from the record
// as it is stored: copied to the stack first, the record took a wide copy
// and then as many reloads again.
template <class T, class Slot, size_t... W>
void broadcast_store_words(Slot& slot, const T& rec, std::index_sequence<W...>) {
  (slot.words[W].store(broadcast_record_word<T, W>(rec), std::memory_order_release), ...);
}
}  // namespace detail

// Writes records from position `pos` on (advanced past them) and publishes the cursor.
template <class T>
void broadcast_write_all(spsc::BroadcastRing<T>& ring, uint64_t& pos, std::span<const T> records) {
  if (records.empty()) return;
  using Slot = spsc::BroadcastSlot<T>;
  const uint64_t mask = ring.capacity - 1;
  Slot* const slots = ring.slots;
  uint64_t p = pos;
  for (const T& rec : records) {
    Slot& slot = slots[p & mask];
    slot.seq.store(2 * p + 1, std::memory_order_relaxed);
    detail::broadcast_store_words(slot, rec, std::make_index_sequence<Slot::kWords>{});
    slot.seq.store(2 * p + 2, std::memory_order_release);
    const char* ahead = reinterpret_cast<const char*>(&slots[(p + 8) & mask]);
    __builtin_prefetch(ahead, 1);
    __builtin_prefetch(ahead + 64, 1);
    ++p;
  }
  pos = p;
  ring.write_pos.store(p - 1, std::memory_order_release);
}

}  // namespace qx::engine
