#pragma once
// Saved runs: one folder per finished tester run, written so that it appears
// whole under its final name or not at all, and read back by the runs browser.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::app {

// What went wrong saving or reading a run folder.
enum class RunsErrorKind : uint8_t {
  Io,           // the system refused; text is its message
  InvalidData,  // a file is not what a run folder holds
  NoFreeName,   // 9,999 folder names for one stamp are taken
};
struct RunsError {
  RunsErrorKind kind = RunsErrorKind::Io;
  std::string text;
};
// The error as the user reads it.
std::string runs_error_text(const RunsError& e);

// One closed trade as the tester reports it.
struct RunTrade {
  uint32_t n = 0;
  uint32_t instrument = 0;
  uint8_t side = 0;  // 1 long, anything else short
  int64_t entry_t = 0;
  int64_t exit_t = 0;
  int64_t size = 0;
  double entry_price = 0.0;
  int64_t exit_price = 0;
  int64_t pnl = 0;  // millionths of the account currency, as the four below
  int64_t fees = 0;
  int64_t mae = 0;
  int64_t mfe = 0;
};

// One point of the equity curve.
struct RunEquityPoint {
  int64_t t = 0;
  int64_t equity = 0;    // millionths
  int64_t drawdown = 0;  // millionths
  int64_t position = 0;
};

// One day's result.
struct RunDailyRow {
  int64_t day = 0;
  int64_t pnl = 0;  // millionths
  uint32_t trades = 0;
  uint32_t wins = 0;
};

// The run's metrics report: its JSON form (with a "summary" object) and its lists.
struct RunReport {
  core::JsonValue json;
  std::vector<RunTrade> trades;
  std::vector<RunEquityPoint> equity;
  std::vector<RunDailyRow> daily;
};

// One saved input.
struct RunInput {
  std::string name;
  std::string text;
  double value = 0.0;
};

// Everything one run folder holds, as texts and numbers.
struct RunFolderData {
  std::string strategy_file;
  std::string source_hash_text;  // 16 lower-case hex digits
  std::string fingerprint_text;  // 16 lower-case hex digits
  std::string run_hash;
  std::string strategy;
  std::string instrument;  // "venue:symbol"
  std::string symbol;
  std::string range;
  std::string data_source;
  std::string mode;
  std::string latency_text;
  std::string speed_text;
  std::string card_id;
  std::string card_path;
  std::vector<RunInput> inputs;
  std::string set_text;
  std::string settings_text;
  std::vector<std::string> journal;
  std::string timestamp;  // "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ"
  RunReport report;
  double deposit = 0.0;
  uint32_t candle_seconds = 0;
  // Flush every file and folder to the disk before the folder gets its name.
  bool sync = true;
};

// Writes the folder under `runs_folder` and returns its path.
std::expected<std::string, RunsError> run_folder_write(const std::string& runs_folder, const RunFolderData& data);

// A text made safe for a folder name: ASCII letters, digits and "-" kept, the rest
// "_", at most 40 characters, "_" and "." trimmed from both ends, "x" when empty.
std::string folder_name_part(std::string_view text);

// The folder's run.json, checked to be a "qx.run/1" description.
std::expected<core::JsonValue, RunsError> run_json_read(const std::string& folder);
// The same checks over a text already read.
std::expected<core::JsonValue, RunsError> run_json_parse(std::string_view text);

// The texts of the files (exposed for the benchmark and the tests).
std::string run_trades_csv(const std::vector<RunTrade>& trades);
std::string run_equity_csv(const std::vector<RunEquityPoint>& points);
std::string run_daily_csv(const std::vector<RunDailyRow>& days);
std::string run_json_text(const RunFolderData& data);

}  // namespace qx::app
