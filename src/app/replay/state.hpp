#pragma once
// The records the replay and import windows share, touched only on the UI thread:
// the replay block (what can be replayed, what the user chose, what is being
// prepared) and the import session (one file import from detection to outcome).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/instrument.hpp"
#include "import/sample.hpp"
#include "import/workers.hpp"

namespace qx::app {

struct ReplayDay {
  uint64_t events = 0;
  uint64_t trades = 0;
  int64_t first_ns = 0;
  int64_t last_ns = 0;
  uint32_t day = 0;  // YYYYMMDD
};

// One replayable instrument as the recordings lister gives it.
struct ReplayEntry {
  std::optional<std::pair<int64_t, int64_t>> session;  // open and close, ns UTC
  std::string symbol;
  std::vector<ReplayDay> days;  // oldest first
  std::vector<std::string> notes;
  std::string source;
  double tick_size = 0;
  double reference_price = 0;
  core::VenueCode venue = core::VenueCode::Imported;
};

enum class ReplaySpeedKind : uint8_t { Timed, AsFastAsPossible };

struct ReplaySpeed {
  const char* label;
  ReplaySpeedKind kind;
  double factor;
};

inline constexpr ReplaySpeed kReplaySpeeds[8] = {{"1x (real time)", ReplaySpeedKind::Timed, 1.0},
                                                 {"2x", ReplaySpeedKind::Timed, 2.0},
                                                 {"5x", ReplaySpeedKind::Timed, 5.0},
                                                 {"10x", ReplaySpeedKind::Timed, 10.0},
                                                 {"30x", ReplaySpeedKind::Timed, 30.0},
                                                 {"60x", ReplaySpeedKind::Timed, 60.0},
                                                 {"300x", ReplaySpeedKind::Timed, 300.0},
                                                 {"Max", ReplaySpeedKind::AsFastAsPossible, 0.0}};

// The speed row of an index; indexes past the table act as the last row.
const ReplaySpeed& replay_speed(uint64_t index);

// The replay window's block (the parts that do not hold the workspace layout).
struct ReplayBlock {
  bool window_open = false;
  bool list_loaded = false;
  // Set when the list should be read again (after an import finished).
  bool list_refresh_requested = false;
  std::vector<ReplayEntry> entries;
  uint64_t entry_index = 0;
  uint64_t day_index = 0;
  uint64_t speed_index = 0;
  std::string start_text;
  std::string status_text;
  std::string sample_note;
  // A replay is being prepared (the window shows a spinner before the status text).
  bool building = false;
};

// The five colours the replay and import windows use, by use, as the toolkit's packed
// colours; the built-in default theme's until the host hands the current palette's.
struct ReplayColors {
  uint32_t positive = 0xFFA0C626;  // #26C6A0
  uint32_t warning = 0xFF49B9E9;   // #E9B949
  uint32_t negative = 0xFF6D61F0;  // #F0616D
  uint32_t muted = 0xFF9A877D;     // #7D879A
  uint32_t accent = 0xFFFFB27F;    // #7FB2FF
};

struct ImportSniffing {
  import::OneShotReceiver<import::DetectAnswer> rx;
};
struct ImportReady {};
struct ImportImporting {
  import::OneShotReceiver<import::ImportAnswer> rx;
  std::shared_ptr<import::ImportProgress> progress;
  std::chrono::steady_clock::time_point started;
};
struct ImportDone {
  import::ImportReport report;
};
struct ImportFailed {
  std::string message;
};
using ImportPhase = std::variant<ImportSniffing, ImportReady, ImportImporting, ImportDone, ImportFailed>;

struct ImportSession {
  std::optional<import::CsvDetection> detection;
  std::optional<import::OneShotReceiver<import::ScanAnswer>> scan_rx;
  std::string path;
  ImportPhase phase;
  bool grid_edited = false;
};

// What the App holds for these windows.
struct ReplayImportState {
  ReplayBlock replay;
  std::optional<ImportSession> import;
  // The venue and name of each "qx-import" thread still running, whichever session
  // started it; each thread takes its own out when it ends.
  struct RunningImports {
    std::mutex mu;
    std::vector<std::pair<core::VenueCode, std::string>> names;
  };
  std::shared_ptr<RunningImports> running_imports = std::make_shared<RunningImports>();
  // Toast texts to show, oldest first; the window side takes them.
  std::vector<std::string> toasts;
};

// YYYYMMDD as YYYY-MM-DD.
std::string format_day_number(uint32_t day);

}  // namespace qx::app
