#include "features/sequences.hpp"

#include <algorithm>

#include "bars/sat.hpp"

namespace qx::features {

namespace {

// The footprint column of a bar, rebuilt only when the bar changed since the last read.
bool column_for(FeatureFrame& f, SequenceCache& c, uint16_t si, int64_t bar) {
  if (si >= f.series.size()) return false;
  const FrameSeries& s = f.series[si];
  const uint64_t n = s.series.bars.size();
  if (n == 0) return false;
  const uint64_t b = bar < 0 ? n - 1 : static_cast<uint64_t>(bar);
  if (b >= n) return false;
  const bars::Bar& bb = s.series.bars[b];
  if (c.valid && c.series == si && c.bar == b && c.trades == bb.trades && c.volume == bb.volume &&
      c.generation == s.series.generation)
    return true;
  c.column.columns.clear();
  c.column.rows.clear();
  c.column.runs.clear();
  bars::footprint_column_for_bar(s.series, b, s.footprint, s.ticks_per_row, c.scratch, c.column);
  c.valid = true;
  c.series = si;
  c.bar = b;
  c.trades = bb.trades;
  c.volume = bb.volume;
  c.generation = s.series.generation;
  return true;
}

}  // namespace

SequenceRead sequence_read(FeatureFrame& f, SequenceCache& c, const SequenceSite& site, int64_t bar, uint64_t start,
                           double* out, uint64_t capacity) {
  uint64_t total = 0;
  auto emit_range = [&](auto&& item) -> SequenceRead {
    const uint64_t written = start >= total ? 0 : std::min(capacity, total - start);
    for (uint64_t i = 0; i < written; ++i) {
      double* v = out + i * kSequenceItemValues;
      std::fill(v, v + kSequenceItemValues, 0.0);
      item(start + i, v);
    }
    return {written, start + written < total};
  };
  const double qs = f.qty_scale;
  if (site.kind == 0 || site.kind == 1) {
    if (!column_for(f, c, site.value, bar)) return {0, false};
    const FrameSeries& s = f.series[site.value];
    if (site.kind == 0) {
      const auto& rows = c.column.rows;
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
    // Runs of the requested side, in the column's order.
    std::vector<const bars::StackedRun*> runs;
    for (const bars::StackedRun& r : c.column.runs)
      if (site.side == 2 || r.side == site.side) runs.push_back(&r);
    total = runs.size();
    // A row height of 0 counts as 1 like everywhere else.
    const int64_t h = s.ticks_per_row == 0 ? 1 : s.ticks_per_row;
    return emit_range([&](uint64_t i, double* v) {
      const bars::StackedRun& r = *runs[i];
      v[0] = frame_price_value(f, r.low_price);
      v[1] = frame_price_value(f, r.high_price);
      v[2] = r.side == 1 ? 1.0 : 0.0;
      v[3] = static_cast<double>((static_cast<__int128>(r.high_price) - r.low_price) / h + 1);
    });
  }
  if (site.kind == 2) {
    naked_pocs_query(f.naked, site.value, c.naked);
    total = c.naked.size();
    return emit_range([&](uint64_t i, double* v) {
      const NakedPocSession& s = c.naked[i];
      v[0] = frame_price_value(f, s.poc);
      v[1] = static_cast<double>(s.start / 1000000);
      v[2] = static_cast<double>(s.day);
      v[3] = static_cast<double>(s.poc_volume) / qs;
    });
  }
  return {0, false};
}

}  // namespace qx::features
