/*
 * Turns footprint snapshots into the comparison rows of the acceptance pane, by way of a cache of
 * bars keyed by unbiased index. An update merges a new snapshot, chooses a block-aligned window
 * around the visible bars, copies a run of consecutive cached bars into the flat lists, records
 * the first gap as a request and runs the comparison. Eviction comes last, so the bars just used
 * are still there while they are copied. Copies of the inputs let an unchanged frame return early.
 */
#include "sdk/panels/chart/accept_feed.hpp"

#include <algorithm>
#include <limits>

#include "sdk/panels/chart/detail_util.hpp"

namespace qx::sdk {
namespace {

using detail::add_sat;
using detail::sub_sat;

// Integer division rounds toward zero, so a negative value with a remainder needs one step down:
// with blocks of 16, -5 gives -16, not 0. `m` must be positive.
int64_t floor_to(int64_t v, int64_t m) {
  int64_t q = v / m;
  if (v % m != 0 && v < 0) --q;
  return q * m;
}
int64_t ceil_to(int64_t v, int64_t m) {
  const int64_t f = floor_to(v, m);
  return f == v ? v : add_sat(f, m);
}

uint64_t bar_bytes(size_t cells) {
  return kAcceptBarBytes + kAcceptCellBytes * uint64_t(cells);
}

int64_t unbiased(uint64_t id) {
  return int64_t(id) - kAcceptIndexBias;
}

AcceptIdentity identity_of(const engine::FootprintSnapshot& s) {
  return {s.header.view_id, s.header.sequence, s.series_epoch, s.instrument_id};
}

void drop_all(AcceptCache& c) {
  c.bars.clear();
  c.bytes = 0;
}

void merge(AcceptCache& c, const engine::FootprintSnapshot& s) {
  for (const bars::FootprintColumn& col : s.columns) {
    // A column that points past the snapshot's cells is skipped. The sum is taken in 64 bits so
    // that it cannot wrap and pass the test.
    if (uint64_t(col.first_row) + col.row_count > s.cells.size()) continue;
    AcceptCachedBar bar;
    bar.column = col;
    bar.column.first_row = 0;
    bar.cells.assign(s.cells.begin() + col.first_row, s.cells.begin() + col.first_row + col.row_count);
    auto [it, fresh] = c.bars.try_emplace(unbiased(col.bar.index));
    // An existing bar is replaced, so its old size comes off first; `bytes` has to stay the sum
    // over the cached bars for eviction to work.
    if (!fresh) c.bytes -= bar_bytes(it->second.cells.size());
    it->second = std::move(bar);
    c.bytes += bar_bytes(it->second.cells.size());
  }
}

void compare(AcceptFeed& f, uint32_t row_ticks, const scene::AcceptanceSettings& st) {
  f.scratch_bars.clear();
  f.scratch_cells.clear();
  for (const bars::FootprintColumn& col : f.flat_bars) {
    if (uint64_t(col.first_row) + col.row_count > f.flat_cells.size()) continue;
    scene::AcceptanceInputBar b;
    b.open = col.bar.open;
    b.close = col.bar.close;
    b.delta = col.bar.delta;
    b.start = col.bar.open_time;
    b.end = col.bar.end_time;
    b.first_cell = uint32_t(f.scratch_cells.size());
    b.cell_count = col.row_count;
    for (uint32_t i = 0; i < col.row_count; ++i) {
      const bars::FootprintRow& r = f.flat_cells[col.first_row + i];
      f.scratch_cells.push_back({r.price, r.cell.sell_volume, r.cell.buy_volume});
    }
    f.scratch_bars.push_back(b);
  }
  scene::acceptance_compute(f.scratch_bars, f.scratch_cells, int64_t(std::max(row_ticks, 1u)), st.detail, st.compare,
                            f.rows);
  ++f.revision;
}

}  // namespace

void accept_feed_reset(AcceptFeed& f, uint32_t p) {
  // At 50 percent this is 134,217,728 bytes; the budget is at least 1.
  f.cache.budget = std::max<uint64_t>(uint64_t(p) * (uint64_t{1} << 28) / 100, 1);
  drop_all(f.cache);
  f.cache.counter = 0;
  f.generation = 0;
  f.settings_copy.reset();
  f.request.reset();
  f.last_request.reset();
  f.rows.clear();
  f.flat_bars.clear();
  f.flat_cells.clear();
  f.waiting = true;
  ++f.revision;
}

int64_t accept_cache_collect(const AcceptCache& c, int64_t from, int64_t to, AcceptFeed& f) {
  // Appends without clearing, so the caller empties the flat lists first. If `from` itself is not
  // cached, nothing is added and `from` is returned.
  int64_t i = from;
  for (auto it = c.bars.find(from); i < to && it != c.bars.end() && it->first == i; ++it, ++i) {
    bars::FootprintColumn col = it->second.column;
    col.first_row = uint32_t(f.flat_cells.size());
    col.row_count = uint32_t(it->second.cells.size());
    f.flat_cells.insert(f.flat_cells.end(), it->second.cells.begin(), it->second.cells.end());
    f.flat_bars.push_back(col);
  }
  return i;
}

// Walks keys and indices in step: with 5, 6 and 8 cached, the range [5, 9) gives 7. An empty range
// has no gap.
std::optional<int64_t> accept_cache_first_gap(const AcceptCache& c, int64_t from, int64_t to) {
  int64_t i = from;
  for (auto it = c.bars.lower_bound(from); i < to; ++it, ++i)
    if (it == c.bars.end() || it->first != i) return i;
  return std::nullopt;
}

std::optional<int64_t> accept_cache_first_key(const AcceptCache& c, int64_t from, int64_t to) {
  auto it = c.bars.lower_bound(from);
  if (it == c.bars.end() || it->first >= to) return std::nullopt;
  return it->first;
}

void accept_cache_evict(AcceptCache& c, int64_t a) {
  const int64_t keep_lo = sub_sat(a, kAcceptKeepAround), keep_hi = add_sat(a, kAcceptKeepAround);
  while (c.bytes > c.budget && !c.bars.empty()) {
    auto lo = c.bars.begin();
    auto hi = std::prev(c.bars.end());
    // 128 bits, because the distance between two 64-bit indices can overflow 64 bits.
    const __int128 dlo = __int128(a) - lo->first, dhi = __int128(hi->first) - a;
    auto cand = dhi > dlo ? hi : lo;  // the lowest when both are equally far
    // The candidate is the farthest bar, so if it lies in the kept range all others do too, and
    // the cache stays over budget.
    if (cand->first >= keep_lo && cand->first <= keep_hi) return;
    c.bytes -= bar_bytes(cand->second.cells.size());
    c.bars.erase(cand);
    ++c.counter;
  }
}

void accept_feed_update(AcceptFeed& f, const engine::FootprintSnapshot& s, int64_t first_visible, int64_t last_visible,
                        uint32_t row_ticks, const scene::AcceptanceSettings& st) {
  const int64_t snap_start = unbiased(s.ids.series_first_id);
  const int64_t snap_end = unbiased(s.ids.series_end_id);
  // A bar range that ends before it starts cannot come from a sound engine; the
  // chart keeps what it has rather than clamp into nonsense.
  if (snap_start > snap_end) {
    ++f.dropped_snapshots;
    return;
  }
  // In a new series the same index can mean another bar, so the old bars must go before the merge.
  if (s.series_epoch != f.generation) {
    f.generation = s.series_epoch;
    drop_all(f.cache);
    ++f.cache.counter;
    f.settings_copy.reset();
    f.request.reset();
    f.last_request.reset();
  }
  f.waiting = false;

  const AcceptIdentity id = identity_of(s);
  const bool header_set = s.ids.series_end_id != 0 || s.ids.series_first_id != 0;
  if (!(header_set && f.settings_copy && id == f.identity_copy)) merge(f.cache, s);

  const int64_t first = sub_sat(first_visible, kAcceptIndexBias), last = sub_sat(last_visible, kAcceptIndexBias);
  const int64_t span = std::max<int64_t>(24, add_sat(sub_sat(last, first), 1));
  const int64_t lo = std::max(snap_start, sub_sat(first, span));
  // With bars 100 to 149 visible the span is 50, so the window is [50, 200), widened to [48, 208)
  // where the snapshot reaches that far. Whole blocks keep the window unchanged over small
  // scrolls.
  const int64_t hi = std::min(snap_end, add_sat(add_sat(last, span), 1));
  // A window that is too long loses its oldest bars.
  int64_t start = sub_sat(hi, lo) > kAcceptMaxWindow ? hi - kAcceptMaxWindow : lo;
  start = std::max(floor_to(start, kAcceptBlock), snap_start);
  const int64_t end = std::min(ceil_to(hi, kAcceptBlock), snap_end);

  if (f.settings_copy && id == f.identity_copy && f.cache.counter == f.counter_copy && start == f.start_copy &&
      end == f.end_copy && row_ticks == f.row_size_copy && *f.settings_copy == st)
    return;

  f.flat_bars.clear();
  f.flat_cells.clear();
  int64_t begin = start;
  // When the window's start is missing, the run begins at the first cached bar instead of coming
  // out empty.
  if (!f.cache.bars.contains(start)) begin = accept_cache_first_key(f.cache, start, end).value_or(start);
  const int64_t not_taken = accept_cache_collect(f.cache, begin, end, f);
  const bool took = !f.flat_bars.empty();
  f.header = s.ids;

  if (const std::optional<int64_t> g = accept_cache_first_gap(f.cache, start, end)) {
    const int64_t req_end = std::max(end, add_sat(std::min(*g, not_taken), 1));
    f.request = AcceptRequest{id, add_sat(*g, kAcceptIndexBias), add_sat(req_end, kAcceptIndexBias), f.generation};
  } else {
    f.request.reset();
  }

  // Nothing in the window is cached, so the snapshot's own columns and cells are compared.
  if (!took) {
    f.flat_bars.assign(s.columns.begin(), s.columns.end());
    f.flat_cells.assign(s.cells.begin(), s.cells.end());
  }
  compare(f, row_ticks, st);

  // Taken before eviction: if bars are dropped below, the live counter differs from this copy and
  // the next frame computes again.
  const uint64_t counter_before = f.cache.counter;
  // std::clamp needs its bounds in order, which the range check at the top guarantees.
  accept_cache_evict(f.cache, std::clamp(last, snap_start, snap_end));
  f.identity_copy = id;
  f.counter_copy = counter_before;
  f.start_copy = start;
  f.end_copy = end;
  f.row_size_copy = row_ticks;
  f.settings_copy = st;
}

}  // namespace qx::sdk
