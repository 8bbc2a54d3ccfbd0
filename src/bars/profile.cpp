// Volume profile.
#include "bars/profile.hpp"

#include <algorithm>

#include "bars/detail/poc.hpp"
#include "bars/detail/profile_trade.hpp"

namespace qx::bars {

namespace {

// Accumulates volume by price in two stores: a contiguous window, where a key sits at key -
// base_key, and an overflow list sorted by price. A price lives in one store at a time, so code
// that widens the window must pull in the overflow rows it now covers. Trades and cells go to the
// window if it holds or may grow over their key, else to the overflow, which profile_compact_rows
// sometimes trades places with. Row counts and totals can lag behind: count_stale and
// summary_stale say so, and profile_recount_rows and profile_recompute_summary bring them up to
// date.
constexpr __int128 kDenseSpan = 2'097'151;
// Beyond this span no window is allowed; between the two limits it must be filled densely enough.
constexpr __int128 kMaxSpan = 1'073'741'823;

auto by_price = [](const SparseCell& c, int64_t k) { return c.price < k; };

SparseCell* overflow_find(PooledArray<SparseCell>& o, int64_t key) {
  auto it = std::lower_bound(o.begin(), o.end(), key, by_price);
  return (it != o.end() && it->price == key) ? it : o.end();
}

using detail::add_event_keep_latest;
using detail::in_window;
using detail::widen;

}  // namespace

namespace detail {

// Judges the window as it would be after growing over k0 to k1, with m the filled rows about to
// arrive. Past kDenseSpan it needs more than one filled row per 64 keys: a span of 3,000,000 needs
// at least 46,876. The 128-bit spans cannot overflow, even for keys at opposite ends of the 64-bit
// range.
bool profile_window_allows(VolumeProfile& p, int64_t k0, int64_t k1, uint64_t m) {
  __int128 span;
  if (p.window.empty()) {
    span = static_cast<__int128>(k1) - k0;
    if (span <= kDenseSpan) return true;
    return span <= kMaxSpan && span < static_cast<__int128>(64) * m;
  }
  const __int128 top = static_cast<__int128>(p.base_key) + static_cast<__int128>(p.window.size()) - 1;
  span = std::max<__int128>(top, k1) - std::min<__int128>(p.base_key, k0);
  if (span <= kDenseSpan) return true;
  if (span > kMaxSpan) return false;
  // The recount scans the whole window, so it is left until the answer depends on it.
  if (p.count_stale) profile_recount_rows(p);
  return span < static_cast<__int128>(64) * (static_cast<__int128>(p.filled_rows) + m);
}

void profile_grow_window(VolumeProfile& p, int64_t k0, int64_t k1) {
  if (p.window.empty()) {
    p.base_key = k0;
    p.window.assign(1, FootprintCell{});
  }
  const __int128 len = static_cast<__int128>(p.window.size());
  const __int128 top = static_cast<__int128>(p.base_key) + len - 1;
  const __int128 lo = std::min<__int128>(p.base_key, k0), hi = std::max<__int128>(top, k1);
  const __int128 span = hi - lo;
  if (k0 < p.base_key) {
    // Inserting at the front moves the whole window, so spare rows are added below k0 to make the
    // next fall in price cheap. With base 1000, 100 rows and k0 990, extra is 50 and the base
    // becomes 940. The limits keep the spare rows from passing kDenseSpan, the smallest key or
    // 65,536 rows.
    __int128 extra = len / 2;
    extra = std::min<__int128>(extra, std::max<__int128>(kDenseSpan - span, 0));
    extra = std::min<__int128>(extra, static_cast<__int128>(k0) - kI64Min);
    extra = std::min<__int128>(extra, 65'536);
    const int64_t nb = static_cast<int64_t>(static_cast<__int128>(k0) - extra);
    const uint64_t add = static_cast<uint64_t>(p.base_key - nb);
    p.window.insert(p.window.begin(), add, FootprintCell{});
    p.base_key = nb;
  }
  if (static_cast<__int128>(k1) > top)
    p.window.resize(static_cast<uint64_t>(static_cast<__int128>(k1) - p.base_key) + 1);
  // The grown window, spare rows included, may now cover overflow prices; left there, they would
  // be missed by lookups that try the window first.
  if (!p.overflow.empty())
    profile_absorb_overflow(p, p.base_key,
                            static_cast<int64_t>(static_cast<__int128>(p.base_key) + p.window.size() - 1));
}

}  // namespace detail

VolumeProfile profile_new() {
  VolumeProfile p;
  p.window.reserve_from_heap(65'536);
  return p;
}

std::vector<VolumeProfile> profile_new_many(uint16_t n) {
  std::vector<VolumeProfile> v;
  // Out-of-range counts are clamped: 0 gives one profile, 300 gives 250.
  const uint16_t count = std::max<uint16_t>(1, std::min<uint16_t>(n, 250));
  for (uint16_t i = 0; i < count; ++i) v.push_back(profile_new());
  return v;
}

void profile_clear(VolumeProfile& p) {
  const uint64_t changes = p.changes;
  p.window.clear();
  p.overflow.clear();
  p.base_key = 0;
  // A minimum above the maximum means no keys, which the min_key <= max_key tests elsewhere rely
  // on.
  p.min_key = kI64Max;
  p.max_key = kI64Min;
  p.totals = FootprintCell{};
  p.last_trade_time = 0;
  p.last_trade_price = kI64Min;
  p.filled_rows = 0;
  p.rebalance_at = 32;
  p.summary_stale = 0;
  p.count_stale = 0;
  p.changes = changes + 1;
}

void profile_recount_rows(VolumeProfile& p) {
  uint64_t n = 0;
  for (const FootprintCell& c : p.window)
    if (!c.empty()) ++n;
  p.filled_rows = n;
  p.count_stale = 0;
}

std::pair<bool, uint64_t> profile_cover_price(VolumeProfile& p, int64_t key) {
  // A price already in the overflow stays there, since covering it would split its volume over
  // both stores.
  if (overflow_find(p.overflow, key) != p.overflow.end()) return {false, 0};
  if (p.window.empty()) {
    p.base_key = key;
    p.window.assign(1, FootprintCell{});
    return {true, 0};
  }
  if (!detail::profile_window_allows(p, key, key, 1)) return {false, 0};
  detail::profile_grow_window(p, key, key);
  // Computed after the growth, which may have lowered base_key.
  return {true, static_cast<uint64_t>(key - p.base_key)};
}

// Sizes an empty window in one step for a known range. With a window already in place, a reversed
// range or a span over kDenseSpan it does nothing, so callers cannot count on the range being
// covered.
void profile_cover_range(VolumeProfile& p, int64_t first, int64_t last) {
  if (first > last || !p.window.empty()) return;
  const __int128 span = static_cast<__int128>(last) - first;
  if (span > kDenseSpan) return;
  const uint64_t rows = static_cast<uint64_t>(span) + 1;
  if (p.window.capacity() < rows) p.window.reserve(2 * rows);
  p.base_key = first;
  p.window.assign(rows, FootprintCell{});
  profile_absorb_overflow(p, first, last);
}

// The range must lie inside the window, as prices are turned into window positions unchecked.
// Cells are assigned, not merged, because a price in the overflow has nothing in the window yet.
// The erase comes last, since a and b point into the overflow.
void profile_absorb_overflow(VolumeProfile& p, int64_t first, int64_t last) {
  auto a = std::lower_bound(p.overflow.begin(), p.overflow.end(), first, by_price);
  auto b = a;
  while (b != p.overflow.end() && b->price <= last) ++b;
  if (a == b) return;
  for (auto it = a; it != b; ++it) p.window[static_cast<uint64_t>(it->price - p.base_key)] = it->cell;
  widen(p, a->price, (b - 1)->price);
  if (!p.count_stale) p.filled_rows += static_cast<uint64_t>(b - a);
  p.overflow.erase(a, b);
}

void profile_overflow_merge(PooledArray<SparseCell>& o, int64_t key, const FootprintCell& cell) {
  auto it = std::lower_bound(o.begin(), o.end(), key, by_price);
  if (it != o.end() && it->price == key) {
    cell_merge(it->cell, cell);
    return;
  }
  o.insert(it, SparseCell{cell_start_row(cell), key});
}

SparseCell profile_overflow_take(PooledArray<SparseCell>& o, uint64_t pos) {
  SparseCell c = o[pos];
  o.erase(o.begin() + static_cast<ptrdiff_t>(pos));
  return c;
}

uint64_t profile_row_index_for_price(VolumeProfile& p, int64_t key) {
  auto it = std::lower_bound(p.overflow.begin(), p.overflow.end(), key, by_price);
  // The insert may move the storage, so the iterator is replaced by the one it returns.
  if (it == p.overflow.end() || it->price != key) it = p.overflow.insert(it, SparseCell{FootprintCell{}, key});
  return static_cast<uint64_t>(it - p.overflow.begin());
}

namespace {

using detail::add_trade_to_summary;
using detail::add_trade_to_window_row;

// A trade outside the window: the window grows over it or it goes to the overflow.
[[gnu::noinline]] void add_trade_outside_window(VolumeProfile& p, int64_t key, int64_t size, uint8_t side,
                                                int64_t time) {
  auto [covered, idx] = profile_cover_price(p, key);
  if (covered) {
    add_trade_to_window_row(p, key, size, side, time);
    return;
  }
  int64_t row_time = 0, row_size = 0;
  uint8_t row_side = 0;
  FootprintCell& c = p.overflow[profile_row_index_for_price(p, key)].cell;
  add_event_keep_latest(c, size, time, side, row_time, row_size, row_side);
  // Compaction can rebuild the overflow that c refers into, so the cell must be complete by now.
  if (p.overflow.size() >= p.rebalance_at) profile_compact_rows(p);
  add_trade_to_summary(p, key, size, side, row_time, row_size, row_side);
}

}  // namespace

// The common trade lands in the window and runs here without the frame the
// growth and overflow paths need.
void profile_add_trade(VolumeProfile& p, int64_t key, int64_t size, uint8_t side, int64_t time) {
  if (in_window(p, key))
    add_trade_to_window_row(p, key, size, side, time);
  else
    add_trade_outside_window(p, key, size, side, time);
}

// Leaves totals and the change counter alone; profile_add_bar_cells marks the summary stale once
// its cells are in.
void profile_add_cell(VolumeProfile& p, int64_t key, const FootprintCell& cell) {
  if (!in_window(p, key)) {
    auto [covered, idx] = profile_cover_price(p, key);
    if (!covered) {
      profile_overflow_merge(p.overflow, key, cell);
      return;
    }
  }
  FootprintCell& row = p.window[static_cast<uint64_t>(key - p.base_key)];
  // Must run before the merge, while the row still shows whether it was empty.
  if (!p.count_stale && row.empty() && !cell.empty()) p.filled_rows += 1;
  cell_merge(row, cell);
  widen(p, key, key);
}

void profile_add_bar_cells(VolumeProfile& p, const BarCells& cells) {
  if (cells.dense_count == 0 && cells.overflow_count == 0) return;
  // Finds the first and last filled cells, so that blank edges of the bar's window do not widen
  // the profile's.
  uint64_t first = cells.dense_count, last = 0, m = 0;
  for (uint64_t k = 0; k < cells.dense_count; ++k)
    if (!cells.dense[k].empty()) {
      if (first == cells.dense_count) first = k;
      last = k;
      ++m;
    }
  if (m > 0) {
    const int64_t k0 = sat_add(cells.base_price, static_cast<int64_t>(first));
    const int64_t k1 = sat_add(cells.base_price, static_cast<int64_t>(last));
    if (detail::profile_window_allows(p, k0, k1, m)) {
      detail::profile_grow_window(p, k0, k1);
      for (uint64_t k = first; k <= last; ++k)
        cell_merge(p.window[static_cast<uint64_t>(k0 + static_cast<int64_t>(k - first) - p.base_key)], cells.dense[k]);
      widen(p, k0, k1);
      // The block merge does not track which rows were blank before, so the count is left for a
      // later recount.
      p.count_stale = 1;
    } else {
      // The block as a whole is too sparse, but single cells may still fit the window; the rest go
      // to the overflow.
      for (uint64_t k = first; k <= last; ++k)
        if (!cells.dense[k].empty()) profile_add_cell(p, cells.base_price + static_cast<int64_t>(k), cells.dense[k]);
    }
  }
  for (uint64_t k = 0; k < cells.overflow_count; ++k)
    profile_add_cell(p, cells.overflow[k].price, cells.overflow[k].cell);
  p.summary_stale = 1;
  p.changes += 1;
  if (p.overflow.size() >= p.rebalance_at) profile_compact_rows(p);
}

// Looks at bars r + 1 to l, with l clamped to the last bar: r 4 and l 7 search bars 5, 6 and 7.
// bound is a value the result need not exceed, so the window search stops on reaching it.
int64_t profile_max_trade_in_bars(const BarSeries& bars, uint64_t r, uint64_t l, int64_t key, int64_t bound) {
  if (bars.bars.empty()) return 0;
  const uint64_t top = std::min<uint64_t>(l, bars.bars.size() - 1);
  int64_t best = 0;
  for (uint64_t i = top; i > r && i <= top; --i) {
    const CellWindow& w = bars.windows[i];
    const __int128 off = static_cast<__int128>(key) - w.base_price;
    if (off >= 0 && off < w.rows) {
      best = std::max(best, bars.cells[w.first_cell + static_cast<uint64_t>(off)].largest);
      if (best >= bound) return best;
    }
  }
  if (r + 1 > top) return best;
  auto a = std::lower_bound(bars.sparse_owner.begin(), bars.sparse_owner.end(), r + 1);
  auto b = std::upper_bound(a, bars.sparse_owner.end(), top);
  for (auto it = a; it != b; ++it) {
    const SparseCell& c = bars.sparse[static_cast<size_t>(it - bars.sparse_owner.begin())];
    if (c.price == key) best = std::max(best, c.cell.largest);
  }
  return best;
}

// Returns false, with nothing changed, when the price is not held or the cell cannot be
// subtracted.
bool profile_remove_cell(VolumeProfile& p, int64_t key, const FootprintCell& cell, const BarSeries& bars, uint64_t r,
                         uint64_t l, std::pair<int64_t, int64_t>& changed) {
  if (cell.empty()) return true;
  FootprintCell* row = nullptr;
  SparseCell* ov = p.overflow.end();
  if (in_window(p, key)) {
    row = &p.window[static_cast<uint64_t>(key - p.base_key)];
  } else {
    ov = overflow_find(p.overflow, key);
    if (ov == p.overflow.end()) return false;
    row = &ov->cell;
  }
  // A field at its maximum may have been capped, so its true value is lost and subtraction would
  // give a wrong one.
  if (row->sell_volume == kI64Max || row->buy_volume == kI64Max || row->trades == 0xFFFFFFFFu) return false;
  if (row->sell_volume < cell.sell_volume || row->buy_volume < cell.buy_volume || row->trades < cell.trades)
    return false;
  row->sell_volume -= cell.sell_volume;
  row->buy_volume -= cell.buy_volume;
  row->trades -= cell.trades;
  if (row->trades == 0) {
    row->largest = 0;
    row->last_size = 0;
    row->last_time = 0;
    row->last_side = 0;
  } else if (cell.largest > 0 && row->largest <= cell.largest) {
    // The removed cell may have held the row's largest trade, which subtraction cannot undo. It is
    // searched for again, so r and l must span the bars whose volume remains in the row.
    row->largest = profile_max_trade_in_bars(bars, r, l, key, row->largest);
  }
  if (!p.summary_stale) {
    FootprintCell& t = p.totals;
    if (t.sell_volume == kI64Max || t.buy_volume == kI64Max || t.trades == 0xFFFFFFFFu) {
      p.summary_stale = 1;
    } else {
      t.sell_volume -= cell.sell_volume;
      t.buy_volume -= cell.buy_volume;
      t.trades = t.trades >= cell.trades ? t.trades - cell.trades : 0;
      // The largest or latest trade overall may have left with this cell, so the totals need a
      // full rebuild.
      if ((cell.largest > 0 && cell.largest >= t.largest) || (cell.trades > 0 && cell.last_time >= p.last_trade_time))
        p.summary_stale = 1;
    }
  }
  if (row->empty()) {
    // An emptied overflow row is erased, while a window row stays as a blank and just leaves the
    // count.
    if (ov != p.overflow.end()) {
      profile_overflow_take(p.overflow, static_cast<uint64_t>(ov - p.overflow.begin()));
    } else if (!p.count_stale && p.filled_rows > 0) {
      p.filled_rows -= 1;
    }
  }
  changed.first = std::min(changed.first, key);
  changed.second = std::max(changed.second, key);
  return true;
}

void profile_compact_rows(VolumeProfile& p) {
  if (p.count_stale) profile_recount_rows(p);
  // Set even if nothing moves below, so a fruitless attempt is not repeated on the next trade: 40
  // overflow rows put the next one at 80.
  p.rebalance_at = std::max<uint64_t>(32, 2 * p.overflow.size());
  if (p.filled_rows >= p.overflow.size()) return;
  std::vector<SparseCell> all;
  all.reserve(p.overflow.size() + p.filled_rows);
  // Overflow below the base, window rows, then overflow above give one list sorted by price, which
  // the search below needs.
  auto split = std::lower_bound(p.overflow.begin(), p.overflow.end(), p.base_key, by_price);
  all.insert(all.end(), p.overflow.begin(), split);
  if (p.min_key <= p.max_key)
    for (int64_t k = p.min_key; k <= p.max_key; ++k) {
      const FootprintCell& c = p.window[static_cast<uint64_t>(k - p.base_key)];
      if (!c.empty()) all.push_back(SparseCell{c, k});
    }
  all.insert(all.end(), split, p.overflow.end());
  // Two indices slide over the list to find the stretch within kDenseSpan that holds the most
  // rows. For prices 1, 2, 5,000,000, 5,000,001 and 5,000,002 it picks the last three. On a tie
  // the lower stretch stays.
  size_t best_i = 0, best_j = 0, best = 0, i = 0;
  for (size_t j = 0; j < all.size(); ++j) {
    while (static_cast<__int128>(all[i].price) < static_cast<__int128>(all[j].price) - kDenseSpan) ++i;
    if (j - i + 1 > best) {
      best = j - i + 1;
      best_i = i;
      best_j = j;
    }
  }
  if (best <= p.filled_rows) return;
  const int64_t k0 = all[best_i].price, k1 = all[best_j].price;
  p.window.assign(static_cast<uint64_t>(k1 - k0) + 1, FootprintCell{});
  p.base_key = k0;
  p.overflow.clear();
  for (size_t x = 0; x < all.size(); ++x) {
    if (x >= best_i && x <= best_j)
      p.window[static_cast<uint64_t>(all[x].price - k0)] = all[x].cell;
    else
      p.overflow.push_back(all[x]);
  }
  p.min_key = k0;
  p.max_key = k1;
  p.filled_rows = best;
  p.count_stale = 0;
  p.rebalance_at = std::max<uint64_t>(32, 2 * p.overflow.size());
}

void profile_recompute_summary(VolumeProfile& p) {
  if (!p.summary_stale) return;
  p.totals = FootprintCell{};
  p.last_trade_time = 0;
  p.last_trade_price = kI64Min;
  auto fold = [&](const FootprintCell& c, int64_t key) {
    FootprintCell& t = p.totals;
    t.sell_volume = sat_add(t.sell_volume, c.sell_volume);
    t.buy_volume = sat_add(t.buy_volume, c.buy_volume);
    t.trades = sat_add_u32(t.trades, c.trades);
    if (c.largest > t.largest) t.largest = c.largest;
    // At equal times the higher price wins, so the result does not depend on the window being
    // folded before the overflow.
    if (c.trades > 0 &&
        (c.last_time > p.last_trade_time || (c.last_time == p.last_trade_time && key >= p.last_trade_price))) {
      p.last_trade_time = c.last_time;
      p.last_trade_price = key;
      t.last_size = c.last_size;
      t.last_time = c.last_time;
      t.last_side = c.last_side;
    }
  };
  if (p.min_key <= p.max_key)
    for (int64_t k = p.min_key; k <= p.max_key; ++k) fold(p.window[static_cast<uint64_t>(k - p.base_key)], k);
  for (const SparseCell& s : p.overflow) fold(s.cell, s.price);
  p.summary_stale = 0;
}

std::optional<size_t> volume_poc_index(const std::vector<int64_t>& v) {
  return detail::poc(
      v.size(), [&](size_t i) { return v[i]; }, [](size_t i) { return static_cast<int64_t>(i); });
}

// Finds the filled range once and uses it for both the point of control and the value area, whose
// keys are positions in v.
std::optional<VolumeLevels> volume_levels(const std::vector<int64_t>& v, uint8_t percent) {
  const auto vol = [&](size_t i) { return v[i]; };
  const auto key = [](size_t i) { return static_cast<int64_t>(i); };
  const auto fl = detail::first_last_with_volume<decltype(vol), decltype(key)>(v.size(), vol);
  if (!fl) return std::nullopt;
  const auto [f, l] = *fl;
  const size_t p = detail::poc_between(f, l, vol, key);
  const auto [lo, hi] = detail::value_area_between(f, l, p, vol, key, percent);
  return VolumeLevels{p, {static_cast<size_t>(lo), static_cast<size_t>(hi)}};
}

std::optional<std::pair<size_t, size_t>> volume_value_area(const std::vector<int64_t>& v, uint8_t percent) {
  auto r = detail::value_area(
      v.size(), [&](size_t i) { return v[i]; }, [](size_t i) { return static_cast<int64_t>(i); }, percent);
  if (!r) return std::nullopt;
  return std::make_pair(static_cast<size_t>(r->first), static_cast<size_t>(r->second));
}

}  // namespace qx::bars
