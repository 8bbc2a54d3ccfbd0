#pragma once
// What the replay window and the import window's review page say, without drawing:
// the entry table's cells, the day drop-down, the notes' colours, the column roles of
// each file kind, the trial-read line, what an import will drive and the tags of the
// first rows' columns.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/replay/state.hpp"
#include "import/detect.hpp"

namespace qx::app {

// The entry table's cells: "Databento" or "Imported file"; one day's date or
// "{first} to {last} ({n})"; the sums of events and trades over the days.
std::string_view replay_source_text(core::VenueCode venue);
std::string replay_days_text(const ReplayEntry& e);
uint64_t replay_entry_events(const ReplayEntry& e);
uint64_t replay_entry_trades(const ReplayEntry& e);
// "{symbol} (Databento)" or "{symbol} (imported file)" above the notes.
std::string replay_entry_caption(const ReplayEntry& e);
// A note about made-up or missing data is drawn in the warning colour.
bool replay_note_warns(std::string_view note);

// The day drop-down: its closed text for `day_index`, and its items (value, text).
std::string replay_day_closed_text(const ReplayEntry& e, uint64_t day_index);
std::vector<std::pair<uint64_t, std::string>> replay_day_items(const ReplayEntry& e);
// The day a play sends: the only day of a one-day entry, else the chosen one.
uint64_t replay_play_day(const ReplayEntry& e, uint64_t day_index);

// One row of the "Columns" grid: its label, the plan's column it chooses, its help.
struct ImportRoleRow {
  const char* label;
  import::ColumnIndex import::CsvImportPlan::*field;
  const char* help;  // "" when the row has none
};
std::span<const ImportRoleRow> import_role_rows(import::CsvFileKind kind);
// Sets the row's column to a choice (none: "(none)"); true when that changed the plan,
// so that the file is read again (choosing what the row already has changes nothing).
bool import_set_column(import::CsvImportPlan& plan, const ImportRoleRow& row, const import::ColumnIndex& choice);
// A column choice as its drop-down shows it closed: "(none)", the header name, or
// "column {n}" (1-based) for a column past the header.
std::string import_column_text(const import::ColumnIndex& column, const std::vector<std::string>& header);
// An item of that drop-down: "{n}: {name}" with the 1-based column number.
std::string import_column_item(uint64_t column, std::string_view name);

// 2023-11-14 22:13:20.123 (UTC, milliseconds cut, not rounded).
std::string format_utc_millis(int64_t ns);
// "Looked at {} rows{}: {} could not be read. {}" of a trial read.
std::string import_trial_read_line(const import::CsvScanSummary& scan);
// The first three unreadable rows, "line {}: {}".
std::vector<std::string> import_unreadable_lines(const import::CsvScanSummary& scan);

// A row of "What this file will drive".
enum class ImportDriveStatus : uint8_t { Yes = 0, Estimated = 1, Synthetic = 2, NotAvailable = 3 };
struct ImportDriveRow {
  ImportDriveStatus status;
  const char* panel;
  const char* detail;
};
// "Yes", "ESTIMATED", "SYNTHETIC", "Not available".
std::string_view import_drive_word(ImportDriveStatus status);
std::vector<ImportDriveRow> import_drive_rows(const import::CsvImportPlan& plan, const import::CsvScanSummary& scan);

// The roles a column has under the plan, in tag order ("price, close"), or "(not used)".
std::string import_column_tags(const import::CsvImportPlan& plan, uint64_t column);

}  // namespace qx::app
