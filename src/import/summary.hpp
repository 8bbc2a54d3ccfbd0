#pragma once
// import.json, the summary an import leaves in every day folder it writes. It marks
// the day as imported from a file (a later import may replace it; a recorded day
// without it is never touched), says whether the import finished, and tells the
// recordings list where the data came from and what was estimated or made up.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::import {

inline constexpr const char* kImportSummaryFile = "import.json";

// The summary as read back for the recordings list.
struct ImportSummary {
  std::string source;
  std::string format;
  std::vector<std::string> notes;
  bool side_estimated = false;
  bool synthetic = false;
};

// The whole-import part of a final summary; the day's counts come with each call.
struct ImportSummaryFacts {
  std::string source;
  std::string format;
  bool side_estimated = false;
  bool synthetic = false;
  std::vector<std::string> notes;
  uint64_t rows_read = 0;
  uint64_t rows_bad = 0;
};

// The opening marker {"tool":"qx-import","complete":false}.
std::string import_marker_text();
// The pretty final summary of one day.
std::string import_summary_text(const ImportSummaryFacts& facts, uint64_t day_events, uint64_t day_trades);

// Writes the file under a temporary name, flushes it and moves it over `path`;
// the system's errno on failure.
int write_file_replacing(const std::string& path, const std::string& bytes);

// The day folder's finished summary; none when the file is missing, unreadable, not
// a finished summary's object (the opening marker alone reads as none).
std::optional<ImportSummary> read_import_summary(const std::string& day_folder);

}  // namespace qx::import
