#pragma once
// Footprint columns of a bar series: price rows with imbalance marks, stacked
// runs, point of control and value area; and the naked point-of-control list.
#include <cstdint>
#include <optional>
#include <vector>

#include "bars/cells.hpp"
#include "bars/series.hpp"

namespace qx::bars {

// What the caller's view asks of a footprint.
struct FootprintSettings {
  int64_t min_volume = 1;        // smallest side volume that can form an imbalance (below 1 acts as 1)
  uint32_t imbalance_pct = 300;  // ratio in percent
  uint8_t stack_rows = 3;        // imbalanced rows in a row that make a run (0 acts as 1)
  uint8_t value_area_pct = 70;   // share of the volume in the value area (above 100 acts as 100)
  uint8_t pad_[2] = {};
};
static_assert(sizeof(FootprintSettings) == 16);

// Row flag bits.
inline constexpr uint8_t kRowBuyImbalance = 1;
inline constexpr uint8_t kRowSellImbalance = 2;
inline constexpr uint8_t kRowStacked = 4;
inline constexpr uint8_t kRowPoc = 8;
// Bar flag bits.
inline constexpr uint8_t kBarUnfinishedHigh = 1;
inline constexpr uint8_t kBarUnfinishedLow = 2;
inline constexpr uint8_t kBarDivergence = 4;

// One drawable row of a column.
struct FootprintRow {
  FootprintCell cell;
  int64_t price = 0;
  uint8_t flags = 0;
  uint8_t pad_[7] = {};
};
static_assert(sizeof(FootprintRow) == 64);

// A run of stacked imbalances.
struct StackedRun {
  int64_t bar_id = 0;
  int64_t low_price = 0;
  int64_t high_price = 0;
  uint8_t side = 0;  // 1 buy imbalances, 0 sell imbalances
  uint8_t pad_[7] = {};
};
static_assert(sizeof(StackedRun) == 32);

// One bar as a footprint column.
struct FootprintColumn {
  uint64_t has_value_area = 0;
  int64_t value_area_low = 0;
  int64_t value_area_high = 0;
  Bar bar;
  int64_t poc_price = 0;
  uint32_t first_row = 0;
  uint32_t row_count = 0;
  uint8_t bar_flags = 0;
  uint8_t pad_[7] = {};
};
static_assert(sizeof(FootprintColumn) == 152);
static_assert(offsetof(FootprintColumn, poc_price) == 128);

// Caller-owned scratch reused across builds. Pooled, so that a bar wider than
// any before grows it from the thread's buffer pool instead of the heap.
struct FootprintScratch {
  PooledArray<int64_t> keys;
  PooledArray<FootprintCell> cells;
  PooledArray<uint8_t> flags;
};

// Caller-owned outputs, appended to; pooled like the scratch.
struct FootprintOutput {
  PooledArray<FootprintColumn> columns;
  PooledArray<FootprintRow> rows;
  PooledArray<StackedRun> runs;
};

// The cells of bar `index` (empty past the last bar).
BarCells footprint_bar_cells(const BarSeries& s, uint64_t index);

// Rows of a bar without overflow cells; returns the first row's price.
int64_t footprint_rows_dense(const BarCells& cells, uint32_t row_size, std::vector<FootprintCell>& out);
int64_t footprint_rows_dense(const BarCells& cells, uint32_t row_size, PooledArray<FootprintCell>& out);
// Rows of a bar with overflow cells, each with its row key.
void footprint_rows_keyed(const BarCells& cells, uint32_t row_size, std::vector<int64_t>& keys,
                          std::vector<FootprintCell>& out);
void footprint_rows_keyed(const BarCells& cells, uint32_t row_size, PooledArray<int64_t>& keys,
                          PooledArray<FootprintCell>& out);

// Marks imbalances, stacked runs and the POC; appends one flag per row and the runs; returns bar flags.
uint8_t footprint_mark_rows(const std::vector<FootprintCell>& rows, const std::vector<int64_t>* keys,
                            int64_t first_row_price, uint32_t row_size, const Bar& bar,
                            const FootprintSettings& settings, std::vector<uint8_t>& flags,
                            std::vector<StackedRun>& runs);
// The same over `n` rows in place (a bar's dense cells are its rows when a row is one price);
// `keys` null means the rows are consecutive.
uint8_t footprint_mark_rows(const FootprintCell* rows, size_t n, const int64_t* keys, int64_t first_row_price,
                            uint32_t row_size, const Bar& bar, const FootprintSettings& settings,
                            PooledArray<uint8_t>& flags, PooledArray<StackedRun>& runs);

// Appends the column of bar `index`, its rows and its runs.
void footprint_column_for_bar(const BarSeries& s, uint64_t index, const FootprintSettings& settings, uint32_t row_size,
                              FootprintScratch& scratch, FootprintOutput& out);

// Point of control over rows: position of the row, or none when no row has volume.
// `keys` null means the rows are consecutive.
std::optional<size_t> rows_poc(const FootprintCell* rows, size_t n, const int64_t* keys);

// Value area over rows as (low key, high key), grown from the POC by pairs;
// keys are row positions when `keys` is null.
std::optional<std::pair<int64_t, int64_t>> rows_value_area(const FootprintCell* rows, size_t n, const int64_t* keys,
                                                           uint8_t percent);

// POCs of closed bars that no later bar has traded through.
struct NakedPoc {
  int64_t price = 0;
  uint64_t bar = 0;
};
struct NakedPocList {
  PooledArray<NakedPoc> pocs;  // by price, then bar index
  FootprintScratch scratch;
  uint64_t next_bar = 0;
  uint64_t generation = 0;
  uint32_t row_size = 1;
};

// Settles the naked POC list against the series.
void footprint_update_from_series(NakedPocList& list, const BarSeries& s);

// The list as (bar index, POC price) view entries.
struct NakedPocView {
  uint64_t bar = 0;
  int64_t price = 0;
};
void naked_poc_list_to_view(const NakedPocList& list, std::vector<NakedPocView>& view);

}  // namespace qx::bars
