#pragma once
// The chart pipeline's bar copy: each of a view's three slots is patched with
// only the bars changed since the publish that slot holds, found through a
// small ring of publish records; anything it cannot prove unchanged is copied
// whole. With ids, bars carry 2^40 + their absolute number and at most the
// newest 2,520 are published.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/agg/series.hpp"
#include "engine/views/need.hpp"
#include "engine/views/snapshot.hpp"

namespace qx::engine {

struct ChartPublishRecord {
  uint64_t sequence = 0;
  uint64_t lowest_changed = kNoChange;  // absolute bar number; kNoChange: none
  uint64_t first = 0, last = 0;         // absolute window, last exclusive
  uint64_t base = 0;                    // the series' first bar number then
  uint64_t epoch = 0;
};

// A chart view's state beside its bar series.
struct ChartAttachment {
  size_t series = 0;   // index of the bar series in the instrument's list
  size_t watcher = 0;  // the view's change mark in that series
  uint64_t lowest_changed = kNoChange;
  std::vector<ChartPublishRecord> records;  // ring, oldest first
  size_t record_capacity = 8;
  uint64_t whole_copies = 0, patched_copies = 0;
};

// Binds a chart view to a series slot.
ChartAttachment chart_attach(SeriesSlot& slot, size_t series_index);

// What the chart reads besides its series.
struct ChartInputs {
  uint8_t has_last_trade = 0;
  int64_t last_trade_price = 0;
  uint32_t instrument_id = 0;
};

// Fills the bar part of a chart snapshot for publish number `sequence`; the
// slot's header sequence names the publish the slot held before.
void chart_build(ChartAttachment& a, SeriesSlot& slot, const ChartNeed& need, const ChartInputs& in, uint64_t sequence,
                 ChartSnapshot& out);

// The footprint window cut to the byte budget: walking back from the newest
// bar, each bar costs 64 bytes per cell and per imbalance mark plus 152; bars
// are taken while the total stays below 262,145 (the newest always). Returns
// the first bar index taken.
uint64_t footprint_budget_start(const uint64_t* cells, const uint64_t* marks, uint64_t first, uint64_t end);

}  // namespace qx::engine
