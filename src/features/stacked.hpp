#pragma once
// Footprint facts of the forming bar kept up to date trade by trade: imbalance
// bitmaps per side with their counts and stacked-run counts, and the rows that
// hold the largest volume, so a script read does not rescan the bar's rows.

#include <cstdint>
#include <optional>
#include <vector>

#include "bars/footprint.hpp"
#include "bars/pooled.hpp"
#include "bars/series.hpp"

namespace qx::features {

struct StackedTracker {
  // Pooled: the forming bar's range widens on the trade path.
  bars::PooledArray<uint64_t> buy, sell;  // bit i = row base + i
  bars::PooledArray<int64_t> poc_rows;    // rows holding the largest volume, ascending
  uint64_t bar = 0;
  int64_t base = 0;
  int32_t imbalances[2] = {0, 0};  // sell, buy
  uint64_t runs[2] = {0, 0};       // sell, buy
  int64_t largest = 0;
  uint64_t stack_rows = 1;
  uint8_t valid = 0;
};

// The footprint summary of a bar.
struct FootprintSummary {
  bool has_poc = false;
  int64_t poc_price = 0;
  int64_t poc_volume = 0;
  int64_t imbalances_buy = 0, imbalances_sell = 0;
  uint64_t runs_buy = 0, runs_sell = 0;
  uint8_t flags = 0;  // bit 0 unfinished high, 1 unfinished low, 2 divergence
};

// Makes both bitmaps cover rows [low, high].
void stacked_bitmaps_cover(StackedTracker& t, int64_t low, int64_t high);
// Sets or clears one row's imbalance bit of a side (1 buy, 0 sell), keeping the counts.
void stacked_set_row(StackedTracker& t, uint8_t side, int64_t row, bool on);
// Rebuilds the tracker for bar `bar` from its cells; false (tracker dropped) when they are not all dense.
bool stacked_rebuild(StackedTracker& t, const bars::BarSeries& s, uint64_t bar, const bars::FootprintSettings& fs,
                     uint32_t ticks_per_row);
// Upkeep after a trade at `price` in the tracked bar.
void stacked_on_trade(StackedTracker& t, const bars::BarSeries& s, const bars::FootprintSettings& fs,
                      uint32_t ticks_per_row, int64_t price);
// The summary of the tracked bar.
FootprintSummary stacked_nearest_run(const StackedTracker& t, const bars::BarSeries& s, uint32_t ticks_per_row);
// The summary of any bar from its footprint column.
FootprintSummary footprint_summary_of_column(const bars::BarSeries& s, uint64_t bar, const bars::FootprintSettings& fs,
                                             uint32_t ticks_per_row);
// The summary of one built column (the output holds that column only).
FootprintSummary footprint_summary_from_column(const bars::FootprintOutput& col);
// The summary of a bar without overflow cells at one price per row, marked
// straight over its dense cells (no rows copied); the same values as its column.
// Uses the flags of `scratch` and the runs of `col` as working space.
FootprintSummary footprint_summary_of_dense(const bars::BarSeries& s, uint64_t bar, const bars::FootprintSettings& fs,
                                            bars::FootprintScratch& scratch, bars::FootprintOutput& col);

}  // namespace qx::features
