#pragma once
// The replay area: where a trader picks a recorded or sample day, its start time and speed, and
// replays it (leaving brings the layout back), and imports CSV files into replayable days; for a
// developer, the windows' state with bodies and the replay starter behind interfaces, and the
// "replay." commands. Owns the library qx_app_replay, the state ReplayWindowsState,
// ReplayImportState and ImportSession, and the windows "Replay and import data" and "Import:
// <file>". Uses: connection, windows.
//
// The "Replay and import data" window and the file import wizard as the frame runs
// them: the recordings list read on "qx-replay-list", the open-file dialog's answer,
// the wizard's scan and import, and the start of a replay, each answered without the
// frame ever waiting. Bodies and the replay starter sit behind interfaces.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/replay/replay_commands.hpp"
#include "app/replay/state.hpp"
#include "import/channel.hpp"

namespace qx::app {

class OpenFileDialog;

// A replay the user asked for: an entry of the list, a day (0 all, n the n-th), a start time text, a speed.
struct ReplayRequest {
  uint64_t entry = 0;
  uint64_t day = 0;
  std::string start_text;
  uint64_t speed = 0;  // index of the speed table; past its end counts as "Max"
  double factor = 0;   // above 0: paced at this factor of its own, whatever the table's row
};

struct ReplayWindowAnswers {
  bool open_file = false;
  std::optional<uint8_t> sample;  // sample kind 0..5
  bool reload = false;
  std::optional<ReplayRequest> replay;
};

struct ImportWizardAnswers {
  bool scan = false;
  bool import = false;
  std::optional<std::string> replay_symbol;  // replay the imported data of this symbol
  bool close = false;                        // the body's own Close button, as the window's
  bool cancel_import = false;                // asks the running import to stop; the window stays
};

class ReplayWindowsBody {
 public:
  virtual ~ReplayWindowsBody() = default;
  // Set by the frame before the bodies draw; the rest of the frame's facts come as arguments.
  ReplayColors colors;
  float free_height = 0;  // height of the main window's free area; 0: the whole viewport
  virtual void replay(ReplayBlock& block, bool listing, const std::string& replay_folder,
                      ReplayWindowAnswers& answers) = 0;
  virtual void wizard(ImportSession& session, bool name_importing, ImportWizardAnswers& answers) = 0;
};
ReplayWindowsBody& replay_windows_default_body();

// Starts replays; the data connection that plays one back belongs to the App.
class ReplayStarter {
 public:
  virtual ~ReplayStarter() = default;
  // A toast for a replay that cannot start; none when it started.
  virtual std::optional<std::string> start(const std::vector<ReplayEntry>& entries, const ReplayRequest& r) = 0;
  // A replay is being prepared (the frame repaints while it is).
  virtual bool loading() const { return false; }
};
inline constexpr const char* kReplayNoConnectionText = "There is no data connection here to play the recording on.";
// Works out the start and, while no replay connection exists, answers kReplayNoConnectionText.
ReplayStarter& replay_starter_default();

// The imported recordings of the replay folder as the replay window lists them (each
// entry's days with their counts and receive times, session, tick size, first price).
std::vector<ReplayEntry> list_replay_recordings(const std::string& replay_folder);
// What the replay window lists, on "qx-replay-list" and for "Play it now": the
// recordings lister's entries above, the one spot every caller goes through.
std::vector<ReplayEntry> replay_list_entries(const std::string& replay_folder);

struct ReplayWindowsState {
  ReplayImportState data;
  std::optional<import::OneShotReceiver<std::vector<ReplayEntry>>> list_rx;  // "qx-replay-list"
  std::optional<import::OneShotReceiver<std::string>> open_rx;               // the open-file dialog
};

// What "▶ Play" sends: the clamped entry, the only day of a one-day entry, a copy of
// the start text and the clamped speed row; none while the list is empty.
std::optional<ReplayRequest> replay_play_request(const ReplayBlock& block);

// Nothing of these windows is on a thread: no list being read or due again, no import
// detecting, scanning or importing.
bool replay_windows_state_settled(const ReplayWindowsState& st);
// Starts the list worker, replacing an older one; false when the thread could not start.
bool replay_list_start(ReplayWindowsState& st, const std::string& data_folder);
// "replay.play": reads the replay folder now and starts the recording that `play` names
// (venue, symbol, day, speed, start time) from that list, which then becomes the block's.
// A recording that is not there answers "Nothing to replay for {venue} {symbol} yet." and
// the list read is dropped; otherwise the starter's toast, or none.
std::optional<std::string> replay_play_now(ReplayBlock& block, const std::string& data_folder, const ReplayPlay& play,
                                           ReplayStarter& starter);
// Opens the import wizard on a file (detection runs on its own thread), replacing the
// session there is; an import that session runs goes on unseen, and the new session's
// Import waits for it (one import at a time).
void import_wizard_open_file(ReplayWindowsState& st, const std::string& path);
// A file dropped on the window: opened only while no import session exists.
bool import_dropped_file(ReplayWindowsState& st, const std::string& path);

// What the windows need from outside.
struct ReplayWindowsEnv {
  std::string data_folder;
  ReplayWindowsBody* body = nullptr;
  OpenFileDialog* dialog = nullptr;
  ReplayStarter* starter = nullptr;
  ReplayColors colors;
  float free_height = 0;  // what the main window's own panels leave; 0: unknown
};

// Both windows, once per frame. Toasts are appended; true while background work
// runs, so the frame repaints 60 ms later.
bool replay_windows_frame(ReplayWindowsState& st, const ReplayWindowsEnv& env, std::vector<std::string>& toasts);

}  // namespace qx::app
