// Order id map with incremental growth.
#include "book/order_map.hpp"

#include <bit>
#include <cstdio>

namespace qx::book {

namespace {

// A backing array of empty slots. Like every allocation of the book, one the
// machine cannot give ends the process.
OrderIdSlot* zeroed_slots(uint64_t n) {
  auto* raw = static_cast<OrderIdSlot*>(std::calloc(n, sizeof(OrderIdSlot)));
  if (raw == nullptr) {
    std::fprintf(stderr, "book: out of memory reserving %llu order id slots\n", static_cast<unsigned long long>(n));
    std::abort();
  }
  return raw;
}

// Each step, adding a constant, xor-shifting and multiplying by an odd number, can be undone, so
// two different keys differ before masking. Mixing matters because callers keep just the low bits:
// consecutive ids would otherwise sit side by side and form long probe runs.
uint64_t splitmix(uint64_t k) {
  uint64_t z = k + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Start of a table of size s: sizes alternate between the two regions.
uint64_t region_base(const OrderIdMap& m, uint64_t size) {
  // Both sizes are powers of two, so this is the number of doublings left to the full reservation.
  // With 16384 reserved, size 4096 gives 2 steps and base 0, size 8192 gives 1 step and base
  // 16384, and size 16384 gives base 0 again. A table and its successor therefore never overlap.
  const unsigned steps = static_cast<unsigned>(std::countr_zero(m.reserved) - std::countr_zero(size));
  return (steps & 1) ? m.reserved : 0;
}

struct Table {
  uint64_t base, mask;
};

OrderIdSlot& at(OrderIdMap& m, Table t, uint64_t i) {
  return m.slots[t.base + i];
}
const OrderIdSlot& at(const OrderIdMap& m, Table t, uint64_t i) {
  return m.slots[t.base + i];
}

// Index of the key in the table, or of the first empty slot on its probe path.
std::pair<bool, uint64_t> probe(const OrderIdMap& m, Table t, uint64_t key) {
  // The walk has no bound of its own. It ends because tables are kept at most half full, so some
  // slot is empty. Emptiness is judged by value, which leaves key 0 usable.
  uint64_t i = splitmix(key) & t.mask;
  for (;;) {
    const OrderIdSlot& s = at(m, t, i);
    if (s.value == 0) return {false, i};
    if (s.key == key) return {true, i};
    i = (i + 1) & t.mask;
  }
}

void backward_shift(OrderIdMap& m, Table t, uint64_t i) {
  uint64_t hole = i;
  uint64_t j = (i + 1) & t.mask;
  while (at(m, t, j).value != 0) {
    const uint64_t h = splitmix(at(m, t, j).key) & t.mask;
    // An entry may fill the hole only if its home slot h is not past the hole, measured around the
    // ring. With mask 7, hole 7 and j 0, home 6 gives 2 >= 1 and moves, while home 0 gives 0 >= 1
    // and stays, since a probe for it would start beyond the hole.
    if (((j - h) & t.mask) >= ((j - hole) & t.mask)) {
      at(m, t, hole) = at(m, t, j);
      hole = j;
    }
    j = (j + 1) & t.mask;
  }
  at(m, t, hole) = OrderIdSlot{};
}

void migrate(OrderIdMap& m, uint64_t budget) {
  const Table old{m.old_base, m.old_mask}, act{m.base, m.mask};
  // One unit of budget either passes an empty slot or moves one entry. A 4096-slot table grown at
  // 2048 entries needs at most 4096 + 2048 = 6144 units, or 1536 inserts at 4 each, well before
  // the 2048 further inserts that would trigger the next growth.
  for (uint64_t n = 0; n < budget; ++n) {
    if (m.remaining == 0) {
      m.migrating = false;
      return;
    }
    OrderIdSlot& s = at(m, old, m.cursor);
    if (s.value == 0) {
      m.cursor = (m.cursor + 1) & m.old_mask;
      m.remaining -= 1;
      continue;
    }
    // Copied because s refers to the slot that the shift overwrites. The cursor stays put
    // afterwards, as the shift may have pulled the next entry into it.
    const OrderIdSlot e = s;
    backward_shift(m, old, m.cursor);
    auto [found, i] = probe(m, act, e.key);
    if (!found) at(m, act, i) = e;
  }
  m.migrating = m.remaining != 0;
}

void grow(OrderIdMap& m) {
  // There is room to describe just one old table, so a migration still running is finished here
  // first.
  if (m.migrating) migrate(m, UINT64_MAX);
  const uint64_t size = m.mask + 1;
  const uint64_t next = 2 * size;
  const Table cur{m.base, m.mask};
  if (next <= m.reserved) {
    uint64_t first_empty = 0;
    while (at(m, cur, first_empty).value != 0) ++first_empty;
    // Starting right after an empty slot makes the walk enter clusters at their head. That empty
    // slot comes last, so no cluster spans the end of the walk.
    m.cursor = (first_empty + 1) & m.mask;
    m.remaining = size;
    m.old_base = m.base;
    m.old_mask = m.mask;
    m.migrating = true;
    m.base = region_base(m, next);
    m.mask = next - 1;
    m.max_load = next / 2;
    return;
  }
  OrderIdSlot* raw = zeroed_slots(next);
  OrderIdSlot* fresh = raw;
  const Table nt{0, next - 1};
  for (uint64_t i = 0; i < size; ++i) {
    const OrderIdSlot& s = at(m, cur, i);
    if (s.value == 0) continue;
    uint64_t j = splitmix(s.key) & nt.mask;
    bool dup = false;
    while (fresh[j].value != 0) {
      if (fresh[j].key == s.key) {
        dup = true;
        break;
      }
      j = (j + 1) & nt.mask;
    }
    if (!dup) fresh[j] = s;
  }
  // The old array is freed here, after its last entry was copied. The new table fills its whole
  // reservation, so it needs no second region and the next growth reallocates again.
  m.slots.reset(raw);
  m.slot_count = next;
  m.reserved = next;
  m.base = 0;
  m.mask = next - 1;
  m.max_load = next / 2;
}

}  // namespace

OrderIdMap order_map_new(uint64_t b) {
  OrderIdMap m;
  const uint64_t hint = b < kOrderMapMaxHint ? b : kOrderMapMaxHint;
  m.reserved = b == 0 ? 2 : std::bit_ceil(2 * hint);
  // The extra half holds the second region. For b = 5000, reserved is 16384 and slot_count 24576:
  // the 8192-slot table occupies 16384 to 24575. Up to 4096 the first table already has the full
  // size and no region is needed beside it.
  m.slot_count = m.reserved + (m.reserved > 4096 ? m.reserved / 2 : 0);
  m.slots.reset(zeroed_slots(m.slot_count));
  const uint64_t size = m.reserved < 4096 ? m.reserved : 4096;
  m.base = region_base(m, size);
  m.mask = size - 1;
  m.max_load = size / 2;
  return m;
}

std::optional<uint64_t> order_map_find(const OrderIdMap& m, uint64_t key) {
  auto [found, i] = probe(m, Table{m.base, m.mask}, key);
  if (found) return at(m, Table{m.base, m.mask}, i).value - 1;
  // During a migration an id lives in one of the two tables, so a miss in the active one is not
  // final.
  if (m.migrating) {
    auto [f2, j] = probe(m, Table{m.old_base, m.old_mask}, key);
    if (f2) return at(m, Table{m.old_base, m.old_mask}, j).value - 1;
  }
  return std::nullopt;
}

bool order_map_insert(OrderIdMap& m, uint64_t key, uint64_t value) {
  if (m.migrating) {
    // This runs before the probe below because moved entries may take the empty slot that probe
    // would have returned.
    migrate(m, 4);
    if (m.migrating && probe(m, Table{m.old_base, m.old_mask}, key).first) return false;
  }
  auto [found, i] = probe(m, Table{m.base, m.mask}, key);
  if (found) return false;
  if (m.count >= m.max_load) {
    grow(m);
    // The index found earlier belongs to the table before growth, so the key is probed again.
    i = probe(m, Table{m.base, m.mask}, key).second;
  }
  at(m, Table{m.base, m.mask}, i) = OrderIdSlot{key, value + 1};
  m.count += 1;
  return true;
}

void order_map_remove(OrderIdMap& m, uint64_t key) {
  auto [found, i] = probe(m, Table{m.base, m.mask}, key);
  if (found) {
    backward_shift(m, Table{m.base, m.mask}, i);
    m.count -= 1;
    return;
  }
  if (!m.migrating) return;
  auto [f2, j] = probe(m, Table{m.old_base, m.old_mask}, key);
  if (f2) {
    // Entries are pulled back only into slots the cursor has not passed, because the hole starts
    // at a live entry and moves forward. The migration walk therefore misses nothing.
    backward_shift(m, Table{m.old_base, m.old_mask}, j);
    m.count -= 1;
  }
}

}  // namespace qx::book
