#pragma once
// Trade lists and instrument summaries: the tape (time and sales over one or
// several instruments, filtered and merged newest first), prints (trades
// grouped into marks by aggressor order or time bucket), the watchlist and
// the heat cursors.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "book/heat.hpp"
#include "engine/agg/speed.hpp"
#include "engine/agg/tape_rows.hpp"
#include "engine/views/need.hpp"
#include "engine/views/snapshot.hpp"
#include "flow/state.hpp"
#include "oms/book_view.hpp"

namespace qx::engine {

// One instrument as the tape and prints read it.
struct TradeSource {
  uint32_t instrument_id = 0;
  uint64_t reset_epoch = 0;
  const flow::InstrumentFlow* flow = nullptr;  // tape, previous tape, aggressor orders
};

struct TapeState {
  SpeedMeter speed = speed_meter_new(1'000, 5'000, 30'000);
  uint64_t reset_sequence = 0;
  std::vector<uint64_t> epochs;      // reset epoch seen per instrument
  std::vector<TapeCursor> speed_at;  // tape rows counted in the meter per instrument
  std::vector<TapeListRow> spare;    // exchanged with the slot's list at every publish
  std::vector<TapeListRow> runs;     // new rows of every instrument, run after run
  std::vector<size_t> run_ends;
  std::vector<size_t> heads;
};

// Reserves what a tape over `instruments` instruments fills, so that its
// publishes, the first ones too, take nothing from the allocator.
void tape_state_reserve(TapeState& st, const TapeNeed& need, size_t instruments);

// Fills a tape snapshot for publish number `sequence` (the slot's own rows and
// cursors say how far it reaches).
void tape_build(TapeState& st, const TapeNeed& need, std::span<const TradeSource> sources, int64_t market_time,
                uint64_t sequence, TapeSnapshot& out);

struct PrintsState {
  std::vector<PrintRecord> marks;
  uint64_t base = 0;
  uint8_t open_kind = 0;  // 0 none, 1 aggressor order, 2 time bucket
  int64_t open_key = 0;
  int64_t prices[32] = {};
  uint32_t price_count = 0;
  __int128 price_size = 0;
  uint32_t row = 0;  // tape rows taken
  bool keyed = false;
  uint64_t reset_epoch = 0;
  uint64_t session = 0;
  uint32_t resets = 0;
};
inline constexpr size_t kPrintsTrimAt = 250'001;
inline constexpr size_t kPrintsKeep = 200'000;

void prints_build(PrintsState& st, const PrintsNeed& need, const TradeSource& src, PrintsSnapshot& out);

// One instrument as the watchlist reads it.
struct WatchSource {
  uint32_t requested_id = 0;
  uint32_t instrument_id = 0;
  const oms::BookView* book = nullptr;
  uint8_t has_last_trade = 0;
  int64_t last_trade_price = 0;
  const flow::LevelFlow* stats = nullptr;
  uint8_t stale = 0;
  uint8_t book_valid = 0;
  uint8_t feed_state = 0;
};
void watchlist_build(std::span<const WatchSource> sources, WatchlistSnapshot& out);

// Copies the sampler's cursors; without a sampler the snapshot keeps its values.
void heat_build(const book::HeatSampler* sampler, const std::shared_ptr<spsc::BroadcastRing<book::HeatRecord>>& ring,
                HeatSnapshot& out);
// A reader of the heat snapshot's column ring, starting at the oldest column
// the ring still holds (an invalid reader when the snapshot has no ring).
spsc::BroadcastReader<book::HeatRecord> heat_column_reader(const HeatSnapshot& s);

}  // namespace qx::engine
