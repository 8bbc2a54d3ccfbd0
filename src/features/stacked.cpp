/*
 * Tracks, for one bar, which price rows show a buy or sell imbalance, how many runs of such rows
 * are long enough, and which rows hold the largest volume. stacked_rebuild scans the whole bar and
 * makes the tracker valid; stacked_on_trade then updates only the rows a trade can affect, and
 * stacked_nearest_run turns the result into a summary. Once the bar's cells are no longer all
 * dense, the tracker turns invalid and ignores trades until a rebuild succeeds. The remaining
 * functions derive the same kind of summary from a full pass. In the count arrays, index 0 is sell
 * and 1 is buy.
 */
#include "features/stacked.hpp"

#include <algorithm>

#include "bars/sat.hpp"
#include "features/queries.hpp"

namespace qx::features {

namespace {

// Floor division keeps rows equally tall across zero: with h 4, price 7 is in row 1 and price -1
// in row -1. With h of 0 or 1 the price itself is the row.
int64_t row_of(int64_t p, uint32_t h) {
  return h > 1 ? bars::floor_div(p, h) : p;
}

// Rows outside the bitmap read as clear, which is what stops the neighbour counts in
// stacked_set_row at its edges.
bool bit(const bars::PooledArray<uint64_t>& v, int64_t base, int64_t row) {
  const __int128 i = static_cast<__int128>(row) - base;
  if (i < 0 || i >= static_cast<__int128>(v.size()) * 64) return false;
  return (v[static_cast<size_t>(i / 64)] >> (i % 64)) & 1;
}

bars::FootprintCell row_cell(const bars::BarSeries& s, uint64_t bar, uint32_t h, int64_t r) {
  return profile_row_sum(bars::footprint_bar_cells(s, bar), r, h);
}

// Buying in a row is set against selling one row lower. At imbalance_pct 300, 30 bought over 10
// sold passes (3000 >= 3000) and 29 does not. Nothing sold below passes on the minimum volume
// alone, and that minimum is at least 1, so an empty row never counts.
bool buy_imbalance(const bars::FootprintCell& row, const bars::FootprintCell& below,
                   const bars::FootprintSettings& fs) {
  const int64_t m = std::max<int64_t>(fs.min_volume, 1);
  return row.buy_volume >= m &&
         (below.sell_volume == 0 ||
          static_cast<__int128>(row.buy_volume) * 100 >= static_cast<__int128>(below.sell_volume) * fs.imbalance_pct);
}

// The mirror case: selling in a row is set against buying one row higher.
bool sell_imbalance(const bars::FootprintCell& row, const bars::FootprintCell& above,
                    const bars::FootprintSettings& fs) {
  const int64_t m = std::max<int64_t>(fs.min_volume, 1);
  return row.sell_volume >= m &&
         (above.buy_volume == 0 ||
          static_cast<__int128>(row.sell_volume) * 100 >= static_cast<__int128>(above.buy_volume) * fs.imbalance_pct);
}

// Cells of the bar all dense and not empty.
bool all_dense(const bars::BarSeries& s, uint64_t bar) {
  if (bar >= s.bars.size()) return false;
  const bars::BarCells c = bars::footprint_bar_cells(s, bar);
  return c.overflow_count == 0 && c.dense_count > 0;
}

// Keeps every row tied for the largest volume, ascending and without duplicates. At a largest of
// 50, a row reaching 50 joins the list and one reaching 51 replaces it. A falling volume goes
// unnoticed, so row volumes may only grow between rebuilds.
void note_volume(StackedTracker& t, int64_t row, int64_t vol) {
  if (vol <= 0) return;
  if (vol > t.largest) {
    t.largest = vol;
    t.poc_rows.assign(1, row);
  } else if (vol == t.largest) {
    auto it = std::lower_bound(t.poc_rows.begin(), t.poc_rows.end(), row);
    if (it == t.poc_rows.end() || *it != row) t.poc_rows.insert(it, row);
  }
}

}  // namespace

void stacked_bitmaps_cover(StackedTracker& t, int64_t low, int64_t high) {
  size_t n = t.buy.size();
  if (n == 0) {
    // Leaves spare words on both sides so that early growth needs no move. For rows 0 to 200, c is
    // 3 and s is 2: base becomes -192 and 10 words reach up to row 447.
    const int64_t c = (high - low) / 64, s = (c + 1) / 2;
    t.base = low - (s + 1) * 64;
    t.buy.assign(static_cast<size_t>(c + 2 * s + 3), 0);
    t.sell.assign(t.buy.size(), 0);
    n = t.buy.size();
  }
  if (low < t.base) {
    // Whole words go in at the front and base drops by 64 rows for each, so existing bits keep
    // their rows. Adding half the present size as well keeps such moves rare. Both bitmaps must
    // grow together, because they share base.
    const size_t k = static_cast<size_t>((t.base - low + 63) / 64) + n / 2 + 1;
    t.buy.insert(t.buy.begin(), k, 0);
    t.sell.insert(t.sell.begin(), k, 0);
    t.base -= 64 * static_cast<int64_t>(k);
    n = t.buy.size();
  }
  const int64_t last = t.base + 64 * static_cast<int64_t>(n) - 1;
  if (high > last) {
    const size_t k = static_cast<size_t>((high - last + 63) / 64) + n / 2 + 1;
    t.buy.insert(t.buy.end(), k, 0);
    t.sell.insert(t.sell.end(), k, 0);
  }
}

void stacked_set_row(StackedTracker& t, uint8_t side, int64_t row, bool on) {
  bars::PooledArray<uint64_t>& v = side == 1 ? t.buy : t.sell;
  const __int128 i = static_cast<__int128>(row) - t.base;
  if (i < 0 || i >= static_cast<__int128>(v.size()) * 64) return;
  const size_t w = static_cast<size_t>(i / 64);
  const uint64_t mask = uint64_t{1} << (i % 64);
  // An unchanged bit must leave here, or the counts below would be applied twice.
  if (((v[w] & mask) != 0) == on) return;
  // g and s count the set rows directly below and above this one; the row itself is in neither, so
  // the same numbers serve for setting and clearing.
  uint64_t g = 0, s = 0;
  while (bit(v, t.base, row - 1 - static_cast<int64_t>(g))) ++g;
  while (bit(v, t.base, row + 1 + static_cast<int64_t>(s))) ++s;
  const uint64_t L = t.stack_rows;
  // The change in long runs when this row joins its neighbours: the merged run if long enough,
  // minus each neighbour that already was. With L of 3, g 2 and s 2 give 1 (a new run of 5), g 3
  // and s 0 give 0, and g 3 and s 3 give -1 as two runs become one. Clearing the row takes the
  // same m away.
  const int64_t m = int64_t{s < L} - int64_t{g + s + 1 < L} - int64_t{g >= L};
  const size_t k = side == 1 ? 1 : 0;
  if (on) {
    v[w] |= mask;
    t.imbalances[k] += 1;
    t.runs[k] = static_cast<uint64_t>(static_cast<int64_t>(t.runs[k]) + m);
  } else {
    v[w] &= ~mask;
    t.imbalances[k] -= 1;
    t.runs[k] = static_cast<uint64_t>(static_cast<int64_t>(t.runs[k]) - m);
  }
}

bool stacked_rebuild(StackedTracker& t, const bars::BarSeries& s, uint64_t bar, const bars::FootprintSettings& fs,
                     uint32_t h) {
  // Cleared first, so a failed rebuild leaves the tracker switched off.
  t.valid = 0;
  if (!all_dense(s, bar)) return false;
  const bars::BarCells c = bars::footprint_bar_cells(s, bar);
  const int64_t lo = row_of(c.base_price, h);
  const int64_t hi = row_of(c.base_price + static_cast<int64_t>(c.dense_count) - 1, h);
  // Emptying the bitmaps makes stacked_bitmaps_cover choose a new base for this bar.
  t.buy.clear();
  t.sell.clear();
  t.poc_rows.clear();
  stacked_bitmaps_cover(t, lo, hi);
  t.imbalances[0] = t.imbalances[1] = 0;
  t.runs[0] = t.runs[1] = 0;
  t.largest = 0;
  t.stack_rows = fs.stack_rows == 0 ? 1 : fs.stack_rows;
  t.bar = bar;
  // Walk rows low to high, counting each run once it ends.
  uint64_t run[2] = {0, 0};
  bars::FootprintCell below = row_cell(s, bar, h, lo - 1), cur = row_cell(s, bar, h, lo);
  for (int64_t r = lo; r <= hi; ++r) {
    const bars::FootprintCell above = row_cell(s, bar, h, r + 1);
    const bool b = buy_imbalance(cur, below, fs), se = sell_imbalance(cur, above, fs);
    const bool on[2] = {se, b};
    for (int k = 0; k < 2; ++k) {
      if (on[k]) {
        const __int128 i = static_cast<__int128>(r) - t.base;
        (k ? t.buy : t.sell)[static_cast<size_t>(i / 64)] |= uint64_t{1} << (i % 64);
        t.imbalances[k] += 1;
        run[k] += 1;
      } else {
        if (run[k] >= t.stack_rows) t.runs[k] += 1;
        run[k] = 0;
      }
    }
    note_volume(t, r, bars::sat_add(cur.buy_volume, cur.sell_volume));
    below = cur;
    cur = above;
  }
  // A run that reaches the top row meets no clear row to end it, so it is counted here.
  for (int k = 0; k < 2; ++k)
    if (run[k] >= t.stack_rows) t.runs[k] += 1;
  t.valid = 1;
  return true;
}

// Reads the bar's cells, so the trade must already be in them. h has to match the last rebuild,
// since the bits are stored by row number.
void stacked_on_trade(StackedTracker& t, const bars::BarSeries& s, const bars::FootprintSettings& fs, uint32_t h,
                      int64_t price) {
  if (!t.valid || t.bar >= s.bars.size()) return;
  if (!all_dense(s, t.bar)) {
    t.valid = 0;
    return;
  }
  const bars::BarCells c = bars::footprint_bar_cells(s, t.bar);
  // The trade may have widened the bar, and stacked_set_row drops rows outside the bitmap, so the
  // range is covered first.
  stacked_bitmaps_cover(t, row_of(c.base_price, h), row_of(c.base_price + static_cast<int64_t>(c.dense_count) - 1, h));
  const int64_t r = row_of(price, h);
  const bars::FootprintCell below = row_cell(s, t.bar, h, r - 1);
  const bars::FootprintCell cur = row_cell(s, t.bar, h, r);
  const bars::FootprintCell above = row_cell(s, t.bar, h, r + 1);
  // Row r also serves as the comparison for its neighbours: its selling for the buy test of r + 1,
  // its buying for the sell test of r - 1. A trade in row 10 can thus change buy bits 10 and 11
  // and sell bits 10 and 9.
  stacked_set_row(t, 1, r, buy_imbalance(cur, below, fs));
  stacked_set_row(t, 1, r + 1, buy_imbalance(above, cur, fs));
  stacked_set_row(t, 0, r, sell_imbalance(cur, above, fs));
  stacked_set_row(t, 0, r - 1, sell_imbalance(below, cur, fs));
  note_volume(t, r, bars::sat_add(cur.buy_volume, cur.sell_volume));
}

// t.valid is not tested here, so that is left to the caller.
FootprintSummary stacked_nearest_run(const StackedTracker& t, const bars::BarSeries& s, uint32_t h) {
  FootprintSummary out;
  if (t.bar >= s.bars.size()) return out;
  const bars::Bar& b = s.bars[t.bar];
  const int64_t lo = row_of(b.low, h), hi = row_of(b.high, h);
  if (!t.poc_rows.empty()) {
    int64_t best = t.poc_rows.front();
    auto dist = [&](int64_t r) {
      // Twice the distance to the bar's middle, which avoids half rows. For rows 10 to 15, tied
      // rows 11 and 14 both give 3, and the strict comparison keeps the lower one, 11.
      const __int128 d = static_cast<__int128>(2) * r - (static_cast<__int128>(lo) + hi);
      return d < 0 ? -d : d;
    };
    for (int64_t r : t.poc_rows)
      if (dist(r) < dist(best)) best = r;
    out.has_poc = true;
    out.poc_price = bars::sat_mul(best, h > 1 ? h : 1);
    out.poc_volume = t.largest;
  }
  out.imbalances_buy = t.imbalances[1];
  out.imbalances_sell = t.imbalances[0];
  out.runs_buy = std::min<uint64_t>(t.runs[1], 0xFFFFFFFFu);
  out.runs_sell = std::min<uint64_t>(t.runs[0], 0xFFFFFFFFu);
  const bars::FootprintCell top = row_cell(s, t.bar, h, hi), bottom = row_cell(s, t.bar, h, lo);
  // Bit 1 means both sides traded in the top row, bit 2 the same for the bottom row, and bit 4
  // that delta points against the bar's direction; a bar closing at its open never gets bit 4.
  if (top.buy_volume > 0 && top.sell_volume > 0) out.flags |= 1;
  if (bottom.buy_volume > 0 && bottom.sell_volume > 0) out.flags |= 2;
  if ((b.open < b.close && b.delta < 0) || (b.close < b.open && b.delta > 0)) out.flags |= 4;
  return out;
}

FootprintSummary footprint_summary_of_column(const bars::BarSeries& s, uint64_t bar, const bars::FootprintSettings& fs,
                                             uint32_t h) {
  bars::FootprintScratch scratch;
  bars::FootprintOutput col;
  bars::footprint_column_for_bar(s, bar, fs, h, scratch, col);
  return footprint_summary_from_column(col);
}

// Rows and runs are counted over the whole output but flags come from the last column, so col
// should describe a single bar.
FootprintSummary footprint_summary_from_column(const bars::FootprintOutput& col) {
  FootprintSummary out;
  if (col.columns.empty()) return out;
  for (const bars::FootprintRow& r : col.rows) {
    out.imbalances_buy += (r.flags & bars::kRowBuyImbalance) != 0;
    out.imbalances_sell += (r.flags & bars::kRowSellImbalance) != 0;
    if (r.flags & bars::kRowPoc) {
      out.has_poc = true;
      out.poc_price = r.price;
      out.poc_volume = bars::sat_add(r.cell.buy_volume, r.cell.sell_volume);
    }
  }
  for (const bars::StackedRun& r : col.runs) (r.side == 1 ? out.runs_buy : out.runs_sell) += 1;
  out.flags = col.columns.back().bar_flags & 7;
  return out;
}

// Works straight on the dense cells with one price per row and leaves overflow cells out, so it
// suits bars without them. The caller's buffers are reused; in col only runs is renewed, so its
// rows and columns do not describe this bar.
FootprintSummary footprint_summary_of_dense(const bars::BarSeries& s, uint64_t bar, const bars::FootprintSettings& fs,
                                            bars::FootprintScratch& scratch, bars::FootprintOutput& col) {
  FootprintSummary out;
  if (bar >= s.bars.size()) return out;
  const bars::BarCells c = bars::footprint_bar_cells(s, bar);
  scratch.flags.clear();
  col.runs.clear();
  const uint8_t bar_flags = bars::footprint_mark_rows(c.dense, c.dense_count, nullptr, c.base_price, 1, s.bars[bar], fs,
                                                      scratch.flags, col.runs);
  for (uint64_t i = 0; i < c.dense_count; ++i) {
    const uint8_t fl = scratch.flags[i];
    out.imbalances_buy += (fl & bars::kRowBuyImbalance) != 0;
    out.imbalances_sell += (fl & bars::kRowSellImbalance) != 0;
    if (fl & bars::kRowPoc) {
      out.has_poc = true;
      out.poc_price = bars::sat_add(c.base_price, static_cast<int64_t>(i));
      out.poc_volume = bars::sat_add(c.dense[i].buy_volume, c.dense[i].sell_volume);
    }
  }
  for (const bars::StackedRun& r : col.runs) (r.side == 1 ? out.runs_buy : out.runs_sell) += 1;
  out.flags = bar_flags & 7;
  return out;
}

}  // namespace qx::features
