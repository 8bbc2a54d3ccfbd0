#pragma once
// The per-trade update of a volume profile's window row, shared by the
// profile's own entry point and by owners that take the common trade inline.
#include <cstdint>

#include "bars/cells.hpp"
#include "bars/profile.hpp"
#include "bars/sat.hpp"

namespace qx::bars::detail {

inline bool in_window(const VolumeProfile& p, int64_t key) {
  // Unsigned wrap-around turns the two bounds checks into one compare.
  return static_cast<uint64_t>(key) - static_cast<uint64_t>(p.base_key) < p.window.size();
}

// cell_add_event that also hands back the cell's latest trade after the add,
// taken from registers: reading the fields back right after storing them makes
// the compiler load them as one 16-byte word, which cannot be forwarded from
// the two 8-byte stores and stalls every trade.
[[gnu::always_inline]] inline void add_event_keep_latest(FootprintCell& c, int64_t q, int64_t t, uint8_t side,
                                                         int64_t& row_time, int64_t& row_size, uint8_t& row_side) {
  const int64_t old_time = c.last_time;
  cell_add_side(c, q, side);
  c.trades = sat_add_u32(c.trades, 1);
  c.largest = q > c.largest ? q : c.largest;
  if (t >= old_time) {
    c.last_size = q;
    c.last_time = t;
    c.last_side = side;
    row_time = t;
    row_size = q;
    row_side = side;
  } else {
    row_time = old_time;
    row_size = c.last_size;
    row_side = c.last_side;
  }
}

inline void widen(VolumeProfile& p, int64_t lo, int64_t hi) {
  if (lo < p.min_key) p.min_key = lo;
  if (hi > p.max_key) p.max_key = hi;
}

// Totals and the profile's latest trade after a trade whose row now holds the
// given latest trade.
[[gnu::always_inline]] inline void add_trade_to_summary(VolumeProfile& p, int64_t key, int64_t size, uint8_t side,
                                                        int64_t row_time, int64_t row_size, uint8_t row_side) {
  if (p.summary_stale) return;
  cell_add_side(p.totals, size, side);
  p.totals.trades = sat_add_u32(p.totals.trades, 1);
  p.totals.largest = size > p.totals.largest ? size : p.totals.largest;
  if (row_time > p.last_trade_time || (row_time == p.last_trade_time && key >= p.last_trade_price)) {
    p.last_trade_time = row_time;
    p.last_trade_price = key;
    p.totals.last_size = row_size;
    p.totals.last_time = row_time;
    p.totals.last_side = row_side;
  }
}

[[gnu::always_inline]] inline void add_trade_to_window_row(VolumeProfile& p, int64_t key, int64_t size, uint8_t side,
                                                           int64_t time) {
  // Only the latest-trade fields are read back: copying the whole cell right
  // after its byte-sized fields were written stalls on store forwarding.
  int64_t row_time = 0, row_size = 0;
  uint8_t row_side = 0;
  FootprintCell& c = p.window[static_cast<uint64_t>(key - p.base_key)];
  if (!p.count_stale && c.empty()) p.filled_rows += 1;
  add_event_keep_latest(c, size, time, side, row_time, row_size, row_side);
  widen(p, key, key);
  add_trade_to_summary(p, key, size, side, row_time, row_size, row_side);
}

// profile_add_trade with the common trade, one inside the window, taken inline.
[[gnu::always_inline]] inline void profile_add_trade_inline(VolumeProfile& p, int64_t key, int64_t size, uint8_t side,
                                                            int64_t time) {
  if (in_window(p, key))
    add_trade_to_window_row(p, key, size, side, time);
  else
    profile_add_trade(p, key, size, side, time);
}

}  // namespace qx::bars::detail
