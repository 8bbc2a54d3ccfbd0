#pragma once
// The runs area: a trader's saved tester runs: one folder per finished run with the .set text of
// its inputs, the run dialog, and the "Saved runs" browser with its compare and export; for a
// developer, run folders appear whole under their final name or not at all. Owns the library
// qx_app_runs, the state RunFolderData, RunDialogState, RunsBrowserState and RunCompare, and the
// bodies of the windows "Properties - <strategy>" and "Saved runs". Uses: tester; its ui/ also
// chrome, scripts, windows.
//
// Turning a finished tester run into a saved run folder: the settings, inputs,
// identity and report of the run become the texts of one RunFolderData.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/runs/inputs.hpp"
#include "app/runs/recorded.hpp"
#include "app/runs/run_folder.hpp"

namespace qx::app {

// How fast a visual run plays: Max, or a rate (≥ 1 times real time, 0 < r < 1 a
// fraction of it, −x x prints per second).
struct SpeedMax {};
using SpeedSetting = std::variant<SpeedMax, double>;

// The settings of one run that the saved folder keeps.
struct RunSettings {
  std::optional<int64_t> latency;  // ns; none: the strategy's own
  SpeedSetting speed = SpeedMax{};
  std::string symbol;
  std::vector<RecordedDay> recorded_days;
  uint8_t venue = 0;
  std::string range;
  std::string strategy_file;
  uint64_t strategy_source_hash = 0;
  std::vector<double> live_input_values;
  uint32_t candle_seconds = 0;  // 0 when the candle is not a length in seconds
  double size = 0.0;
  uint8_t direction = 0;  // 0 as the strategy says, 1 long only, 2 short only, 3 both
  bool allow_trading = true;
  int64_t start_ns = 0;
  int64_t end_ns = 0;
  int64_t deposit = 0;  // millionths
  uint16_t warmup_sessions = 0;
  bool skip_quiet = false;
};

// The tester's handle for saving: where runs go, the run's inputs, its card and mode.
struct RunSaveContext {
  std::string runs_folder;
  InputsForm inputs;
  std::optional<std::string> card_path;
  std::string mode;  // "Visual run" or "Run without the chart"
  std::shared_ptr<std::atomic<bool>> runs_changed;
};

// Who made the run.
struct RunIdentity {
  std::string run_hash;
  uint64_t strategy_fingerprint = 0;
};

// Saves the run (the report moves into the folder data) and returns the new
// folder's path, or the error's text; on success raises the runs-changed flag.
std::expected<std::string, std::string> tester_prepare_run(const RunSaveContext& ctx, const RunSettings& settings,
                                                           const std::string& strategy, RunReport report,
                                                           const RunIdentity& identity,
                                                           std::vector<std::string> journal);

// The text of a speed: "Max", "2x real time", "1/4x real time", "1 print every 2 s",
// "2.0 prints/s", "20 prints/s".
std::string speed_label(const SpeedSetting& speed);

// The poorest book among the recorded days inside [start_ns, end_ns).
std::string data_source_text(const std::vector<RecordedDay>& days, int64_t start_ns, int64_t end_ns);

// A venue code's name ("synth", "binanceus", …, "unknown").
std::string_view venue_name(uint8_t venue);

// A test-card id from a title: letters upper-cased, digits kept, every other run
// "_" (none at the start), at most 48 characters, no trailing "_", "CARD" when empty.
std::string card_id_from_title(std::string_view title);

// The card id of a strategy file: its stem (or "strategy") through card_id_from_title.
std::string card_id_from_strategy_file(const std::string& path);

// "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ" of a time in nanoseconds since 1970 UTC.
std::string run_timestamp_text(int64_t ns);

// A saved run's time from a system clock reading (seconds and nanoseconds since 1970
// UTC): the clock is read in steps of 100 ns, so the last two digits are always 0.
int64_t run_save_time_ns(int64_t seconds, int64_t nanoseconds);

}  // namespace qx::app
