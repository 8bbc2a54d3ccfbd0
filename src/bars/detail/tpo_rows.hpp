#pragma once
// Walks a TPO profile's rows with a non-zero count.
#include <cstdint>

#include "bars/tpo.hpp"

namespace qx::bars::detail {

// Visits (row, count) of every row in [low_row, high_row] with a non-zero count, ascending.
// The slots of a page are clipped by page key, never by subtracting rows: the lowest and
// highest row may lie further apart than a signed 64-bit difference holds.
template <class F>
void tpo_for_each_row(const TpoProfile& p, F&& visit) {
  if (p.low_row > p.high_row) return;
  const int64_t low_page = p.low_row >> 8, high_page = p.high_row >> 8;
  core::paged_for_each_page(p.rows, low_page, high_page, [&](int64_t pk, const core::PagedPage<TpoRow>& page) {
    const int64_t s0 = pk == low_page ? (p.low_row & 255) : 0;
    const int64_t s1 = pk == high_page ? (p.high_row & 255) : 255;
    for (int64_t s = s0; s <= s1; ++s)
      if (page.elements[s].count != 0) visit(pk * 256 + s, page.elements[s].count);
  });
}

}  // namespace qx::bars::detail
