#pragma once
// The "Saved runs" window's upkeep: the list of run folders is read again
// when the window reopens, when the runs folder moves and when a tester run
// reports a change, and is otherwise kept from frame to frame. The window's
// actions change the tester's next run (its saved inputs and settings).
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/runs/run_detail.hpp"

namespace qx::app {

struct SavedRunsState {
  bool open = false;
  std::optional<uint64_t> last_drawn_frame;
  std::vector<RunListRow> runs;
  std::optional<std::string> folder;  // the runs folder the list was read from
  bool dirty = false;
  std::vector<std::string> compare;  // selected run folders
  bool compare_ready = false;        // a comparison of two or more is shown
  std::optional<std::string> detail_folder;
};

// The run folders of `folder`, newest first: hidden names, plain files and
// links are skipped, and so is every folder that does not read as a run.
std::vector<RunListRow> saved_runs_scan(const std::string& folder);
// Newest timestamp first (byte order), then the larger folder path.
bool saved_run_before(const RunListRow& a, const RunListRow& b);

// Once per frame while the window is open: takes the changed flag, decides
// whether to rescan and does so (dropping vanished runs from the selection).
// True when the list was read again.
bool saved_runs_refresh(SavedRunsState& s, std::atomic<bool>& runs_changed, const std::string& folder, uint64_t frame);

// The common settings of the tester's next run.
struct TesterRunSettings {
  double size = 0;
  uint8_t direction = 0;  // 0 the strategy's own, 1 long, 2 short, 3 both
  bool trading = true;
  int32_t candle_seconds = 60;
  bool skip_quiet = false;
};

// Takes a saved run's settings text (JSON): "common" sets direction, size and
// trading; "candle_seconds" of 1 or more sets the candle length, at most a
// day; "skip_quiet" a boolean. Unreadable text changes nothing.
void saved_settings_apply(TesterRunSettings& settings, std::string_view text);

// What the window returns.
struct SavedRunsLoadInputs {
  std::string strategy_file, inputs_text, settings_text;
};
struct SavedRunsClose {};
struct SavedRunsExported {
  std::string path;
};
struct SavedRunsStatus {
  std::string text;
};
using SavedRunsAction = std::variant<SavedRunsLoadInputs, SavedRunsClose, SavedRunsExported, SavedRunsStatus>;

}  // namespace qx::app
