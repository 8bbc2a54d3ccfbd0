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
// Stores every payload word of one slot, unrolled: a loop over the words
// costs more than the stores themselves.
template <class Slot, size_t... W>
void broadcast_store_words(Slot& slot, const uint64_t* words, std::index_sequence<W...>) {
  (slot.words[W].store(words[W], std::memory_order_release), ...);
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
    uint64_t words[Slot::kWords];
    if constexpr (sizeof(T) % 8 != 0) words[Slot::kWords - 1] = 0;
    std::memcpy(words, &rec, sizeof(rec));
    slot.seq.store(2 * p + 1, std::memory_order_relaxed);
    detail::broadcast_store_words(slot, words, std::make_index_sequence<Slot::kWords>{});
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
