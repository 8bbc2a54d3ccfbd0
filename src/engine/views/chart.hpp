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

// The bars a chart or footprint shows, as absolute numbers [first, last):
// an explicit range (absolute with ids, else indices of the current bars) or
// the newest `count` bars.
std::pair<uint64_t, uint64_t> bar_window(uint8_t explicit_bars, uint8_t ids, int64_t first_bar, int64_t last_bar,
                                         uint64_t count, uint64_t base, uint64_t n);

struct FootprintState {
  bars::FootprintScratch scratch;
  bars::FootprintOutput built;  // the window's columns, rows and runs
  bars::FootprintOutput probe;  // one bar at a time, for the byte budget
  bars::FootprintSettings settings;
  uint32_t row_size = 1;  // price ticks per row
  bars::NakedPocList naked;      // settled over the whole series, in rows of `row_size`
  uint64_t naked_first_bar = 0;  // the series' first bar number the list's indexes count from
};

// Takes the view's row size and imbalance rules from its request; the value
// area always holds 70 percent of a bar's volume.
void footprint_state_init(FootprintState& st, const FootprintNeed& need);

// Fills a footprint snapshot: one column per bar of the window (with ids, cut
// to the byte budget from the newest bar back), oldest first.
void footprint_build(FootprintState& st, const SeriesSlot& slot, const FootprintNeed& need, uint32_t instrument_id,
                     FootprintSnapshot& out);

// The footprint window cut to the byte budget: walking back from the newest
// bar, each bar costs 64 bytes per cell and per imbalance mark plus 152; bars
// are taken while the total stays below 262,145 (the newest always). Returns
// the first bar index taken.
uint64_t footprint_budget_start(const uint64_t* cells, const uint64_t* marks, uint64_t first, uint64_t end);

}  // namespace qx::engine
