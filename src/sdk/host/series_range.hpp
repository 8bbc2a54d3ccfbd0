#pragma once
// The older data a chart panel asks the engine for between frames: a stretch
// of bars or footprint bars of one of its views by key, and resting-order heat
// from before its heat stream began. The panel makes the requests; the hist
// lane reads them (see `sdk/host/reads.hpp`).
#include <cstdint>
#include <expected>
#include <functional>
#include <utility>
#include <vector>

#include "bars/footprint.hpp"
#include "bars/series.hpp"
#include "book/heat.hpp"
#include "core/api.hpp"
#include "core/instrument.hpp"

namespace qx::sdk {

inline constexpr uint32_t kRangeBars = 1;       // bars the candle window lacks
inline constexpr uint32_t kRangeFootprint = 2;  // footprint bars for the acceptance pane or the footprint mode

// A stretch of one view's series: keys [first_id, end_id), biased by 2^40.
struct RangeRequest {
  uint32_t tag = kRangeBars;
  uint64_t series_key = 0;  // the engine view the series belongs to
  int64_t first_id = 0, end_id = 0;
  uint32_t generation = 0;  // the series generation the view published
  friend bool operator==(const RangeRequest&, const RangeRequest&) = default;
};
// The bars a range request brought: candles (index = key), or footprint bars
// (each bar's rows at [first_row, first_row + row_count) of `footprint_rows`).
struct RangeAnswer {
  std::vector<bars::Bar> bars;
  std::vector<bars::FootprintColumn> footprint;
  std::vector<bars::FootprintRow> footprint_rows;
};

// Resting-order heat of one instrument over [from_ns, to_ns), sampled with
// the heat stream's own column length, row step and row count.
struct HeatHistoryRequest {
  core::InstrumentId instrument = 0;
  int64_t from_ns = 0, to_ns = 0;
  book::HeatConfig params;
};

// One page of a series read: bars with their keys, or footprint columns
// (bar.index the key) with their rows.
struct SeriesPage {
  std::vector<std::pair<int64_t, bars::Bar>> bars;
  std::vector<bars::FootprintColumn> columns;
  std::vector<bars::FootprintRow> cells;
};
// One engine read of keys [first, end) into a page.
using SeriesPageRead = std::function<std::expected<void, core::ApiError>(int64_t first, int64_t end, SeriesPage& out)>;
// Reads the whole stretch page by page (one engine read is bounded), each page
// from the key after the last one answered; stops when a page brings nothing
// or a key out of order. The first failing page fails the whole read.
std::expected<void, core::ApiError> range_read_pages(const RangeRequest& r, const SeriesPageRead& read,
                                                     RangeAnswer& out);

}  // namespace qx::sdk
