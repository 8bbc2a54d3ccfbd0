#pragma once
// The chart-side store of resting sizes over time: columns read from the
// engine's heat stream at four price resolutions, kept as the rows that
// changed with periodic keyframes, bounded by a memory budget, and replayed
// back into full rows for any span of columns.
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "book/heat.hpp"
#include "spsc/broadcast.hpp"

namespace qx::sdk {

using HeatRing = spsc::BroadcastRing<book::HeatRecord>;
struct HeatLayerCache;

// Absent best prices of a column.
inline constexpr int64_t kHeatAbsent = INT64_MIN;
// Records the drain takes in one frame at least (unless one column's group needs
// more); it takes everything the stream holds, up to the ring's size, so that a fast
// replay is taken in whole instead of lapping a reader held to a share per frame.
inline constexpr size_t kHeatPendingMax = 8192;
// A group announcing more change records than this is taken as broken: no
// sampler lists more rows than four thousand per side, many times over.
inline constexpr uint32_t kHeatGroupMax = 1u << 20;
// A reader opened on a stream that already holds records (a ring's worth, 16 MiB, on a
// long session) takes those older records at this many a frame (2 MiB) beside everything
// published since, so that opening a heat map never takes a whole ring in one frame.
inline constexpr uint64_t kHeatCatchUpShare = 65'536;
// Gaps between stored columns up to this many steps repeat the earlier column.
inline constexpr int64_t kHeatGapFill = 301;

// Size unit of an instrument: max(10^(qty_exp - 4), 1) lots.
double heat_size_unit(uint8_t qty_exp);
// 2048 * log2(1 + lots / unit) rounded and clamped to 0..65535; 0 below one lot.
uint16_t heat_size_encode(int64_t lots, double unit);
// (2^(q / 2048) - 1) * unit; 0 for 0.
double heat_size_decode(uint16_t q, double unit);

// One packed change: row offset, encoded largest size, encoded closing size, side.
inline uint64_t heat_change_pack(int16_t row, uint16_t max, uint16_t last, uint8_t side) {
  return uint64_t(uint16_t(row)) | uint64_t(max) << 16 | uint64_t(last) << 32 | uint64_t(side & 1) << 48;
}
inline int16_t heat_change_row(uint64_t c) {
  return static_cast<int16_t>(c & 0xFFFF);
}
inline uint16_t heat_change_max(uint64_t c) {
  return static_cast<uint16_t>(c >> 16);
}
inline uint16_t heat_change_last(uint64_t c) {
  return static_cast<uint16_t>(c >> 32);
}
inline uint8_t heat_change_side(uint64_t c) {
  return static_cast<uint8_t>((c >> 48) & 1);
}

// One time column of one level.
struct HeatColumn {
  std::vector<uint64_t> changes;
  int64_t index = 0;     // floor(start / column duration)
  int64_t start_ns = 0;  // start time
  int64_t base_row = 0;  // rows are relative to this
  int64_t bid_lo = kHeatAbsent, bid_hi = kHeatAbsent;
  int64_t ask_lo = kHeatAbsent, ask_hi = kHeatAbsent;
  uint8_t flags = 0;  // book::kHeat* bits
  // The reader lost the stream's columns before this one (it was lapped): nothing
  // bridges the span before it, which shows as a gap instead of the older book.
  bool after_loss = false;
  bool keyframe() const { return (flags & book::kHeatFull) != 0; }
  bool disrupted() const { return (flags & (book::kHeatCleared | book::kHeatGap | book::kHeatInitial)) != 0; }
};

// One price resolution: columns oldest first, strictly increasing indexes.
struct HeatLevel {
  std::deque<HeatColumn> columns;
  std::deque<int64_t> keyframes;  // absolute positions of keyframe columns
  int64_t front_pos = 0;          // absolute position of columns.front()
  uint64_t bytes = 0;             // 80 + 8 per change for every column
  bool resync = true;             // waiting for a keyframe before accepting columns
  bool lost = false;              // columns were lost and no keyframe has come since
};

// Rows rebuilt by a replay: per side the closing ("last") and largest ("max") codes.
struct HeatRowArrays {
  std::vector<uint16_t> last[2];
  std::vector<uint16_t> max[2];
  int32_t rows = 0;
  int32_t half = 0;
  int64_t base = 0;                    // base row of the column replayed last
  const HeatColumn* column = nullptr;  // the column replayed last (null on a filled gap's steps too: the previous one)
};
HeatRowArrays heat_row_arrays_new(int32_t rows);
// Applies one column: a keyframe empties the closing codes, the closing codes
// become the largest, then the column's changes are written (rows outside ignored).
void heat_rows_apply(HeatRowArrays& a, const HeatColumn& c);

// What a heat view says of its columns.
struct HeatViewGeometry {
  int64_t ticks_per_row = 0;  // 0: not known yet (the view is ignored)
  uint32_t rows = 1024;
  int64_t column_ns = 100'000'000;
  bool operator==(const HeatViewGeometry&) const = default;
};

struct HeatHistory {
  std::vector<book::HeatRecord> pending;
  HeatLevel levels[4];
  HeatRowArrays arrays;
  spsc::BroadcastReader<book::HeatRecord> reader;
  const HeatRing* ring = nullptr;  // the reader's stream, for its writer's position
  // Records the reader may still leave unread behind the writer while it takes in what
  // the stream held when it was attached; shrinks by kHeatCatchUpShare a frame, 0 once
  // that is taken in (or the reader was lapped: it then keeps up as any reader does).
  uint64_t backlog = 0;
  HeatViewGeometry geometry{0, 1024, 100'000'000};
  double unit = 1;  // size unit in lots
  uint64_t laps = 0;
  uint64_t level0_appended = 0;
  uint64_t generation = 0;      // raised by geometry changes and merges of older history
  uint64_t groups_dropped = 0;  // broken groups skipped (a count, never shown as data)
  uint32_t instrument_id = 0;
  bool merged_older = false;
  // Older heat from before the stream began is asked for once per history;
  // `filled` tells whether that answer was merged.
  // A new geometry asks again; an answer for an older generation is dropped.
  bool older_asked = false;
  bool older_filled = false;
  uint64_t older_generation = 0;          // the generation the question was asked in
  std::shared_ptr<HeatLayerCache> layer;  // texel ring and colour state of the layer build
};

struct HeatIngestInput {
  uint32_t instrument_id = 0;
  uint8_t qty_exp = 0;
  const HeatViewGeometry* view = nullptr;  // the heat view's geometry when part 0 is one
  uint32_t budget_pct = 50;                // 100 max, 50 balanced, 25 light
};

// Once per frame before anything reads the history: takes a stream handed in
// (`incoming`, emptied), follows the view's geometry, drains the ring, parses
// whole groups into columns and trims to the memory budget.
void heat_history_ingest(std::unique_ptr<HeatHistory>& h, std::shared_ptr<HeatRing>& incoming,
                         const HeatIngestInput& in);
// Whether the history has read every record its stream published (and parsed every
// whole group): what it holds is then all there is to draw.
bool heat_history_caught_up(const HeatHistory& h);
// Whether the history has taken in what its stream held when it was attached: its
// newest column is then the book of now, not one from before the chart opened.
bool heat_history_taken_in(const HeatHistory& h);
// Builds one column from a group's header, best-range record and n change
// records; sizes are encoded with `unit` (lots).
HeatColumn heat_column_from_records(const HeatViewGeometry& g, double unit, const book::HeatRecord& header,
                                    const book::HeatRecord& best, const book::HeatRecord* changes, uint32_t n);
// Memory budget in bytes for a detail percentage: pct * 2^28 / 100, at least 1.
uint64_t heat_budget_bytes(uint32_t pct);
// Bytes the four levels hold.
uint64_t heat_history_bytes(const HeatHistory& h);
// Inserts older columns (built by heat_column_from_records) in front of a level:
// those not older than its oldest column and those before the batch's first
// keyframe are dropped; positions and keyframes are recomputed.
void heat_level_prepend(HeatHistory& h, int level, std::vector<HeatColumn>&& older);

// Merges a batch of older heat-stream records (whole groups, as the stream
// frames them) in front of the levels; partial or broken groups are skipped.
void heat_history_backfill(HeatHistory& h, std::span<const book::HeatRecord> records);

// Per-step visitor of a replay; `step` is a column index.
using HeatVisitFn = void (*)(void* ctx, int64_t step, const HeatRowArrays& rows);
// Replays `level` over column indexes [a, b]: starts at the newest keyframe at
// or before the first column >= a (else the oldest column), applies every
// column and visits each step in [a, b]; gaps of at most 301 steps are visited
// with the earlier column's closing sizes, unless the reader lost the columns of
// the gap (the later column is `after_loss`): those steps are not visited.
void heat_replay(const HeatLevel& level, HeatRowArrays& arr, int64_t a, int64_t b, void* ctx, HeatVisitFn visit);

}  // namespace qx::sdk
