#pragma once
// Order id map: 64-bit order ids to 64-bit values, open addressing with
// linear probing and backward-shift deletion; growth inside the reserved
// capacity moves the old table a few entries per insert.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace qx::book {

struct OrderIdSlot {
  uint64_t key = 0;
  uint64_t value = 0;  // caller's value + 1; 0 marks an empty slot
};
static_assert(sizeof(OrderIdSlot) == 16);

struct OrderIdMap {
  bool migrating = false;
  uint64_t old_base = 0, old_mask = 0;
  uint64_t cursor = 0, remaining = 0;
  // Backing array, zero-filled by calloc so the reservation costs address space, not work.
  std::unique_ptr<OrderIdSlot[], decltype(&std::free)> slots{nullptr, &std::free};
  uint64_t slot_count = 0;
  uint64_t reserved = 0;
  uint64_t base = 0, mask = 0;
  uint64_t count = 0;
  uint64_t max_load = 0;
};

// Largest capacity hint honoured (2^40 ids).
inline constexpr uint64_t kOrderMapMaxHint = uint64_t{1} << 40;

// A map sized for about `capacity_hint` live ids without reallocation.
OrderIdMap order_map_new(uint64_t capacity_hint);
// The value stored for an id.
std::optional<uint64_t> order_map_find(const OrderIdMap& m, uint64_t key);
// Inserts; false when the id is present (its value unchanged).
bool order_map_insert(OrderIdMap& m, uint64_t key, uint64_t value);
// Removes the id when present.
void order_map_remove(OrderIdMap& m, uint64_t key);

}  // namespace qx::book
