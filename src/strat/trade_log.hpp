#pragma once
// The trade log a host hands the strategy core for warming an instrument up:
// per instrument a map of days, each day joining the sealed rows of the
// recording (trade columns of its segment files, mapped) with a live tail kept
// in memory. The recorder appends to a tail and adds days while a warm-up reads
// them; readers take one reader lock at a time.
//
// Tail rows are six words: 0 trade time (also the exchange time), 1 receive
// time, 2 price (steps), 3 quantity (units), 4 trade id, 5 bits 0..31 the group
// id, 32..39 the aggressor byte, 40..47 the venue, 48..55 the trade flags.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "flow/tape.hpp"

namespace qx::strat {

// The trade columns of one sealed segment of a recording (element i of each is row i).
struct TradeColumns {
  std::span<const int64_t> time, ts_exch, ts_recv, price, qty;
  std::span<const uint64_t> trade_id;
  std::span<const uint8_t> aggressor, venue, flags;
  std::shared_ptr<const void> keep;  // the mapping (or buffer) the spans point into
  // Rows every column holds.
  uint64_t rows() const;
};

// Rows `first_row` .. `first_row + rows` of a segment's columns are day rows from `day_row` on.
struct MappedSegment {
  std::shared_ptr<const TradeColumns> columns;
  uint64_t first_row = 0;
  uint64_t rows = 0;
  uint64_t day_row = 0;
};

inline constexpr uint64_t kTailPageRows = 65536;
using TailRow = std::array<uint64_t, 6>;

struct DayLog {
  std::vector<MappedSegment> segments;  // set before the day is shared
  uint64_t mapped_rows = 0;
  int64_t group_window_us = 0;  // below 0 counts as 0

  // Appends a row to the live tail (the recorder's side).
  void tail_append(const TailRow& row);
  // Copies tail rows from `from` into `out` (at most its size); the number copied.
  size_t tail_read(uint64_t from, std::span<TailRow> out) const;
  uint64_t tail_rows() const;

 private:
  mutable std::shared_mutex tail_lock_;
  std::vector<std::vector<TailRow>> pages_;
  uint64_t tail_rows_ = 0;
};

struct DayMap {
  mutable std::shared_mutex lock;
  // By day key, ascending; a day being recorded gets its live tail appended while shared.
  std::map<int64_t, std::shared_ptr<DayLog>> days;
};

struct TradeLogCatalogue {
  mutable std::shared_mutex lock;
  std::map<uint32_t, std::shared_ptr<DayMap>> instruments;
};

inline constexpr size_t kWarmUpChunk = 4096;

// Reads up to `capacity` day rows from `row` on into `out` (emptied first),
// sealed rows first, then the tail; the rows read. Group ids of sealed rows:
// 1 + the column position of the first trade of the row's aggressive group
// (same aggressor and receive time, each trade at most the grouping window
// after the one before, within the segment). A day whose segments do not follow
// each other from row 0, or whose columns are shorter than its segments, reads
// as empty.
size_t day_log_read(const DayLog& day, uint64_t row, size_t capacity, std::vector<flow::TapeRow>& out);

// The days of an instrument to replay: its day map and the last `day_count`
// keys (5 when 0), oldest first; none when the catalogue has no day map for it.
struct TradeLogDays {
  std::shared_ptr<DayMap> map;
  std::vector<int64_t> keys;
};
std::optional<TradeLogDays> trade_log_days(const TradeLogCatalogue& catalogue, uint32_t instrument, uint32_t day_count);
// The day's log, none when it vanished.
std::shared_ptr<const DayLog> trade_log_day(const DayMap& map, int64_t key);

}  // namespace qx::strat
