// Row merges of the view builder.
#include "engine/agg/rows.hpp"

#include <algorithm>

#include "bars/sat.hpp"

namespace qx::engine {

// Merges per-price state into the rows a view shows, and keeps a short history of touched price
// ranges. The range-wide merges turn a price range into 256-price page keys and hand the pages
// found to the page merges, which clip again because the end pages can stick out of the range.
// Traded cells find their row through the ladder map, pulled and stacked sums by plain offset from
// a base price. The period ranges stand apart: notes widen a ring of eight slots per side, and a
// later query joins the recent ones.
LadderMap ladder_map(int64_t top, uint32_t ticks) {
  LadderMap m;
  m.top = top;
  m.ticks = ticks == 0 ? 1 : ticks;
  // Rounding up keeps exact multiples in their own row: for 3 ticks the scale is 1431655766, and 3
  // times that shifted right by 32 gives row 1, where 1431655765 would give row 0.
  m.scale = ((uint64_t{1} << 32) + m.ticks - 1) / m.ticks;
  return m;
}

void view_merge_price_cells(const PriceCellMerge& ctx, int64_t page_key, const flow::LevelCell* page) {
  const int64_t first = page_key * 256;
  const int64_t lo = std::max(ctx.low, first);
  const int64_t hi = std::min(ctx.high, first + 255);
  const core::PagedPage<int64_t>* peaks = ctx.group_peak ? core::paged_page(*ctx.group_peak, page_key) : nullptr;
  for (int64_t p = lo; p <= hi; ++p) {
    const auto& c = reinterpret_cast<const bars::FootprintCell&>(page[p - first]);
    if (c.sell_volume == 0 && c.buy_volume == 0 && c.trades == 0) continue;
    DomRow& row = ctx.rows[ladder_row(ctx.map, p)];
    // With one tick a row no two prices share a row, so the cell is copied outright; wider rows
    // have to accumulate.
    if (ctx.map.ticks == 1)
      row.traded = c;
    else
      bars::cell_merge(row.traded, c);
    if (peaks != nullptr) row.largest_group = std::max(row.largest_group, peaks->elements[p - first]);
  }
}

void view_merge_session_cells(const PriceCellMerge& ctx, const core::PagedArray<flow::LevelCell>& cells) {
  if (ctx.high < ctx.low) return;
  core::paged_for_each_page(cells, ctx.low >> 8, ctx.high >> 8,
                            [&](int64_t pk, const core::PagedPage<flow::LevelCell>& page) {
                              view_merge_price_cells(ctx, pk, page.elements);
                            });
}

void view_merge_pullstack(const PullStackMerge& ctx, int64_t page_key, const uint32_t* entries) {
  const int64_t first = page_key * 256;
  const int64_t lo = std::max(ctx.low, first);
  const int64_t hi = std::min(ctx.high, first + 255);
  for (int64_t p = lo; p <= hi; ++p) {
    const uint32_t e = entries[p - first];
    if (e == 0) continue;
    const auto [pulled, stacked] = book::pullstack_level_sums(*ctx.tracker, e - 1, ctx.period);
    if (pulled == 0 && stacked == 0) continue;
    PullStackRow& row = ctx.rows[static_cast<size_t>(p - ctx.base)];
    row.cols[ctx.column] = pulled;
    row.cols[ctx.column + 1] = stacked;
  }
}

void view_merge_pullstack_sides(PullStackMerge ctx) {
  if (ctx.tracker == nullptr || ctx.high < ctx.low) return;
  for (uint8_t side = 0; side < 2; ++side) {
    ctx.column = static_cast<uint8_t>(side * 2);
    core::paged_for_each_page(
        ctx.tracker->levels[side], ctx.low >> 8, ctx.high >> 8,
        [&](int64_t pk, const core::PagedPage<uint32_t>& page) { view_merge_pullstack(ctx, pk, page.elements); });
  }
}

void period_ranges_note(PeriodRanges& r, uint8_t side, int64_t period, int64_t price) {
  if (side > 1) return;
  // The low three bits pick the slot, for negative periods too, so periods 5 and 13 share slot 5
  // and a note for the other one restarts the range.
  PeriodRanges::Slot& s = r.sides[side][static_cast<uint64_t>(period) & 7];
  if (s.period != period) {
    s.period = period;
    s.low = price;
    s.high = price;
    return;
  }
  s.low = std::min(s.low, price);
  s.high = std::max(s.high, price);
}

void period_ranges_clear(PeriodRanges& r) {
  r = PeriodRanges{};
}

std::optional<std::pair<int64_t, int64_t>> range_last_periods(const PeriodRanges& r, uint8_t side, int64_t time_ns,
                                                              int64_t period_ns) {
  if (side > 1 || period_ns <= 0) return std::nullopt;
  const int64_t d = bars::floor_div(time_ns, period_ns);
  std::optional<std::pair<int64_t, int64_t>> out;
  for (const PeriodRanges::Slot& s : r.sides[side]) {
    if (s.period == INT64_MIN) continue;
    const int64_t age = bars::sat_sub(d, s.period);
    // Slots are not emptied as time passes, so stale ones are dropped here: with d = 20 only
    // periods 13 to 20 count.
    if (age < 0 || age > 7) continue;
    if (!out)
      out = std::make_pair(s.low, s.high);
    else
      out = std::make_pair(std::min(out->first, s.low), std::max(out->second, s.high));
  }
  return out;
}

}  // namespace qx::engine
