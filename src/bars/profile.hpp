#pragma once
// Volume profile: traded volume by price key in a dense window of rows plus a
// sorted overflow list for prices too far or too sparse for the window.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "bars/cells.hpp"
#include "bars/pooled.hpp"
#include "bars/series.hpp"
#include "core/paged.hpp"

namespace qx::bars {

struct VolumeProfile {
  PooledArray<FootprintCell> window;  // row i holds key base_key + i
  PooledArray<SparseCell> overflow;   // ascending by price; never a key the window covers
  int64_t base_key = 0;
  int64_t min_key = kI64Max;  // lowest window key that received data
  int64_t max_key = kI64Min;  // highest window key that received data
  FootprintCell totals;
  int64_t last_trade_time = 0;
  int64_t last_trade_price = kI64Min;
  uint64_t changes = 0;      // raised by batch additions and resets
  uint64_t filled_rows = 0;  // non-empty window rows, valid while count_stale is 0
  uint64_t rebalance_at = 32;
  uint8_t summary_stale = 0;
  uint8_t count_stale = 0;
};

// A profile with room for 65,536 rows up front.
VolumeProfile profile_new();
// max(1, min(n, 250)) new profiles.
std::vector<VolumeProfile> profile_new_many(uint16_t n);
// Back to empty, keeping capacity; raises `changes`.
void profile_clear(VolumeProfile& p);
// One trade; side 1 buyer-initiated.
void profile_add_trade(VolumeProfile& p, int64_t key, int64_t size, uint8_t side, int64_t time);
// Merges a cell into the row of key (totals untouched).
void profile_add_cell(VolumeProfile& p, int64_t key, const FootprintCell& cell);
// Merges a bar's dense and overflow cells.
void profile_add_bar_cells(VolumeProfile& p, const BarCells& cells);
// Subtracts a cell added before; false when it cannot (the owner rebuilds).
// The bars still counted are r + 1 ..= l of the series (for recomputing largest).
bool profile_remove_cell(VolumeProfile& p, int64_t key, const FootprintCell& cell, const BarSeries& bars, uint64_t r,
                         uint64_t l, std::pair<int64_t, int64_t>& changed);
// Tries to make the window cover key: (covered, window row index).
std::pair<bool, uint64_t> profile_cover_price(VolumeProfile& p, int64_t key);
// Pre-sizes an empty window over [first, last].
void profile_cover_range(VolumeProfile& p, int64_t first, int64_t last);
// Moves overflow entries with keys in [first, last] into their window rows.
void profile_absorb_overflow(VolumeProfile& p, int64_t first, int64_t last);
// Moves the window onto the densest span when the overflow outnumbers it.
void profile_compact_rows(VolumeProfile& p);
// Merges a cell into the overflow entry of key (inserted when missing).
void profile_overflow_merge(PooledArray<SparseCell>& overflow, int64_t key, const FootprintCell& cell);
// Removes and returns the overflow entry at a position.
SparseCell profile_overflow_take(PooledArray<SparseCell>& overflow, uint64_t pos);
// Position in overflow of key, inserting an empty entry when missing.
uint64_t profile_row_index_for_price(VolumeProfile& p, int64_t key);
// Largest single trade at key among bars r + 1 ..= min(l, last bar); stops at bound.
int64_t profile_max_trade_in_bars(const BarSeries& bars, uint64_t r, uint64_t l, int64_t key, int64_t bound);
// Recomputes totals and the latest trade when stale.
void profile_recompute_summary(VolumeProfile& p);
// Recounts filled_rows.
void profile_recount_rows(VolumeProfile& p);

// Merges every non-empty cell with key in [first, last] of a paged array of
// 48-byte cells laid out as FootprintCell.
template <class Cell>
void profile_add_paged_range(VolumeProfile& p, const core::PagedArray<Cell>& cells, int64_t first, int64_t last);

// Point of control over a volume array.
std::optional<size_t> volume_poc_index(const std::vector<int64_t>& volumes);
// Value area over a volume array as (low position, high position).
std::optional<std::pair<size_t, size_t>> volume_value_area(const std::vector<int64_t>& volumes, uint8_t percent);
// Both at once (the same positions), finding the rows with volume and the POC once.
struct VolumeLevels {
  size_t poc = 0;
  std::pair<size_t, size_t> value_area;
};
std::optional<VolumeLevels> volume_levels(const std::vector<int64_t>& volumes, uint8_t percent);

namespace detail {
// Whether the window may grow to cover [lo_key, hi_key] given m more filled rows.
bool profile_window_allows(VolumeProfile& p, int64_t k0, int64_t k1, uint64_t m);
// Grows the window over [k0, k1] (below with headroom) and absorbs overflow.
void profile_grow_window(VolumeProfile& p, int64_t k0, int64_t k1);
}  // namespace detail

template <class Cell>
void profile_add_paged_range(VolumeProfile& p, const core::PagedArray<Cell>& cells, int64_t first, int64_t last) {
  static_assert(sizeof(Cell) == sizeof(FootprintCell), "cells must have the FootprintCell layout");
  if (last < first) return;
  uint64_t v = 0;
  int64_t w = 0, e = 0;
  auto for_cells = [&](auto&& fn) {
    core::paged_for_each_page(cells, first >> 8, last >> 8, [&](int64_t pk, const core::PagedPage<Cell>& page) {
      for (int s = 0; s < 256; ++s) {
        const int64_t k = pk * 256 + s;
        if (k < first || k > last) continue;
        const auto& c = reinterpret_cast<const FootprintCell&>(page.elements[s]);
        if (!c.empty()) fn(k, c);
      }
    });
  };
  for_cells([&](int64_t k, const FootprintCell&) {
    if (v == 0) w = k;
    e = k;
    ++v;
  });
  if (v == 0) return;
  if (detail::profile_window_allows(p, w, e, v)) {
    if (p.window.empty()) p.base_key = w;
    detail::profile_grow_window(p, w, e);
    for_cells([&](int64_t k, const FootprintCell& c) {
      if (k >= w && k <= e) cell_merge(p.window[static_cast<uint64_t>(k - p.base_key)], c);
    });
    if (w < p.min_key) p.min_key = w;
    if (e > p.max_key) p.max_key = e;
    p.count_stale = 1;
  } else {
    for_cells([&](int64_t k, const FootprintCell& c) {
      if (k >= w && k <= e) profile_add_cell(p, k, c);
    });
  }
  p.summary_stale = 1;
  p.changes += 1;
  if (p.overflow.size() >= p.rebalance_at) profile_compact_rows(p);
}

}  // namespace qx::bars
