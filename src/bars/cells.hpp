#pragma once
// Price cells: what traded at one price inside one bar, profile or session.
#include <cstddef>
#include <cstdint>

#include "bars/sat.hpp"

namespace qx::bars {

// One price of one bar: sold and bought volume, largest and latest event.
// Readers copy cells whole into view records, so the layout is fixed.
struct FootprintCell {
  int64_t sell_volume = 0;  // seller-initiated quantity (side other than 1)
  int64_t buy_volume = 0;   // buyer-initiated quantity (side 1)
  int64_t largest = 0;      // largest single event quantity
  int64_t last_size = 0;    // quantity of the latest event
  int64_t last_time = 0;    // time of the latest event, ns since 1970 UTC
  uint32_t trades = 0;      // events at this price, saturating
  uint8_t last_side = 0;    // side byte of the latest event
  uint8_t pad_[3] = {};

  bool empty() const { return sell_volume == 0 && buy_volume == 0 && trades == 0; }
};
static_assert(sizeof(FootprintCell) == 48);
static_assert(alignof(FootprintCell) == 8);
static_assert(offsetof(FootprintCell, buy_volume) == 8);
static_assert(offsetof(FootprintCell, last_time) == 32);
static_assert(offsetof(FootprintCell, trades) == 40);
static_assert(offsetof(FootprintCell, last_side) == 44);

// A cell kept outside its bar's dense window, with its own price.
struct SparseCell {
  FootprintCell cell;
  int64_t price = 0;
};
static_assert(sizeof(SparseCell) == 56);
static_assert(offsetof(SparseCell, price) == 48);

// One bar's dense run of cells in the series' cell arena.
struct CellWindow {
  uint64_t first_cell = 0;  // index of the bar's first dense cell
  int64_t base_price = 0;   // price of that cell
  uint32_t rows = 0;        // number of dense cells
};
static_assert(sizeof(CellWindow) == 24);

// Applies one event to a cell: side 1 is buyer-initiated.
// Sides arrive at random, so both fields take an add (0 on the other side) and
// no branch depends on the side: a mispredicted side costs more than the add.
// The empty asm hides the mask's origin so the compiler cannot turn it back
// into a branch on the side.
inline void cell_add_side(FootprintCell& c, int64_t q, uint8_t side) {
  int64_t mask = -static_cast<int64_t>(side == 1);
  asm("" : "+r"(mask));
  const int64_t buy = q & mask;
  c.sell_volume = sat_add(c.sell_volume, q - buy);
  c.buy_volume = sat_add(c.buy_volume, buy);
}

// One trade (or the part of one that lands here) into a cell: `q` counts in the volumes,
// `whole` is the size the largest and the latest trade take (the trade's full size when
// only part of it is counted). Ties on time take the new trade.
inline void cell_add_event(FootprintCell& c, int64_t q, int64_t t, uint8_t side, int64_t whole) {
  cell_add_side(c, q, side);
  c.trades = sat_add_u32(c.trades, 1);
  c.largest = whole > c.largest ? whole : c.largest;
  if (t >= c.last_time) {
    c.last_size = whole;
    c.last_time = t;
    c.last_side = side;
  }
}

inline void cell_add_event(FootprintCell& c, int64_t q, int64_t t, uint8_t side) {
  cell_add_event(c, q, t, side, q);
}

// Folds cell `c` into `row`: sums saturate, largest is the maximum, and the
// latest trade moves only when `c` has trades at a time not before the row's.
inline void cell_merge(FootprintCell& row, const FootprintCell& c) {
  row.sell_volume = sat_add(row.sell_volume, c.sell_volume);
  row.buy_volume = sat_add(row.buy_volume, c.buy_volume);
  row.trades = sat_add_u32(row.trades, c.trades);
  if (c.largest > row.largest) row.largest = c.largest;
  if (c.trades != 0 && c.last_time >= row.last_time) {
    row.last_size = c.last_size;
    row.last_time = c.last_time;
    row.last_side = c.last_side;
  }
}

// A row started from one cell: largest not below 0, latest trade only when
// the cell has trades at a non-negative time.
inline FootprintCell cell_start_row(const FootprintCell& c) {
  FootprintCell r;
  cell_merge(r, c);
  return r;
}

// Total volume of a cell, saturating.
inline int64_t cell_volume(const FootprintCell& c) {
  return sat_add(c.sell_volume, c.buy_volume);
}

}  // namespace qx::bars
