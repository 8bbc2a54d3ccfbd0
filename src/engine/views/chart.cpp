// Chart bar copies.
#include "engine/views/chart.hpp"

#include <algorithm>

namespace qx::engine {

// The watcher is registered on this slot, and chart_build later takes its changes from the slot it
// is given, so both calls must use the same one.
ChartAttachment chart_attach(SeriesSlot& slot, size_t series_index) {
  ChartAttachment a;
  a.series = series_index;
  a.watcher = series_watch_add(slot);
  return a;
}

// Returns a half-open range of absolute bar numbers, where base numbers the oldest bar held. With
// base 100 and n 50, the explicit indices 10 to 19 give {110, 120}, and a count of 20 gives {130,
// 150}. Explicit ends are inclusive and may come in either order.
std::pair<uint64_t, uint64_t> bar_window(uint8_t explicit_bars, uint8_t ids, int64_t first_bar, int64_t last_bar,
                                         uint64_t count, uint64_t base, uint64_t n) {
  if (explicit_bars) {
    int64_t lo = std::min(first_bar, last_bar), hi = std::max(first_bar, last_bar);
    if (!ids) {  // indices into the current bars
      lo += static_cast<int64_t>(base);
      hi += static_cast<int64_t>(base);
    }
    const int64_t first = std::max<int64_t>(lo, static_cast<int64_t>(base));
    const int64_t last = std::min<int64_t>(hi, static_cast<int64_t>(base + n) - 1);
    // An empty window sits at base, so subtracting base from either end still gives a valid offset
    // of zero.
    if (n == 0 || last < first) return {base, base};
    return {static_cast<uint64_t>(first), static_cast<uint64_t>(last) + 1};
  }
  const uint64_t k = std::min<uint64_t>(count, n);
  return {base + n - k, base + n};
}

// The snapshot may still hold the bars of an earlier publish. If a record of that publish exists
// and the window is unchanged, only bars from the lowest changed one onwards are copied; otherwise
// the whole window is.
void chart_build(ChartAttachment& a, SeriesSlot& slot, const ChartNeed& need, const ChartInputs& in, uint64_t sequence,
                 ChartSnapshot& out) {
  // Read before the next line overwrites it: this is the key to the record of what the snapshot
  // holds.
  const uint64_t held = out.header.sequence;
  out.header.sequence = sequence;
  out.header.flags &= static_cast<uint16_t>(~(kHeaderLoading | kHeaderPartial));
  out.last_trade = in.has_last_trade ? OptionalPrice{1, in.last_trade_price} : OptionalPrice{};
  out.instrument_id = in.instrument_id;
  if (slot.state == kSeriesSlotFree) {
    out.bars.clear();
    out.extras.clear();
    out.ids = BarIds{};
    out.series_epoch = 0;
    out.price_low = out.price_high = 0;
    out.series_bars = 0;
    // With no records left, the next build on a live series cannot patch and copies the whole
    // window.
    a.records.clear();
    return;
  }
  const bars::BarSeries& s = slot.series;
  const uint64_t base = slot.first_bar_no, n = s.bars.size();
  auto [first, last] = bar_window(need.explicit_bars, need.ids, need.first_bar, need.last_bar, need.bar_count, base, n);
  // An oversized window loses its oldest bars and keeps its newest.
  if (need.ids && last - first > kChartMaxBars) first = last - kChartMaxBars;

  a.lowest_changed = std::min(a.lowest_changed, series_watch_take(slot, a.watcher));
  // The records must have consecutive sequences. After a skipped one, the chain no longer vouches
  // for every change in between, so it is dropped.
  if (!a.records.empty() && a.records.back().sequence + 1 != sequence) a.records.clear();
  // Bars changed since the publish the slot holds: the pending changes plus
  // those of every publish after it.
  uint64_t changed = a.lowest_changed;
  const ChartPublishRecord* found = nullptr;
  // Walks from the newest record back to the held one, whose own changes the snapshot already has.
  // With records 7, 8 and 9 at lowest bars 40, 45 and 44, a held 7 and a pending 48, the result is
  // 44.
  for (size_t i = a.records.size(); i-- > 0;) {
    if (held != 0 && a.records[i].sequence == held) {
      found = &a.records[i];
      break;
    }
    changed = std::min(changed, a.records[i].lowest_changed);
  }
  // A shift of either end of the window forces a whole copy, because each bar's position in the
  // snapshot counts from first.
  const bool patch = found != nullptr && found->first == first && found->last == last && found->base == base &&
                     found->epoch == s.generation && out.bars.size() == last - first;
  const bars::Bar* src = s.bars.data();
  uint64_t from = first;
  if (patch) {
    a.patched_copies += 1;
    // If the lowest change lies past the window, from does too and nothing is copied.
    from = std::max(changed, first);
    for (uint64_t i = from; i < last; ++i) out.bars[i - first] = src[i - base];
  } else {
    a.whole_copies += 1;
    out.bars.assign(src + (first - base), src + (last - base));
  }
  if (need.ids)
    for (uint64_t i = from; i < last; ++i) out.bars[i - first].index = kEntryIdBase + i;

  // The spans of the bars that completed one, for the styles drawn from them.
  out.extras.clear();
  if (bar_kind_has_extras(s.spec.kind))
    for (uint64_t i = first; i < last; ++i)
      if (const uint64_t k = i - base; k < s.bricks.size() && s.bricks[k].done)
        out.extras.push_back({out.bars[i - first].index, s.bricks[k].from, s.bricks[k].to});

  if (a.records.size() == a.record_capacity) a.records.erase(a.records.begin());
  a.records.push_back({sequence, a.lowest_changed, first, last, base, s.generation});
  // The changes now belong to the record just added; the next one must start from none.
  a.lowest_changed = kNoChange;

  const bool newest_open = n > 0 && s.bar_open;
  out.series_epoch = static_cast<uint32_t>(s.generation);
  out.series_bars = n;
  out.ids = bar_ids_of(need.ids, first, base, n, newest_open);
  // Price range: per block of 64 bars, recomputed from the first block the copy touched.
  constexpr size_t kBlock = 64;
  // Rounded up, so 130 bars take three blocks. On a patch, resize keeps the ranges of the blocks
  // before the first one touched.
  const size_t blocks = (out.bars.size() + kBlock - 1) / kBlock;
  out.block_range.resize(blocks);
  // A patch starting 70 bars into the window begins at block 1. A whole copy has from equal to
  // first and so recomputes every block.
  for (size_t b = (from - first) / kBlock; b < blocks; ++b) {
    auto& r = out.block_range[b];
    r = {INT64_MAX, INT64_MIN};
    for (size_t i = b * kBlock; i < std::min(out.bars.size(), (b + 1) * kBlock); ++i) {
      r.first = std::min(r.first, out.bars[i].low);
      r.second = std::max(r.second, out.bars[i].high);
    }
  }
  out.price_low = out.price_high = 0;
  for (size_t b = 0; b < blocks; ++b) {
    // The first block sets the range instead of being merged with it, or the initial zero would
    // count as a price. Zero remains only when there are no bars.
    out.price_low = b == 0 ? out.block_range[b].first : std::min(out.price_low, out.block_range[b].first);
    out.price_high = b == 0 ? out.block_range[b].second : std::max(out.price_high, out.block_range[b].second);
  }
  if (slot.backfill_pending || slot.busy) out.header.flags |= kHeaderLoading;
}

void footprint_state_init(FootprintState& st, const FootprintNeed& need) {
  st.settings.min_volume = need.imbalance_min_qty;
  st.settings.imbalance_pct = need.imbalance_pct;
  st.settings.stack_rows = need.stacked_min;
  st.settings.value_area_pct = 70;
  // Zero ticks per row becomes one, and the naked list must use the same row size as the columns.
  st.row_size = std::max<uint32_t>(need.ticks_per_row, 1);
  st.naked.row_size = st.row_size;
}

// Rebuilds the columns from the series on each call. Only the naked list carries results from one
// call to the next; the other buffers in the state are cleared for reuse.
void footprint_build(FootprintState& st, const SeriesSlot& slot, const FootprintNeed& need, uint32_t instrument_id,
                     FootprintSnapshot& out) {
  out.columns.clear();
  out.cells.clear();
  out.marks.clear();
  out.naked_pocs.clear();
  out.bar_ids.clear();
  out.instrument_id = instrument_id;
  out.header.flags &= static_cast<uint16_t>(~(kHeaderLoading | kHeaderPartial));
  if (slot.state == kSeriesSlotFree) return;
  const bars::BarSeries& s = slot.series;
  const uint64_t base = slot.first_bar_no, n = s.bars.size();
  auto [first, last] = bar_window(need.explicit_bars, need.ids, need.first_bar, need.last_bar, need.bar_count, base, n);
  if (need.ids && last > first) {
    // Walk back from the newest bar while the bytes stay within the budget.
    uint64_t total = 0, start = last;
    while (start > first) {
      // Cleared for each bar so that the run count below covers this bar alone.
      st.probe.columns.clear();
      st.probe.rows.clear();
      st.probe.runs.clear();
      bars::footprint_column_for_bar(s, start - 1 - base, st.settings, st.row_size, st.scratch, st.probe);
      // A bar costs its price cells, however many rows they group into.
      const bars::BarCells cells = bars::footprint_bar_cells(s, start - 1 - base);
      // A bar with 20 cells and 2 runs costs 1280 + 128 + 152 = 1560 bytes.
      const uint64_t cost = 64 * (cells.dense_count + cells.overflow_count) + 64 * st.probe.runs.size() + 152;
      // The newest bar is taken even when it alone exceeds the budget, so a window that has bars
      // never comes out empty.
      if (start != last && total + cost >= kFootprintBudgetBytes) break;
      total += cost;
      start -= 1;
    }
    first = start;
  }
  st.built.columns.clear();
  st.built.rows.clear();
  st.built.runs.clear();
  for (uint64_t i = first; i < last; ++i) {
    // Runs of all bars share one vector; those from this position on belong to the bar about to be
    // added.
    const size_t runs_before = st.built.runs.size();
    bars::footprint_column_for_bar(s, i - base, st.settings, st.row_size, st.scratch, st.built);
    bars::FootprintColumn& col = st.built.columns.back();
    const uint64_t id = need.ids ? kEntryIdBase + i : i - base;
    col.bar.index = id;
    for (size_t r = runs_before; r < st.built.runs.size(); ++r) st.built.runs[r].bar_id = static_cast<int64_t>(id);
    out.bar_ids.push_back({id, col.row_count});
  }
  out.columns.assign(st.built.columns.begin(), st.built.columns.end());
  out.cells.assign(st.built.rows.begin(), st.built.rows.end());
  out.marks.assign(st.built.runs.begin(), st.built.runs.end());
  // Trimming the oldest bars moves every bar index without a new generation: the
  // list starts again from the bars the series holds now.
  if (st.naked_first_bar != base) {
    st.naked.pocs.clear();
    // The stored position counts from the oldest bar held, so it loses its meaning once base
    // moves.
    st.naked.next_bar = 0;
    st.naked_first_bar = base;
  }
  bars::footprint_update_from_series(st.naked, s);
  bars::naked_poc_list_to_view(st.naked, out.naked_pocs);
  // The list numbers bars from the oldest held. With ids and base 100, bar 5 becomes kEntryIdBase
  // + 105.
  for (bars::NakedPocView& v : out.naked_pocs) v.bar = need.ids ? kEntryIdBase + base + v.bar : v.bar;
  out.series_epoch = static_cast<uint32_t>(s.generation);
  out.ids = bar_ids_of(need.ids, first, base, n, s.bar_open);
  if (slot.backfill_pending || slot.busy) out.header.flags |= kHeaderLoading;
}

// Applies the cost formula and stopping rule of footprint_build to counts already known, so a
// change to either must be made in both. The arrays are indexed by the same numbers as first and
// end, and the newest bar is again always kept.
uint64_t footprint_budget_start(const uint64_t* cells, const uint64_t* marks, uint64_t first, uint64_t end) {
  if (end <= first) return end;
  uint64_t total = 0, start = end;
  while (start > first) {
    const uint64_t cost = 64 * cells[start - 1] + 64 * marks[start - 1] + 152;
    if (start != end && total + cost >= kFootprintBudgetBytes) break;
    total += cost;
    start -= 1;
  }
  return start;
}

}  // namespace qx::engine
