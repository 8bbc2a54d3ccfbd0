#pragma once
// The last iceberg figures a level change reported per (side, price): refill
// count and hidden size. A price-indexed array per side, so a report is a
// page-and-slot store and, once the pages of the traded prices exist, no
// update allocates. An entry whose two values are both 0 is the same as no
// entry (the blank element).

#include <cstdint>

#include "core/paged.hpp"

namespace qx::features {

// Trivial (pages are cleared as bytes): IcebergEntry{} is the blank entry.
struct IcebergEntry {
  uint32_t refills;
  int64_t hidden;
};

struct IcebergMap {
  core::PagedArray<IcebergEntry> sides[2];  // 0 bid, 1 ask
  uint64_t entries = 0;                     // non-blank entries of both sides

  uint64_t size() const { return entries; }
};

inline bool iceberg_blank(const IcebergEntry& e) {
  return e.refills == 0 && e.hidden == 0;
}

// Stores the figures of (side bit 0, price); both 0 removes the entry and
// creates nothing.
inline void iceberg_set(IcebergMap& m, uint8_t side, int64_t price, uint32_t refills, int64_t hidden) {
  core::PagedArray<IcebergEntry>& a = m.sides[side & 1];
  const IcebergEntry e{refills, hidden};
  if (iceberg_blank(e)) {
    core::PagedPage<IcebergEntry>* page = core::paged_page(a, price >> 8);
    if (page == nullptr) return;
    IcebergEntry& slot = page->elements[price & 255];
    if (!iceberg_blank(slot)) m.entries -= 1;
    slot = e;
    return;
  }
  IcebergEntry& slot = core::paged_slot_mut(a, price);
  if (iceberg_blank(slot)) m.entries += 1;
  slot = e;
}

// The figures of (side bit 0, price); zeros when none.
inline IcebergEntry iceberg_get(const IcebergMap& m, uint8_t side, int64_t price) {
  const IcebergEntry* e = core::paged_get(m.sides[side & 1], price);
  return e == nullptr ? IcebergEntry{} : *e;
}

// Empties the map and keeps its pages for the next session.
inline void iceberg_clear(IcebergMap& m) {
  core::paged_clear(m.sides[0]);
  core::paged_clear(m.sides[1]);
  m.entries = 0;
}

}  // namespace qx::features
