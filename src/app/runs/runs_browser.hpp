#pragma once
// The "Saved runs" browser without drawing: its state, the actions its widgets
// queue and the browser applies after drawing, the events it hands back to the
// frame, the list's filter and order, the compare of two ticked runs, and the
// edits of a run's run.json (through "run.json.tmp" and a rename) and its delete.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/runs/run_detail.hpp"
#include "app/runs/run_export.hpp"

namespace qx::app {

// The column the list is ordered by.
enum class RunSortKey : uint8_t { Date = 0, Strategy, Symbol, Net, Pf, Trades, Drawdown, Note, Star };

struct CompareRow {
  bool has_a = false;
  double a = 0;
  bool has_b = false;
  double b = 0;
  bool both = false;
  double difference = 0;  // b - a
  const char* label = "";
};

struct InputDiff {
  std::string name;
  std::optional<std::string> a, b;
  friend bool operator==(const InputDiff&, const InputDiff&) = default;
};

struct RunCompare {
  std::string label_a, label_b;
  std::vector<InputDiff> inputs;
  std::vector<CompareRow> rows;  // "Net profit", "Trades", "Profit factor", "Max drawdown", "Win rate"
  bool same_version = false;
};

struct RunsBrowserState {
  std::optional<uint64_t> last_frame;
  std::optional<RunDetail> detail;
  std::vector<RunListRow> rows;  // newest first
  std::string search;
  std::vector<std::string> ticked;  // at most two, the earliest tick first
  std::string status;
  std::optional<std::string> rows_folder;
  std::optional<std::string> delete_pending;
  std::optional<RunCompare> compare;
  std::map<std::pair<std::string, uint8_t>, std::string> drafts;  // (folder, 0 note / 1 tags) -> typed text
  RunSortKey sort_key = RunSortKey::Date;
  bool sort_ascending = false;
  bool reload_requested = false;
  bool starred_only = false;
  // The runs table's own height as last drawn: its area is no taller than its rows.
  float table_height = 1e9f;
};

enum class RunActionKind : uint8_t { SetStar = 0, SetNote, SetTags, Delete, Open, RunAgain, Export };

struct RunRowAction {
  RunActionKind kind = RunActionKind::Open;
  uint8_t flag = 0;  // SetStar: the new value; Export: the ExportKind
  std::string folder;
  std::string text;  // SetNote, SetTags: as typed
};

// What the browser hands back to the frame.
struct RunsBrowserRunAgain {
  std::string strategy_file, inputs_text, settings_text;
};
struct RunsBrowserClosed {};
struct RunsBrowserExported {
  std::string path;
};
struct RunsBrowserMessage {
  std::string text;
};
using RunsBrowserEvent = std::variant<RunsBrowserRunAgain, RunsBrowserClosed, RunsBrowserExported, RunsBrowserMessage>;

// Cuts at commas and Unicode white space; empty pieces and exact repeats dropped.
std::vector<std::string> parse_tags(std::string_view text);
// Full Unicode lower case (root locale).
std::string unicode_lower(std::string_view text);
// The search text cut at Unicode white space, each piece lower-cased.
std::vector<std::string> search_terms(std::string_view text);

// The next row from `cursor` (advanced) that passes the filter, none at the end.
std::optional<size_t> next_listed_run(const std::vector<RunListRow>& rows, bool starred_only,
                                      const std::vector<std::string>& terms, size_t& cursor);
// Whether row a is listed before row b.
bool run_row_before(const std::vector<RunListRow>& rows, RunSortKey key, bool ascending, size_t a, size_t b);
// The listed rows of this frame, filtered and stably ordered.
std::vector<size_t> listed_runs(const RunsBrowserState& s);
// A header click: the same key flips the direction, another starts in its own.
void sort_header_click(RunsBrowserState& s, RunSortKey key);
// The header title with " ^" or " v" on the current key.
std::string sort_header_title(const RunsBrowserState& s, std::string_view title, RunSortKey key);

// "2025-03-07 14:05" of "2025-03-07T14:05:09…"; a shorter text unchanged.
std::string short_run_time(std::string_view timestamp);
void set_compare_tick(RunsBrowserState& s, const std::string& folder, bool ticked);
bool is_compare_ticked(const RunsBrowserState& s, const std::string& folder);
// Reads both ticked runs into `compare`, or says in `status` why not.
void build_run_compare(RunsBrowserState& s);
RunCompare run_compare_of(const RunDetail& a, const RunDetail& b);
// A compare difference with two decimals and its sign always shown: "+2.00", "-0.50",
// and "-0.00" for a negative zero.
std::string compare_difference_text(double difference);

// "YYYY-MM-DD HH:MM:SS" of nanoseconds since 1970 UTC (rounded down to the second).
std::string format_utc_datetime(int64_t ns);
// The detail view's trade lines: the header and one trade, in fixed columns.
std::string trade_header_text();
std::string trade_line_text(const TradeRow& t);

// Sets one top-level member of the run's run.json (in place, else appended),
// written whole through run.json.tmp and a rename.
std::expected<void, std::string> edit_run_json(const std::string& folder, std::string_view key, core::JsonValue value);
// Removes a run folder only when it is a direct child of the runs folder holding a readable run.json.
std::expected<void, std::string> delete_saved_run(const std::string& runs_folder, const std::string& folder);

// Applies the frame's actions in order; every change asks for a reload.
void apply_run_actions(RunsBrowserState& s, std::vector<RunRowAction>& actions, const std::string& runs_folder,
                       std::vector<RunsBrowserEvent>& events);

// The run folders of `folder`, newest first (timestamp, then the larger path):
// hidden names, plain files and links are skipped, and so is every folder that
// does not read as a run.
std::vector<RunListRow> saved_runs_scan(const std::string& folder);
bool saved_run_before(const RunListRow& a, const RunListRow& b);

// Once per frame before drawing: rebuilds the rows when the browser was not drawn in
// the previous frame, the folder moved, a reload was asked or the tester saved a run.
// True when the rows were read again.
bool runs_browser_refresh(RunsBrowserState& s, bool runs_changed, const std::string& runs_folder, uint64_t frame);

}  // namespace qx::app
