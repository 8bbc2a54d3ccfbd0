/*
 * Hands script lists out in slices of fixed-width items, with a flag telling whether more follow.
 * Each kind of list first works out its total and then passes an item writer to one shared routine
 * that clips the slice and zeroes the slots. The list is looked up again on every read, so
 * consecutive slices fit together only while the underlying data stays the same.
 */
#include "features/sequences.hpp"

#include <algorithm>

#include "bars/sat.hpp"
#include "features/ctx.hpp"

namespace qx::features {

SequenceRead sequence_read(FeatureFrame& f, SequenceCache& c, const SequenceSite& site, int64_t bar, uint64_t start,
                           double* out, uint64_t capacity) {
  uint64_t total = 0;
  auto emit_range = [&](auto&& item) -> SequenceRead {
    // Uses total by reference, so each branch must set it before calling. With total 10, start 8
    // and capacity 4, two items are written and more is false. The start >= total test keeps the
    // unsigned subtraction from wrapping.
    const uint64_t written = start >= total ? 0 : std::min(capacity, total - start);
    for (uint64_t i = 0; i < written; ++i) {
      double* v = out + i * kSequenceItemValues;
      // Runs and naked POCs fill four of the eight slots; the rest read as 0.
      std::fill(v, v + kSequenceItemValues, 0.0);
      item(start + i, v);
    }
    return {written, start + written < total};
  };
  const double qs = f.qty_scale;
  if (site.kind == 0 || site.kind == 1) {
    if (site.value >= f.series.size()) return {0, false};
    FrameSeries& s = f.series[site.value];
    const uint64_t n = s.series.bars.size();
    if (n == 0) return {0, false};
    const uint64_t b = bar < 0 ? n - 1 : static_cast<uint64_t>(bar);
    if (b >= n) return {0, false};
    // Held for the whole read: items are written straight from the cached column.
    const FootprintColumnLoan loan = footprint_summary_cached(s, b);
    const bars::FootprintOutput& col = loan.output();
    if (site.kind == 0) {
      const auto& rows = col.rows;
      total = rows.size();
      return emit_range([&](uint64_t i, double* v) {
        const bars::FootprintRow& r = rows[i];
        v[0] = frame_price_value(f, r.price);
        v[1] = static_cast<double>(bars::sat_add(r.cell.buy_volume, r.cell.sell_volume)) / qs;
        v[2] = static_cast<double>(bars::sat_sub(r.cell.buy_volume, r.cell.sell_volume)) / qs;
        v[3] = static_cast<double>(r.cell.buy_volume) / qs;
        v[4] = static_cast<double>(r.cell.sell_volume) / qs;
        v[5] = r.cell.trades;
        v[6] = static_cast<double>(r.cell.largest) / qs;
        const bool buy = r.flags & bars::kRowBuyImbalance, sell = r.flags & bars::kRowSellImbalance;
        v[7] = buy == sell ? 0.0 : buy ? 1.0 : -1.0;
      });
    }
    // Runs of the requested side, in the column's order. Items are numbered
    // among the matching runs only, so the slice is found by counting them.
    auto matches = [&](const bars::StackedRun& r) { return site.side == 2 || r.side == site.side; };
    for (const bars::StackedRun& r : col.runs) total += matches(r) ? 1 : 0;
    // A row height of 0 counts as 1 like everywhere else.
    const int64_t h = s.ticks_per_row == 0 ? 1 : s.ticks_per_row;
    // next and number live across item calls. This works because items are requested in ascending
    // order, so one pass over the runs serves the slice. The scan has no end test: i < total
    // guarantees a match.
    const bars::StackedRun* next = col.runs.begin();
    uint64_t number = 0;  // item number of *next once it matches
    return emit_range([&](uint64_t i, double* v) {
      for (;; ++next) {
        if (!matches(*next)) continue;
        if (number++ == i) break;
      }
      const bars::StackedRun& r = *next++;
      v[0] = frame_price_value(f, r.low_price);
      v[1] = frame_price_value(f, r.high_price);
      v[2] = r.side == 1 ? 1.0 : 0.0;
      // Counts rows including both ends: low 100, high 112 and height 4 give 4.
      v[3] = static_cast<double>((static_cast<__int128>(r.high_price) - r.low_price) / h + 1);
    });
  }
  if (site.kind == 2) {
    // Refills the cache on every read, nearest POC first, so item numbers can shift when the last
    // price moves.
    naked_pocs_query(f.naked, site.value, c.naked);
    total = c.naked.size();
    return emit_range([&](uint64_t i, double* v) {
      const NakedPocSession& s = c.naked[i];
      v[0] = frame_price_value(f, s.poc);
      // Nanoseconds to milliseconds.
      v[1] = static_cast<double>(s.start / 1000000);
      v[2] = static_cast<double>(s.day);
      v[3] = static_cast<double>(s.poc_volume) / qs;
    });
  }
  return {0, false};
}

}  // namespace qx::features
