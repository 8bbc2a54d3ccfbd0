#pragma once
// Per-price lookups of scripts (`footprint.volume_at(p)`, `book.bid_size_at(p)`,
// `recent.delta_at(p)`, ...): the frame's table of distinct queries and the
// evaluation of one query at one price.

#include <cstdint>
#include <vector>

#include "bars/cells.hpp"
#include "bars/series.hpp"
#include "features/frame.hpp"

namespace qx::features {

// One call site of a script (8 bytes in the manifest's price_queries).
struct PriceQuerySpec {
  uint8_t kind = 0;
  uint8_t statistic = 0;  // or side (bit 0)
  uint16_t p16 = 0;
  uint32_t p32 = 0;  // window ms for kinds 2, 5, 6
};

// Codes of a registered query.
enum PriceQueryCode : uint8_t {
  kQueryWindow = 0,
  kQueryWindowTooLong = 2,
  kQueryFootprint = 3,
  kQuerySession = 4,
  kQueryBookSize = 6,
  kQueryBookOrders = 7,
  kQueryPullStack = 8,
  kQueryIceberg = 9,
  kQueryImbalance = 10,
  kQueryNoSeries = 11,
};

// One distinct query of a frame.
struct PriceQuery {
  PriceQuerySpec spec;
  uint64_t code = kQueryNoSeries;
  uint64_t window = 0;  // window index or series index
  uint32_t window_ms = 0;
  uint8_t side = 0;
  uint8_t stacked = 0;
  uint8_t hidden = 0;
  uint8_t statistic = 0;
};

struct PriceQueries {
  std::vector<PriceQuery> queries;
};

// Registers a call site of a script whose series index is `series`; returns the query index.
uint32_t price_query_register(FeatureFrame& f, PriceQueries& q, const PriceQuerySpec& spec, uint16_t series);
// One lookup at script price x for the script's bar (−1 = the latest); na as NaN.
double price_query_value(FeatureFrame& f, const PriceQueries& q, uint32_t query, double x, int64_t bar,
                         double tick_size);

// A level of the frame's book: ok false when the book is not live, not ready or not built.
struct BookLevelAt {
  bool ok;
  int64_t size;
  uint32_t orders;
};
BookLevelAt feature_book_level_at(const FeatureBook& fb, uint8_t side, int64_t price);
// (pulled, stacked) at one price of a tracker over its window ending now.
std::pair<int64_t, int64_t> pullstack_recent_at(const book::PullStack& ps, uint8_t side, int64_t price, int64_t now);
// The cells of row r of height h merged from a cell store (dense run plus sorted overflow).
bars::FootprintCell profile_row_sum(const bars::BarCells& store, int64_t r, int64_t h);

}  // namespace qx::features
