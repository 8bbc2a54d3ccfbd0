#pragma once
// The day writer: appends the market events of one instrument and one UTC day to
// the day's column files, in batches written through the store I/O pool.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "core/market_event.hpp"
#include "store/error.hpp"
#include "store/format.hpp"
#include "store/header.hpp"
#include "store/io_pool.hpp"

namespace qx::store {

inline constexpr uint32_t kBatchEvents = 8192;
inline constexpr uint32_t kBatchTrades = 4096;
inline constexpr size_t kStagingBytes = 765'952;
inline constexpr size_t kStagingTradeOffset = 524'288;
inline constexpr size_t kStagingByteOffset = 753'664;

enum class BatchState : uint8_t { None, InFlight, Held };

// Rows handed over to the files and not yet finished.
struct WriteBatch {
  BatchState state = BatchState::None;
  std::unique_ptr<uint64_t[]> buffer;
  uint32_t events = 0;
  uint32_t trades = 0;
  bool events_done = false;
  std::vector<uint64_t> snaps;
  std::vector<TradeBlockEntry> blocks;
};

// One open day. Used by one thread at a time; moves between threads by pointer.
// Destroying a writer closes it (its staged rows are written first).
struct DayWriter {
  DayHeader header;
  Path folder;
  std::array<ColumnFile, 8> event_cols;
  std::array<ColumnFile, 7> trade_cols;
  std::array<ColumnFile, 3> trade_byte_cols;
  ColumnFile snap_col;
  ColumnFile block_col;
  // day.check: sums of committed batches and durable marks (format.cpp).
  ColumnFile check_col;
  std::unique_ptr<uint64_t[]> staging;
  std::unique_ptr<uint64_t[]> spare;
  uint32_t staged_events = 0;
  uint32_t staged_trades = 0;
  uint64_t event_rows = 0;
  uint64_t trade_rows = 0;
  std::vector<uint64_t> pending_snaps;
  std::vector<TradeBlockEntry> pending_blocks;
  // day.check rows of finished batches not yet in the file, in order.
  std::vector<RowCheck> pending_checks;
  // The newest mark in day.check: a sync that changed nothing adds no other.
  RowCheck last_mark{};
  TradeBlockEntry block{};
  uint32_t block_count = 0;
  int64_t watermark = 0;
  bool last_was_clear = false;
  uint64_t book_gaps = 0;
  uint64_t trade_gaps = 0;
  uint64_t recorder_drops = 0;
  uint64_t recorder_dropped_events = 0;
  uint64_t checkpoints = 0;
  uint64_t snapshots = 0;
  uint64_t bytes_written = 0;
  uint64_t write_ns = 0;
  uint64_t unflushed_bytes = 0;  // written to the files since their writeback was last started
  uint64_t let_go_trades = 0;    // trade rows whose disk day_writer_let_go gave back
  WriteBatch batch;
  IoBatchSlot io;
  IoPool* pool = nullptr;
  bool closed = false;

  DayWriter() = default;
  DayWriter(const DayWriter&) = delete;
  DayWriter& operator=(const DayWriter&) = delete;
  ~DayWriter();
};
using DayWriterPtr = std::unique_ptr<DayWriter>;

// Creates a new day in the folder, or reopens and repairs the day recorded there.
std::expected<DayWriterPtr, StoreError> day_writer_create(const Path& day_folder, const core::Instrument& instrument,
                                                          BookMode book);
// Reopens an existing day (header.json present) and repairs it after a crash.
std::expected<DayWriterPtr, StoreError> day_writer_reopen(const Path& day_folder, std::string_view header_bytes,
                                                          const core::Instrument& instrument, BookMode book);
// Appends one event; fails (without taking the event) only when a needed flush fails.
std::expected<void, StoreError> day_writer_append(DayWriter& w, const core::MarketEvent& e);
// Hands the staged rows to the I/O pool without waiting for them.
std::expected<void, StoreError> day_writer_flush(DayWriter& w);
// Flush and wait: every appended event is in the column files afterwards.
std::expected<void, StoreError> day_writer_commit(DayWriter& w);
// Commit, then flush all twenty column files to the disk and record in day.check what
// they now hold for good.
std::expected<void, StoreError> day_writer_sync(DayWriter& w);
// Test hook (null outside tests): called with each column file's descriptor right after
// day_writer_sync has flushed it to the disk, so that a crash test knows how much of
// every file a power cut cannot take back.
inline void (*day_writer_synced_hook)(int fd) = nullptr;
// Test hook (null outside tests): replaces the identity of the running system boot, so
// that a test can reopen a day as if the machine had restarted since it was written.
inline uint64_t (*store_boot_identity_hook)() = nullptr;
// The identity of the running system boot written into day.check rows (0: unknown).
uint64_t store_boot_identity();
// For a scratch day that only ever needs its newest rows (call after a commit): gives
// back the disk of all but about the newest `keep_trades` trades and the events from
// the first kept trade's on, in steps of 65,536 trades. The files keep their length and
// every row its place; a released row reads as zeros (see DayTradeFiles::first_held).
// Such a day is never sealed. 0 keeps everything.
std::expected<void, StoreError> day_writer_let_go(DayWriter& w, uint64_t keep_trades);
// Commit (errors ignored), wait for the pool, release buffers and files.
void day_writer_close(DayWriterPtr w);
// Writes one slice per column synchronously; on failure every listed column is cut
// back to its committed rows. Returns the bytes written.
std::expected<uint64_t, StoreError> store_write_columns(std::span<ColumnFile* const> cols,
                                                        std::span<const uint8_t* const> slices, uint64_t n);
// Builds a writer over open columns (the last step of creating or reopening a day).
DayWriterPtr day_writer_build(DayHeader header, const Path& folder, std::array<ColumnFile, 8> ev,
                              std::array<ColumnFile, 7> tr8, std::array<ColumnFile, 3> tr1, ColumnFile snap,
                              ColumnFile tidx, ColumnFile check);

}  // namespace qx::store
