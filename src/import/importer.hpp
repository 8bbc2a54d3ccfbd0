#pragma once
// The file importer: one CSV file, read with a confirmed plan, becomes imported
// recording days of the market-data store, one per UTC calendar day, each with its
// import.json. New days are staged beside the old ones and swapped in only when the
// whole file has been read, so a failed, cancelled or killed import leaves every
// earlier day as it was.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "import/plan.hpp"
#include "store/error.hpp"

namespace qx::import {

// Shared between the importer (writer) and the window (reader; it writes only `cancel`).
struct ImportProgress {
  std::atomic<uint64_t> bytes_read{0};
  std::atomic<uint64_t> total_bytes{0};
  std::atomic<uint64_t> rows{0};
  std::atomic<uint64_t> bad_rows{0};
  std::atomic<bool> cancel{false};
  // 0 reading; 1 all rows read, days being finished; 2 summaries written.
  std::atomic<uint8_t> phase{0};
};

struct BadRowSample {
  uint64_t row = 0;  // 1-based physical line
  std::string message;
};

struct ImportedDay {
  std::string path;
  uint64_t day_events = 0;
  uint64_t day_trades = 0;
  uint64_t bytes = 0;
  uint32_t day = 0;  // YYYYMMDD
};

struct ImportReport {
  std::vector<BadRowSample> bad_row_samples;  // first 20
  std::vector<ImportedDay> days;
  std::vector<std::string> notes;
  uint64_t rows_read = 0;
  uint64_t rows_bad = 0;
  uint64_t rows_used = 0;
  uint64_t rows_skipped = 0;
  uint64_t events_written = 0;
  uint64_t trades_written = 0;
  uint64_t book_level_events = 0;
  uint64_t snapshots = 0;
  uint64_t trades_side_estimated = 0;
  uint64_t trades_side_tagged = 0;
  uint64_t prices_off_grid = 0;
  uint64_t sizes_rounded = 0;
  uint64_t trades_dropped = 0;
  uint64_t rows_out_of_order = 0;
  uint64_t bars = 0;
  int64_t first_time = 0;
  int64_t last_time = 0;
  double elapsed_seconds = 0;
  uint64_t bytes_written = 0;
};

enum class ImportErrorKind : uint8_t { Store, Io, DayHasRecording, Cancelled, Message };

// `text` is the system's error text (Io), the day folder (DayHasRecording) or the message.
struct ImportError {
  ImportErrorKind kind = ImportErrorKind::Message;
  store::StoreError store;
  std::string text;
};

std::string import_error_text(const ImportError& e);

// Flag of a trade whose side came from the tick rule.
inline constexpr uint8_t kFlagSideEstimated = 0x40;
// Instrument slot of every imported event.
inline constexpr uint32_t kImportSlot = 1;

// Runs the whole import on the calling thread.
std::expected<ImportReport, ImportError> import_csv_file(const std::string& path, const CsvImportPlan& plan,
                                                         const std::string& store_root, ImportProgress& progress);

// Name of the folder a day is written in before it replaces the day's folder.
std::string import_staging_folder(const std::string& day_folder);

}  // namespace qx::import
