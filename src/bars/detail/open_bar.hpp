#pragma once
// The per-trade update of a series' open bar, shared by the series' own entry
// point and by callers that take the common case inline.
#include <algorithm>
#include <cstdint>

#include "bars/cells.hpp"
#include "bars/sat.hpp"
#include "bars/series.hpp"

namespace qx::bars::detail {

// Applies (a piece of) an event to the open bar. A later piece of a volume
// event adds only its side volume to the cell and counts no trade.
[[gnu::always_inline]] inline void update_open_bar(BarSeries& s, int64_t t, int64_t p, int64_t q, uint8_t side,
                                                   bool first_piece, int64_t whole_qty) {
  // Signed quantity without a branch on the side (sides arrive at random);
  // the negation saturates like sat_sub(0, q).
  const int64_t neg = q == kI64Min ? kI64Max : static_cast<int64_t>(0 - static_cast<uint64_t>(q));
  int64_t buy_mask = -static_cast<int64_t>(side == 1);
  asm("" : "+r"(buy_mask));
  const int64_t sq = (q & buy_mask) | (neg & ~buy_mask);
  s.cum_delta = sat_add(s.cum_delta, sq);
  Bar& b = s.bars.back();
  // Extremes are written unconditionally so they compile to conditional
  // moves: in short bars new highs and lows of delta come at random.
  b.high = p > b.high ? p : b.high;
  b.low = p < b.low ? p : b.low;
  b.close = p;
  b.end_time = t;
  b.volume = sat_add(b.volume, q);
  const int64_t delta = sat_add(b.delta, sq);
  b.delta = delta;
  b.delta_high = delta > b.delta_high ? delta : b.delta_high;
  b.delta_low = delta < b.delta_low ? delta : b.delta_low;
  b.cum_delta = s.cum_delta;
  if (first_piece) b.trades = sat_add_u32(b.trades, 1);

  // The common event hits the open window: one subtraction, no call.
  const uint64_t off = static_cast<uint64_t>(p) - static_cast<uint64_t>(s.win_base);
  FootprintCell* cp;
  if (off < s.win_rows) {
    cp = &s.cells[s.win_first + off];
    if (cp->empty()) s.win_used += 1;
  } else {
    cp = &series_cell_for_price(s, p);
  }
  FootprintCell& c = *cp;
  BarStamp& st = s.stamps.back();
  if (first_piece) {
    cell_add_event(c, q, t, side, whole_qty);
    if (t == st.last_time) {
      st.same_time += 1;
    } else {
      st.last_time = t;
      st.same_time = 1;
    }
  } else {
    cell_add_side(c, q, side);
    st.last_time = t;
  }
  if (s.sparse_open >= s.rebuild_at) series_rebuild_open_cells(s);
}

// The common trade: it lands in the open bar of a time, tick, volume or range
// series, inside the bar's dense cell window, and neither closes the bar nor
// crosses a session. Applies it and returns true; changes nothing and returns
// false for any other trade. `q` is already clamped when the series clamps.
// A price just outside the window is taken here too when the window widens
// without moving cells: upwards by appending at most 1,024 cells, downwards
// into its headroom, staying narrower than the span that needs the density
// rule, and with no outlying cells to absorb.
[[gnu::always_inline]] inline bool apply_in_open_bar(BarSeries& s, int64_t t, int64_t p, int64_t q, uint8_t side) {
  const uint64_t off = static_cast<uint64_t>(p) - static_cast<uint64_t>(s.win_base);
  if (!(s.bar_open && t < s.session_end && s.sparse_open < s.rebuild_at)) return false;
  uint64_t grow_up = 0, grow_down = 0;
  if (off >= s.win_rows) {
    if (s.sparse_open != 0) return false;
    if (p > s.win_base)
      grow_up = off - s.win_rows + 1;
    else
      grow_down = static_cast<uint64_t>(s.win_base) - static_cast<uint64_t>(p);
    if (grow_up > 1024 || grow_down > s.win_headroom || s.win_rows + grow_up + grow_down > 2'097'152) return false;
  }
  const Bar& b = s.bars.back();
  bool stays = false;
  if (s.kind <= 2) {
    stays = t < s.bar_end;
  } else if (s.kind == 3) {
    // The trade does not bring the bar to its count.
    stays = static_cast<uint64_t>(b.trades) + 1 < s.tick_count;
  } else if (s.kind == 4) {
    // A volume piece that leaves the bar short of its size is the whole trade.
    stays = q < sat_sub(s.size, b.volume);
  } else if (s.kind == 6) {
    stays = static_cast<__int128>(std::max(b.high, p)) - std::min(b.low, p) <= s.size;
  }
  if (!stays) return false;
  if (grow_up + grow_down != 0) {
    if (grow_up != 0) {
      s.cells.resize(s.cells.size() + grow_up);
      s.win_rows += grow_up;
    } else {
      s.win_first -= grow_down;
      s.win_headroom -= grow_down;
      s.win_base = p;
      s.win_rows += grow_down;
    }
    CellWindow& w = s.windows.back();
    w.first_cell = s.win_first;
    w.base_price = s.win_base;
    w.rows = static_cast<uint32_t>(s.win_rows);
  }
  s.events += 1;
  update_open_bar(s, t, p, q, side, true, q);
  return true;
}

}  // namespace qx::bars::detail
