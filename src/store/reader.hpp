#pragma once
// The day reader: one recorded day folder opened read-only, as it was when opened.
// Sealed days are mapped; days still being written are copied with pread so that a
// writer cutting a file back can never fault a reader.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/market_event.hpp"
#include "store/column_map.hpp"
#include "store/error.hpp"
#include "store/format.hpp"
#include "store/header.hpp"

namespace qx::store {

inline constexpr uint64_t kLongRangeRows = 65'536;
inline constexpr uint64_t kFileReaderRows = 32'768;

// The sealed part of a day.
struct SealedColumns {
  ColumnMap px_dir;
  std::array<ColumnMap, 5> px8;  // px.time, px.ts_exch, px.ts_recv, px.qty, px.trade_id
  std::array<ColumnMap, 3> px1;  // px.aggr, px.venue, px.flags
  ColumnMap px_stats;
  ColumnMap bars;
  uint64_t price_count = 0;
  uint64_t px_rows = 0;
  uint64_t bar_count = 0;
};

// Sequential pread reader of the eight event columns for long ranges.
struct DayFileReader {
  std::array<int, 8> fds{-1, -1, -1, -1, -1, -1, -1, -1};
  std::unique_ptr<uint64_t[]> buffer;  // 8 regions of 32,768 values
  uint64_t start_row = 0;
  uint64_t filled = 0;
  uint64_t file_row = 0;  // row each file is positioned at
  ~DayFileReader();
};

struct DayReader {
  DayHeader header;
  std::array<ColumnMap, 8> ev;
  ColumnMap ev_snap;
  std::array<ColumnMap, 7> tr8;
  std::array<ColumnMap, 3> tr1;
  ColumnMap tr_tidx;
  std::optional<SealedColumns> sealed;
  Path dir;
  std::mutex reader_cache_mu;
  std::unique_ptr<DayFileReader> reader_cache;
  uint64_t event_rows = 0;
  uint64_t snapshot_count = 0;
  uint64_t trade_rows = 0;
  uint64_t tidx_blocks = 0;
};
using DayReaderPtr = std::unique_ptr<DayReader>;

// Ten trade views, each trade_rows long.
struct TradeColumns {
  std::span<const int64_t> time, ts_exch, ts_recv, price, qty;
  std::span<const uint64_t> trade_id, ev_row;
  std::span<const uint8_t> aggr, venue, flags;
};

// One trade; side 1 buyer, 2 seller, 0 unknown.
struct TradeRow {
  int64_t time, ts_exch, ts_recv, price, qty;
  uint64_t trade_id;
  uint8_t venue, flags, side;
};

// Events of rows [next_row, end_row) of a day; the day must outlive the cursor.
class DayEventCursor {
 public:
  DayEventCursor(DayReader& day, uint64_t from, uint64_t to);
  ~DayEventCursor();
  DayEventCursor(const DayEventCursor&) = delete;
  DayEventCursor& operator=(const DayEventCursor&) = delete;
  // The next event, or none at the end.
  std::optional<core::MarketEvent> next() {
    if (next_row_ >= end_row_) return std::nullopt;
    if (next_row_ >= win_end_) refill();
    const uint64_t i = next_row_ - win_start_;
    ++next_row_;
    core::MarketEvent e;
    e.ts_exch = int64_t(cols_[0][i]);
    e.ts_recv = int64_t(cols_[1][i]);
    e.seq = cols_[2][i];
    e.price = int64_t(cols_[3][i]);
    e.qty = int64_t(cols_[4][i]);
    e.id = cols_[5][i];
    e.aux = int64_t(cols_[6][i]);
    e.meta = cols_[7][i];
    return e;
  }
  bool has_file_reader() const { return file_ != nullptr; }

 private:
  void refill();
  void use_views();
  std::array<std::span<const uint64_t>, 8> views_;
  std::array<const uint64_t*, 8> cols_{};
  DayReader* day_;
  uint64_t next_row_, end_row_;
  uint64_t win_start_ = 0, win_end_ = 0;  // rows [win_start_, win_end_) are behind cols_
  std::unique_ptr<DayFileReader> file_;
};

// Opens a day folder.
std::expected<DayReaderPtr, StoreError> store_open_day(const Path& day_folder);
// Builds a reader from maps already made (sealing does this over its own files).
DayReaderPtr day_reader_from_maps(DayHeader header, const Path& dir, std::array<ColumnMap, 8> ev, ColumnMap ev_snap,
                                  std::array<ColumnMap, 7> tr8, std::array<ColumnMap, 3> tr1, ColumnMap tidx);
TradeColumns day_trade_columns(const DayReader& day);
TradeRow day_trade_at(const TradeColumns& cols, uint64_t row);
// The event at a row below event_rows; a larger row is a caller error (aborts with
// "event row R out of range (N)").
core::MarketEvent day_event_at(const DayReader& day, uint64_t row);
std::unique_ptr<DayEventCursor> day_read_event_range(DayReader& day, uint64_t from, uint64_t to);
std::optional<core::MarketEvent> day_event_cursor_next(DayEventCursor& cursor);
// Last snapshot start at or before the row.
std::optional<uint64_t> day_find_snapshot_start(const DayReader& day, uint64_t row);
uint64_t day_find_event_row_at(const DayReader& day, int64_t t);
uint64_t day_find_trade_row_at(const DayReader& day, std::span<const int64_t> time, int64_t t);
std::span<const PxDirEntry> day_price_directory(const ColumnMap& px_dir, uint64_t count);
std::optional<std::span<const MinuteBar>> day_bars_1m(const DayReader& day);
std::span<const PxLevelStats> day_price_stats(const DayReader& day);

}  // namespace qx::store
