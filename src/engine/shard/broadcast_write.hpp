#pragma once
// The single writer of a broadcast ring, writing its slots directly: each
// record's slot is marked 2p + 1 while written and 2p + 2 when complete, and
// the shared cursor is stored once after the last record, so readers that
// follow the cursor see a whole group of records at once.
#include <cstring>
#include <memory>
#include <span>

#include "spsc/broadcast.hpp"

namespace qx::engine {

// Writes records from position `pos` on (advanced past them) and publishes the cursor.
template <class T>
void broadcast_write_all(spsc::BroadcastRing<T>& ring, uint64_t& pos, std::span<const T> records) {
  if (records.empty()) return;
  using Slot = spsc::BroadcastSlot<T>;
  const uint64_t mask = ring.capacity - 1;
  for (const T& rec : records) {
    const uint64_t p = pos;
    Slot& slot = ring.slots[p & mask];
    uint64_t words[Slot::kWords] = {};
    std::memcpy(words, &rec, sizeof(rec));
    slot.seq.store(2 * p + 1, std::memory_order_relaxed);
    for (size_t w = 0; w < Slot::kWords; ++w) slot.words[w].store(words[w], std::memory_order_release);
    slot.seq.store(2 * p + 2, std::memory_order_release);
    pos = p + 1;
    const char* ahead = reinterpret_cast<const char*>(&ring.slots[(p + 8) & mask]);
    __builtin_prefetch(ahead, 1);
    __builtin_prefetch(ahead + 64, 1);
  }
  ring.write_pos.store(pos - 1, std::memory_order_release);
}

}  // namespace qx::engine
