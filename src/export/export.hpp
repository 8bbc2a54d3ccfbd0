#pragma once
// Parquet export of recorded days: one dataset (trades, one-minute bars or book
// snapshots) of one instrument over a UTC time range into one file, and the small
// services of the export window (default file name, typed dates).
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "export/error.hpp"
#include "store/hist.hpp"

namespace qx::exporter {

enum class ExportDataset : uint8_t { Trades = 0, Bars = 1, Book = 2 };

inline constexpr uint64_t kMaxBookDepth = 50;

// One export as the window asks for it.
struct ExportJob {
  std::string root;               // the recording store's folder
  std::string symbol;             // the instrument's symbol
  std::string output;             // the target file
  int64_t from_ns = 0;            // inclusive, ns UTC
  int64_t to_ns = 0;              // exclusive, ns UTC
  uint64_t depth = 10;            // book levels per side
  int64_t snapshot_every_ns = 0;  // least spacing of book rows; 0: after every qualifying batch
  uint8_t venue = 0;
  ExportDataset dataset = ExportDataset::Trades;
};

// Shared with the window: the export writes `rows`, the window sets `cancel`.
struct ExportProgress {
  std::atomic<uint64_t> rows{0};
  std::atomic<uint8_t> cancel{0};
};

struct ExportSummary {
  uint64_t rows = 0;
  uint64_t file_size = 0;
};

// "trades", "bars", "book".
const char* export_dataset_name(ExportDataset d);

// Writes the dataset of the days (in list order) to `output_path`. Leaves a partial
// file behind on failure: the caller deletes it.
std::expected<ExportSummary, ExportError> export_dataset(const ExportJob& job, ExportProgress& progress,
                                                         const std::vector<store::RecordedDay>& days,
                                                         const std::string& output_path);

// With an error: deletes the file (ignoring whether that worked) and hands the error back.
std::optional<IoError> export_discard_on_error(std::optional<IoError> error, const std::string& path);

// The checks before an export: "the end must be after the start", the book depth,
// "the snapshot interval cannot be negative".
std::expected<void, ExportError> export_check_job(const ExportJob& job);

// The whole job as the export thread runs it: the checks, the recorded days that
// overlap the range widened by 60 s, the export into "<output>.partial", and the rename
// onto the output. No partial file is left after a failure.
std::expected<ExportSummary, ExportError> export_run(const ExportJob& job, ExportProgress& progress);

// "venue_symbol_dataset_YYYYMMDD_YYYYMMDD.parquet".
std::string export_file_name(uint8_t venue, std::string_view symbol, ExportDataset dataset, int64_t from_ns,
                             int64_t to_ns);

// A typed date "YYYY-MM-DD" with an optional "THH:MM[:SS]" (or a space), UTC.
struct ExportTime {
  bool valid = false;
  int64_t ns = 0;         // meaningful only when valid
  bool has_time = false;  // a time of day was typed
};
ExportTime parse_export_time(std::string_view text);
// The exclusive end of a range whose last field was typed as `end`: a bare date
// includes that whole day, a typed time of day is the end itself.
int64_t export_range_end(const ExportTime& end);

struct CivilDate {
  int32_t year = 1970;
  uint32_t month = 1;
  uint32_t day = 1;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
using core::days_from_civil;
// Clamped to the days whose years fit in 32 bits.
CivilDate civil_from_days(int64_t days);
// "YYYY-MM-DDTHH:MM:SSZ", fractions dropped.
std::string export_time_text(int64_t ns);

}  // namespace qx::exporter
