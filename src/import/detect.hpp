#pragma once
// Looking at a CSV file before importing it: the trial read (the file read once
// under a plan, counting what it holds and what is refused) and format detection
// (delimiter, header, column roles, time unit, kind, price scaling, symbol, grid).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "import/plan.hpp"

namespace qx::import {

// A refused record of the trial read: its 1-based physical line and the parser's text.
struct ScanError {
  uint64_t line = 0;
  std::string message;
};

inline constexpr uint64_t kScanMaxRecords = 200'000;

// What a trial read found. Prices in nano-units, times in ns UTC.
struct CsvScanSummary {
  std::vector<ScanError> first_errors;  // at most 5
  uint64_t rows_examined = 0;
  uint64_t rows_refused = 0;
  uint64_t trade_rows = 0;
  uint64_t trades_with_side = 0;
  uint64_t trades_without_side = 0;
  uint64_t quote_rows = 0;
  uint64_t depth_rows = 0;
  uint64_t bar_rows = 0;
  int64_t first_time = 0;
  int64_t last_time = 0;
  int64_t min_price = 0;
  int64_t max_price = 0;
  int64_t price_step = 0;
  uint64_t file_bytes = 0;
  uint64_t bytes_read = 0;
  uint32_t price_decimals = 0;
  uint32_t size_decimals = 0;
  bool complete = false;
};

// The outcome of detection.
struct CsvDetection {
  CsvImportPlan plan;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> sample_rows;  // at most 8
  CsvScanSummary scan;
  std::vector<std::string> notes;
};

// Reads up to 200,000 records of the file under the plan; writes nothing.
std::expected<CsvScanSummary, std::string> csv_scan_file(const std::string& path, const CsvImportPlan& plan);

// Guesses the plan of a file and runs the trial read with it; writes nothing.
std::expected<CsvDetection, std::string> detect_csv_layout(const std::string& path);

// Splits a line at the delimiter outside double quotes; quotes are dropped, fields trimmed.
std::vector<std::string> split_csv_line(std::string_view line, uint8_t delimiter);

bool contains_dot(std::string_view text);

// True when some value is not one of "bid", "ask", "bids", "asks", "offer".
bool any_non_book_side(const std::vector<std::string>& values);

// Derives price decimals, tick units and size decimals from a trial read, as detection does.
void plan_grid_from_scan(CsvImportPlan& plan, const CsvScanSummary& scan);

}  // namespace qx::import
