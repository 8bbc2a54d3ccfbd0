#pragma once
// Sealing a finished day: price-ordered trade columns, price directory, per-price
// statistics, one-minute bars, summary.json, and header.json marked sealed last.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>

#include "store/error.hpp"
#include "store/format.hpp"
#include "store/header.hpp"
#include "store/reader.hpp"
#include "store/writer.hpp"

namespace qx::store {

struct SealStats {
  uint64_t events = 0;
  uint64_t trades = 0;
  uint64_t prices = 0;
  uint64_t minutes = 0;
  uint64_t bytes_written = 0;
  uint64_t total_ns = 0;
  uint64_t sync_ns = 0;
  uint64_t build_ns = 0;
  uint64_t write_ns = 0;
};

// The six day counters a writer keeps while it appends.
struct DayCounters {
  uint64_t book_gaps = 0;
  uint64_t trade_gaps = 0;
  uint64_t recorder_drops = 0;
  uint64_t recorder_dropped_events = 0;
  uint64_t checkpoints = 0;
  uint64_t snapshots = 0;
};

// An open file written by sealing and its size.
using WrittenFile = std::pair<std::shared_ptr<FileHandle>, uint64_t>;

// Seals the writer's day; the writer's files are closed when it returns.
// Throws only when a worker thread cannot be started (the seal worker turns that
// into "seal panicked").
std::expected<SealStats, StoreError> seal_day(DayWriterPtr writer);
// Writes the sealed-day files, summary.json and the sealed header from a reader over
// the day's columns; releases the reader's maps.
std::expected<SealStats, StoreError> seal_build_outputs(const Path& day_folder, DayHeader& header, DayReaderPtr day,
                                                        const DayCounters& counters);
// Creates or truncates dir/name, writes the column header and the rows; the handle
// stays open so the caller can flush it later.
std::expected<WrittenFile, StoreError> store_write_column_file(const Path& dir, const ColumnDesc& desc, uint64_t stamp,
                                                               std::span<const uint8_t> rows);
// Whether a trade time lies in the instrument's session on its trading day.
bool seal_in_session(const core::SessionSpec& spec, int64_t t);

}  // namespace qx::store
