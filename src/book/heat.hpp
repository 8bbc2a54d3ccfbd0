#pragma once
// Heat sampler: resting size by price row at four resolutions on one column
// clock, emitted as the changed rows of each column with periodic keyframes.
#include <cstdint>
#include <optional>
#include <vector>

#include "book/level_book.hpp"

namespace qx::book {

struct HeatConfig {
  int64_t period_ns = 100'000'000;  // column length (below 1 acts as 1)
  uint32_t row_step = 0;            // row height of resolution 0; 0 lets heat_start choose
  uint32_t rows = 1'024;            // rows per resolution (below 3 acts as 2)
};

// Column flag bits (byte 1 of every record).
inline constexpr uint8_t kHeatFull = 1;
inline constexpr uint8_t kHeatRecentred = 2;
inline constexpr uint8_t kHeatStale = 4;
inline constexpr uint8_t kHeatCleared = 8;
inline constexpr uint8_t kHeatGap = 16;
inline constexpr uint8_t kHeatInitial = 32;

// One output record, 32 bytes little-endian, copied into a heat-stream slot.
// Byte 0: resolution in bits 2-3, kind in bits 0-1 (0 header, 1 row, 2 best
// range), plus 16 for an ask row. Byte 1: column flags.
//   header:     word = row records that follow, a = column index, b = column start, c = anchor
//   best range: word = 0, a = lowest best bid, b = highest best bid,
//               c = lowest (low half) and highest (high half) best ask minus anchor x step, as int32
//   row:        word = row offset (int32), a = column max, b = current, c = 0
struct HeatRecord {
  uint8_t tag = 0;
  uint8_t flags = 0;
  uint16_t zero = 0;
  uint32_t word = 0;
  int64_t a = 0;
  int64_t b = 0;
  int64_t c = 0;
};
static_assert(sizeof(HeatRecord) == 32);
static_assert(offsetof(HeatRecord, word) == 4);
static_assert(offsetof(HeatRecord, a) == 8);
static_assert(offsetof(HeatRecord, c) == 24);

struct HeatGrid {
  std::vector<int64_t> current[2];
  std::vector<int64_t> column_max[2];
  std::vector<uint32_t> changed[2];
  std::vector<uint8_t> dirty[2];
  int64_t step = 1;
  int64_t rows = 2;
  int64_t half = 1;
  int64_t anchor = 0;
  int64_t next_keyframe = 0;
  uint8_t recentred = 0;
};

struct HeatBestRange {
  int64_t lowest = INT64_MIN;  // INT64_MIN: none
  int64_t highest = INT64_MIN;
};

struct HeatSampler {
  HeatGrid grids[4];
  HeatConfig config;
  int64_t period_ns = 1;
  uint64_t column_index = 0;
  int64_t column_start = 0;
  int64_t next_boundary = 0;
  HeatBestRange best_range[2];
  uint8_t initial = 1;
  uint8_t stale_now = 0;
  uint8_t stale_seen = 0;
  uint8_t gap = 0;
  uint8_t force_full = 0;
  uint8_t cleared_sides = 255;
};

// Columns one advance can emit at most: the catch-up loop runs for up to 64
// skipped columns plus the current one.
inline constexpr uint64_t kHeatMaxColumnsPerAdvance = 65;

// Records one heat_advance_time can append at most for a sampler of `rows`
// rows: every column of every resolution full on both sides.
uint64_t heat_max_records_per_advance(uint32_t rows);

// The mid a sampler follows: (best bid + best ask) / 2 rounded toward zero when
// both sides have a best price, the one best price when one has, none when empty.
std::optional<int64_t> heat_mid(std::optional<int64_t> best_bid, std::optional<int64_t> best_ask);

HeatSampler heat_sampler_new(const HeatConfig& config, int64_t start_ns);
// First start on live data: chooses the row step when unset, aligns the column clock, fills the grids.
void heat_start(HeatSampler& s, int64_t now_ns, int64_t mid, const LevelBook& book);
void heat_add_size_change(HeatSampler& s, uint8_t side, int64_t price, int64_t old_size, int64_t new_size);
void heat_clear_side(HeatSampler& s, uint8_t code);
void heat_note_best(HeatSampler& s, uint8_t side, int64_t best_price);
void heat_set_stale(HeatSampler& s, bool stale);
void heat_mark_gap(HeatSampler& s);
void heat_force_full(HeatSampler& s);
// Recentres on the mid where needed and emits every column that ended by now into `out` (appended).
void heat_advance_time(HeatSampler& s, int64_t now_ns, bool has_mid, int64_t mid, const LevelBook& book,
                       std::vector<HeatRecord>& out);
void heat_recentre(HeatGrid& g, int64_t mid, const LevelBook& book);
void heat_emit_column(HeatSampler& s, std::vector<HeatRecord>& out);

}  // namespace qx::book
