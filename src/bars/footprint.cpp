// Footprint columns and the naked point-of-control list.
#include "bars/footprint.hpp"

#include <algorithm>

#include "bars/detail/poc.hpp"

namespace qx::bars {

// Builds price rows from one bar's stored cells, marks them, and keeps the points of control that
// later bars have not reached. A bar has a dense window plus overflow cells, found by binary
// search in sparse_owner, which must stay sorted and parallel to sparse. Without overflow the rows
// are consecutive and need no keys; with it each row has a key, and a null keys pointer tells the
// cases apart. footprint_column_for_bar builds, marks and appends one column, while
// footprint_update_from_series reuses the row builders and rows_poc.
BarCells footprint_bar_cells(const BarSeries& s, uint64_t index) {
  BarCells c;
  if (index >= s.bars.size()) return c;
  const CellWindow& w = s.windows[index];
  c.dense = w.rows > 0 ? s.cells.at(w.first_cell) : nullptr;
  c.dense_count = w.rows;
  c.base_price = w.base_price;
  auto a = std::lower_bound(s.sparse_owner.begin(), s.sparse_owner.end(), index);
  auto b = std::upper_bound(a, s.sparse_owner.end(), index);
  c.overflow = s.sparse.data() + (a - s.sparse_owner.begin());
  c.overflow_count = static_cast<uint64_t>(b - a);
  return c;
}

namespace {

// The row builders and the marking pass fill either standard vectors (tools,
// tests) or pooled arrays (the aggregations' reused scratch).
template <class Cells>
int64_t rows_dense(const BarCells& cells, uint32_t row_size, Cells& out) {
  out.clear();
  const uint64_t n = cells.dense_count;
  if (row_size <= 1) {
    out.assign(cells.dense, cells.dense + n);
    return cells.base_price;
  }
  const int64_t g = row_size;
  const int64_t base = cells.base_price;
  const int64_t last = sat_add(base, static_cast<int64_t>(n) - 1);
  // Floor division puts row edges on multiples of g, whatever price the bar starts at. With g 5,
  // base 103 and ten cells, rows 20 to 22 cover 103-104, 105-109 and 110-112, and the returned
  // price is 100, below the first cell.
  const int64_t r0 = floor_div(base, g), r1 = floor_div(last, g);
  for (int64_t r = r0; r <= r1; ++r) {
    const int64_t lo = std::max(sat_mul(r, g), base);
    const int64_t hi = std::min(sat_add(sat_mul(r, g), g - 1), last);
    FootprintCell row;
    for (int64_t p = lo; p <= hi; ++p) cell_merge(row, cells.dense[p - base]);
    out.push_back(row);
  }
  return sat_mul(r0, g);
}

// Walks in price order: overflow below the window, the window, overflow above it. A row of several
// prices stays open until a different key arrives, so keys ascend without repeats if the overflow
// is sorted. Keys are prices for row_size 0 or 1, row numbers otherwise.
template <class Keys, class Cells>
void rows_keyed(const BarCells& cells, uint32_t row_size, Keys& keys, Cells& out) {
  keys.clear();
  out.clear();
  const SparseCell* ov = cells.overflow;
  const SparseCell* split = std::lower_bound(ov, ov + cells.overflow_count, cells.base_price,
                                             [](const SparseCell& c, int64_t p) { return c.price < p; });
  bool open = false, has_dense = false;
  int64_t open_key = 0;
  FootprintCell row;
  auto flush = [&] {
    // An empty row is kept if it touches the dense window, so the window leaves no holes; rows of
    // empty overflow cells are dropped.
    if (open && (!row.empty() || has_dense)) {
      keys.push_back(open_key);
      out.push_back(row);
    }
  };
  auto visit = [&](const FootprintCell& c, int64_t price, bool dense) {
    if (row_size <= 1) {
      if (dense || !c.empty()) {
        keys.push_back(price);
        out.push_back(c);
      }
      return;
    }
    const int64_t k = row_of(price, row_size);
    // A row can straddle the window's edge: with row_size 5 and base 101, an overflow cell at 100
    // shares key 20 with the window's first cells.
    if (open && k == open_key) {
      cell_merge(row, c);
      has_dense = has_dense || dense;
      return;
    }
    flush();
    open = true;
    open_key = k;
    row = cell_start_row(c);
    has_dense = dense;
  };
  for (const SparseCell* c = ov; c != split; ++c) visit(c->cell, c->price, false);
  for (uint64_t k = 0; k < cells.dense_count; ++k)
    visit(cells.dense[k], sat_add(cells.base_price, static_cast<int64_t>(k)), true);
  for (const SparseCell* c = split; c != ov + cells.overflow_count; ++c) visit(c->cell, c->price, false);
  flush();
}

}  // namespace

int64_t footprint_rows_dense(const BarCells& cells, uint32_t row_size, std::vector<FootprintCell>& out) {
  return rows_dense(cells, row_size, out);
}
int64_t footprint_rows_dense(const BarCells& cells, uint32_t row_size, PooledArray<FootprintCell>& out) {
  return rows_dense(cells, row_size, out);
}

void footprint_rows_keyed(const BarCells& cells, uint32_t row_size, std::vector<int64_t>& keys,
                          std::vector<FootprintCell>& out) {
  rows_keyed(cells, row_size, keys, out);
}
void footprint_rows_keyed(const BarCells& cells, uint32_t row_size, PooledArray<int64_t>& keys,
                          PooledArray<FootprintCell>& out) {
  rows_keyed(cells, row_size, keys, out);
}

std::optional<size_t> rows_poc(const FootprintCell* rows, size_t n, const int64_t* keys) {
  auto vol = [&](size_t i) { return cell_volume(rows[i]); };
  if (keys) return detail::poc(n, vol, [&](size_t i) { return keys[i]; });
  return detail::poc(n, vol, [](size_t i) { return static_cast<int64_t>(i); });
}

// The pair holds keys or positions, not prices, so callers convert both ends with row_price_at and
// the same keys pointer.
std::optional<std::pair<int64_t, int64_t>> rows_value_area(const FootprintCell* rows, size_t n, const int64_t* keys,
                                                           uint8_t percent) {
  auto vol = [&](size_t i) { return cell_volume(rows[i]); };
  if (keys)
    return detail::value_area(
        n, vol, [&](size_t i) { return keys[i]; }, percent);
  return detail::value_area(
      n, vol, [](size_t i) { return static_cast<int64_t>(i); }, percent);
}

namespace {

// keys is tested for null but not read; it says whether i is a key or a position. With row_size 5,
// key 21 gives 105, as does position 1 after a first price of 100.
int64_t row_price_at(const int64_t* keys, int64_t first_row_price, uint32_t row_size, int64_t i) {
  if (keys) return row_size > 1 ? sat_mul(i, row_size) : i;  // i is a key here
  return sat_add(first_row_price, sat_mul(i, row_size <= 1 ? 1 : row_size));
}

// Rows must ascend in price, because the comparison is diagonal: buy volume against the sell
// volume one row below, sell volume against the buy volume one row above.
template <class Flags, class Runs>
uint8_t mark_rows(const FootprintCell* rows, size_t n, const int64_t* keys, int64_t first_row_price, uint32_t row_size,
                  const Bar& bar, const FootprintSettings& settings, Flags& flags, Runs& runs) {
  const size_t f0 = flags.size();
  flags.resize(f0 + n, 0);
  // Taken after the resize, which may move the buffer, so that fl[i] belongs to rows[i].
  uint8_t* fl = flags.data() + f0;
  // The floor of 1 keeps zero volume from passing as an imbalance, and 128 bits hold volume times
  // percentage without overflow.
  const __int128 m = std::max<int64_t>(settings.min_volume, 1);
  const __int128 p = settings.imbalance_pct;
  // Reads keys[i + 1], so the conditions below must test the array's end first. Keys 20 and 22 are
  // not neighbours, as row 21 is absent.
  auto neighbours = [&](size_t i) { return !keys || keys[i + 1] == keys[i] + 1; };  // i and i + 1
  for (size_t i = 0; i < n; ++i) {
    const __int128 b = rows[i].buy_volume, s = rows[i].sell_volume;
    if (b >= m) {
      // A missing neighbour or zero opposite volume passes without a ratio. At 300 percent, buying
      // 30 against selling 10 passes (3000 >= 3000), against 11 it fails (3000 < 3300).
      bool ok = i == 0 || !neighbours(i - 1) || rows[i - 1].sell_volume == 0 ||
                b * 100 >= static_cast<__int128>(rows[i - 1].sell_volume) * p;
      if (ok) fl[i] |= kRowBuyImbalance;
    }
    if (s >= m) {
      bool ok = i + 1 == n || !neighbours(i) || rows[i + 1].buy_volume == 0 ||
                s * 100 >= static_cast<__int128>(rows[i + 1].buy_volume) * p;
      if (ok) fl[i] |= kRowSellImbalance;
    }
  }
  const size_t k = std::max<uint8_t>(settings.stack_rows, 1);
  auto price_of = [&](size_t i) {
    return row_price_at(keys, first_row_price, row_size, keys ? keys[i] : static_cast<int64_t>(i));
  };
  for (uint8_t bit : {kRowBuyImbalance, kRowSellImbalance}) {
    size_t i = 0;
    while (i < n) {
      if (!(fl[i] & bit)) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j + 1 < n && (fl[j + 1] & bit) && neighbours(j)) ++j;
      // The run is already extended as far as it goes, so with stack_rows 3 four marked rows give
      // one run of four, not two overlapping runs of three.
      if (j - i + 1 >= k) {
        for (size_t x = i; x <= j; ++x) fl[x] |= kRowStacked;
        runs.push_back(StackedRun{static_cast<int64_t>(bar.index),
                                  price_of(i),
                                  price_of(j),
                                  static_cast<uint8_t>(bit == kRowBuyImbalance ? 1 : 0),
                                  {}});
      }
      i = j + 1;
    }
  }
  if (auto poc = rows_poc(rows, n, keys)) fl[*poc] |= kRowPoc;
  uint8_t bf = 0;
  if (n > 0) {
    // An end is unfinished when both sides traded in its outermost row; an empty dense row at the
    // edge leaves the bit clear.
    if (rows[n - 1].sell_volume > 0 && rows[n - 1].buy_volume > 0) bf |= kBarUnfinishedHigh;
    if (rows[0].sell_volume > 0 && rows[0].buy_volume > 0) bf |= kBarUnfinishedLow;
  }
  if ((bar.open < bar.close && bar.delta < 0) || (bar.close < bar.open && bar.delta > 0)) bf |= kBarDivergence;
  return bf;
}

}  // namespace

uint8_t footprint_mark_rows(const std::vector<FootprintCell>& rows, const std::vector<int64_t>* keys,
                            int64_t first_row_price, uint32_t row_size, const Bar& bar,
                            const FootprintSettings& settings, std::vector<uint8_t>& flags,
                            std::vector<StackedRun>& runs) {
  return mark_rows(rows.data(), rows.size(), keys ? keys->data() : nullptr, first_row_price, row_size, bar, settings,
                   flags, runs);
}

uint8_t footprint_mark_rows(const FootprintCell* rows, size_t n, const int64_t* keys, int64_t first_row_price,
                            uint32_t row_size, const Bar& bar, const FootprintSettings& settings,
                            PooledArray<uint8_t>& flags, PooledArray<StackedRun>& runs) {
  return mark_rows(rows, n, keys, first_row_price, row_size, bar, settings, flags, runs);
}

void footprint_column_for_bar(const BarSeries& s, uint64_t index, const FootprintSettings& settings, uint32_t row_size,
                              FootprintScratch& scratch, FootprintOutput& out) {
  if (index >= s.bars.size()) return;
  row_size = std::max<uint32_t>(row_size, 1);
  const BarCells cells = footprint_bar_cells(s, index);
  const bool keyed = cells.overflow_count > 0;
  int64_t first_price = 0;
  if (keyed)
    footprint_rows_keyed(cells, row_size, scratch.keys, scratch.cells);
  else
    first_price = footprint_rows_dense(cells, row_size, scratch.cells);
  const int64_t* keys = keyed ? scratch.keys.data() : nullptr;
  const Bar& bar = s.bars[index];
  // Marking appends, so without this clear scratch.flags[i] below would read an earlier bar's
  // flags.
  scratch.flags.clear();
  const uint8_t bar_flags = footprint_mark_rows(scratch.cells.data(), scratch.cells.size(), keys, first_price, row_size,
                                                bar, settings, scratch.flags, out.runs);
  FootprintColumn col;
  col.first_row = static_cast<uint32_t>(out.rows.size());
  col.row_count = static_cast<uint32_t>(scratch.cells.size());
  // Stands when no row has volume; otherwise the row flagged kRowPoc overwrites it below.
  col.poc_price = keyed ? 0 : first_price;
  for (size_t i = 0; i < scratch.cells.size(); ++i) {
    FootprintRow r;
    r.cell = scratch.cells[i];
    r.price = row_price_at(keys, first_price, row_size, keyed ? scratch.keys[i] : static_cast<int64_t>(i));
    r.flags = scratch.flags[i];
    if (r.flags & kRowPoc) col.poc_price = r.price;
    out.rows.push_back(r);
  }
  if (auto va = rows_value_area(scratch.cells.data(), scratch.cells.size(), keys, settings.value_area_pct)) {
    col.has_value_area = 1;
    // Both ends are row start prices: with rows of 5 prices, a high of 110 stands for 110 to 114.
    col.value_area_low = row_price_at(keys, first_price, row_size, va->first);
    col.value_area_high = row_price_at(keys, first_price, row_size, va->second);
  }
  col.bar = bar;
  col.bar_flags = bar_flags;
  out.columns.push_back(col);
}

// Resumes at next_bar, or replays from bar 0 when the generation changed. A bar first removes the
// points its range reaches and then adds its own; in the other order it would erase its own point.
void footprint_update_from_series(NakedPocList& list, const BarSeries& s) {
  if (s.generation != list.generation) {
    list.pocs.clear();
    list.next_bar = 0;
    list.generation = s.generation;
  }
  const uint32_t g = list.row_size;
  auto by_price = [](const NakedPoc& a, int64_t p) { return a.price < p; };
  for (uint64_t i = list.next_bar; i < s.bars.size(); ++i) {
    const Bar& b = s.bars[i];
    int64_t lo = std::min(b.high, b.low), hi = std::max(b.high, b.low);
    // Stored prices are row starts, so the low is taken down to its row's start. With g 5, a low
    // of 103 must remove the point at 100, which stands for 100 to 104.
    if (g > 1) lo = row_price(row_of(lo, g), g);
    auto a = std::lower_bound(list.pocs.begin(), list.pocs.end(), lo, by_price);
    auto e = std::upper_bound(a, list.pocs.end(), hi, [](int64_t p, const NakedPoc& x) { return p < x.price; });
    list.pocs.erase(a, e);
    // A forming bar removes points but adds none. next_bar stays on it, so the next call reads its
    // range again and adds its point once it has closed.
    if (b.forming) return;
    const BarCells cells = footprint_bar_cells(s, i);
    FootprintScratch& sc = list.scratch;
    std::optional<int64_t> price;
    if (cells.overflow_count > 0) {
      footprint_rows_keyed(cells, g, sc.keys, sc.cells);
      if (auto p = rows_poc(sc.cells.data(), sc.cells.size(), sc.keys.data()))
        price = row_price_at(sc.keys.data(), 0, g, sc.keys[*p]);
    } else {
      const int64_t first = footprint_rows_dense(cells, g, sc.cells);
      if (auto p = rows_poc(sc.cells.data(), sc.cells.size(), nullptr))
        price = row_price_at(nullptr, first, g, static_cast<int64_t>(*p));
    }
    if (price) {
      NakedPoc np{*price, i};
      // Price order is what the range search above depends on; the bar index orders equal prices.
      auto at = std::lower_bound(list.pocs.begin(), list.pocs.end(), np, [](const NakedPoc& x, const NakedPoc& y) {
        return x.price != y.price ? x.price < y.price : x.bar < y.bar;
      });
      list.pocs.insert(at, np);
    }
    list.next_bar = i + 1;
  }
}

void naked_poc_list_to_view(const NakedPocList& list, std::vector<NakedPocView>& view) {
  view.clear();
  view.reserve(list.pocs.size());
  for (const NakedPoc& p : list.pocs) view.push_back(NakedPocView{p.bar, p.price});
}

}  // namespace qx::bars
