/*
 * Runs the replay window and the import wizard, one frame at a time. Slow work happens elsewhere
 * and answers through one-shot receivers kept in ReplayWindowsState: open_rx for the file dialog,
 * list_rx for the folder listing. replay_windows_frame polls these first, then draws the windows,
 * and acts on a window's answers only after that window has ended. Starts go through a
 * ReplayStarter, whose optional text is shown as a toast. replay_play_now takes the direct way
 * instead, reading the folder and starting in a single call.
 */
#include "app/replay/replay_windows.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "app/connection/recording_list.hpp"
#include "app/replay/import_flow.hpp"
#include "app/replay/replay_commands.hpp"
#include "app/replay/replay_start.hpp"
#include "app/replay/review_text.hpp"
#include "app/windows/open_dialog.hpp"
#include "app/windows/window_frame.hpp"
#include "core/utf8.hpp"
#include "platform/thread.hpp"
#include "store/hist.hpp"

namespace qx::app {
namespace fs = std::filesystem;

namespace {

// Checks a request through replay_start_plan but begins no playback: a valid plan is answered with
// kReplayNoConnectionText. A plan's own toast goes first, and an invalid entry or day gives no
// message.
class DefaultStarter final : public ReplayStarter {
 public:
  std::optional<std::string> start(const std::vector<ReplayEntry>& entries, const ReplayRequest& r) override {
    const auto plan = replay_start_plan(entries, r.entry, r.day, r.start_text, r.speed);
    if (plan.kind == ReplayStartKind::Toast) return plan.toast;
    if (plan.kind == ReplayStartKind::Nothing) return std::nullopt;
    return std::string(kReplayNoConnectionText);
  }
};

// The file name as text: a byte that starts no well-formed character shows as U+FFFD.
std::string file_name_text(const std::string& path) {
  return core::utf8_lossy(fs::path(path).filename().string());
}

void open_file_dialog(ReplayWindowsState& st, OpenFileDialog& dialog) {
  auto [tx, rx] = import::one_shot_channel<std::string>();
  std::vector<FileFilter> filters = {{"Market data (*.csv, *.txt, *.tsv)", {".csv", ".txt", ".tsv"}},
                                     {"All files", {}}};
  // If the dialog does not start, open_rx is left alone, so an answer still awaited from an
  // earlier dialog can arrive.
  if (!dialog.start("Import a market-data file", std::move(filters), std::move(tx))) return;
  st.open_rx.reset();  // an older dialog's answer no longer counts
  st.open_rx.emplace(std::move(rx));
}

}  // namespace

ReplayStarter& replay_starter_default() {
  // Built on the first call and shared by all callers until the program ends, so the returned
  // reference may be kept.
  static DefaultStarter starter;
  return starter;
}

std::vector<ReplayEntry> replay_list_entries(const std::string& replay_folder) {
  return list_replay_recordings(replay_folder);
}

// Converts recording entries into the form the replay code works with. The first recorded price
// becomes the reference price, from which replay_start_plan later derives the ticks per row.
std::vector<ReplayEntry> list_replay_recordings(const std::string& replay_folder) {
  std::vector<ReplayEntry> out;
  for (RecordingEntry& r : list_recording_days(replay_folder)) {
    ReplayEntry e;
    e.session = r.session_window;
    e.symbol = std::move(r.symbol);
    e.notes = std::move(r.notes);
    e.source = std::move(r.source);
    e.tick_size = r.tick_size;
    e.reference_price = r.first_price;
    e.venue = r.venue;
    for (const RecordingEntryDay& d : r.days)
      e.days.push_back({d.event_rows, d.trade_rows, d.first_recv_ns, d.last_recv_ns, d.day});
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<ReplayRequest> replay_play_request(const ReplayBlock& b) {
  // Must come before the size() - 1 below, which would wrap around for an empty list.
  if (b.entries.empty()) return std::nullopt;
  const uint64_t entry = std::min<uint64_t>(b.entry_index, b.entries.size() - 1);
  return ReplayRequest{entry, replay_play_day(b.entries[entry], b.day_index), b.start_text,
                       std::min<uint64_t>(b.speed_index, 7)};
}

// True when no listing or import work is pending. A refresh request counts only while the replay
// window is open, and an open file dialog is not considered.
bool replay_windows_state_settled(const ReplayWindowsState& st) {
  const ReplayImportState& d = st.data;
  if (st.list_rx || (d.replay.window_open && d.replay.list_refresh_requested)) return false;
  if (import_running(d)) return false;
  if (!d.import) return true;
  return !d.import->scan_rx && !std::holds_alternative<ImportSniffing>(d.import->phase) &&
         !std::holds_alternative<ImportImporting>(d.import->phase);
}

bool replay_list_start(ReplayWindowsState& st, const std::string& data_folder) {
  auto [tx, rx] = import::one_shot_channel<std::vector<ReplayEntry>>();
  const std::string folder = (fs::path(data_folder) / "replay").string();
  try {
    // The detached thread owns its copy of the folder and the sending end, and touches nothing in
    // st, so it may outlive the window state. The list reaches the block only when
    // replay_windows_frame polls list_rx.
    std::thread([folder, tx = std::move(tx)]() mutable {
      platform::set_current_thread_name("qx-replay-list");
      tx.send(replay_list_entries(folder));
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be created. list_rx has not been touched yet, so an earlier worker's answer
    // is still awaited.
    return false;
  }
  // Replacing the receiver means that the list of an older worker, still under way, is no longer
  // taken.
  st.list_rx.reset();
  st.list_rx.emplace(std::move(rx));
  return true;
}

std::optional<std::string> replay_play_now(ReplayBlock& block, const std::string& data_folder, const ReplayPlay& play,
                                           ReplayStarter& starter) {
  // Reads the folder on the calling thread, because the entry must be known before this call can
  // start it.
  std::vector<ReplayEntry> listed = replay_list_entries((fs::path(data_folder) / "replay").string());
  const auto target = replay_play_find(listed, play);
  // Returns before the block is changed, so the window keeps its list and selection when nothing
  // matches.
  if (!target) return replay_nothing_text(play);
  block.entries = std::move(listed);
  block.list_loaded = true;
  block.entry_index = target->entry;
  // A paced speed plays at its own factor; the window shows its row of the speed table
  // when it has one.
  uint64_t speed = 7;
  // Unpaced play uses row 7. A paced speed uses the row with exactly its factor, or row 0 when
  // there is none, in which case the request's last value still carries the real factor.
  if (play.paced) {
    speed = 0;
    for (uint64_t k = 0; k < 7; ++k)
      if (kReplaySpeeds[k].factor == play.speed) speed = k;
  }
  return starter.start(
      block.entries, ReplayRequest{target->entry, target->day, play.start_text, speed, play.paced ? play.speed : 0.0});
}

void import_wizard_open_file(ReplayWindowsState& st, const std::string& path) {
  import_sniff_start(st.data, path);
}

// Tells whether the file was taken. A wizard that is already open keeps its import, and the
// dropped file is refused.
bool import_dropped_file(ReplayWindowsState& st, const std::string& path) {
  if (st.data.import) return false;
  import_sniff_start(st.data, path);
  return st.data.import.has_value();
}

bool replay_windows_frame(ReplayWindowsState& st, const ReplayWindowsEnv& env, std::vector<std::string>& toasts) {
  ReplayImportState& data = st.data;
  ReplayBlock& block = data.replay;
  // The dialog's answer opens the wizard; a dialog closed without a choice changes nothing.
  if (st.open_rx) {
    std::optional<std::string> path;
    const auto status = st.open_rx->try_recv(path);
    // Empty means no answer yet, so the receiver stays for the next frame. Every other status is
    // final, and path holds a value only for Ready.
    if (status != import::RecvStatus::Empty) st.open_rx.reset();
    if (status == import::RecvStatus::Ready) import_wizard_open_file(st, *path);
  }
  if (st.list_rx) {
    std::optional<std::vector<ReplayEntry>> list;
    const auto status = st.list_rx->try_recv(list);
    // A worker that ended without a list is waited for like one still running: the
    // receiver stays (so no other worker starts by itself) until "Refresh" or a new
    // opening replaces it, and the entries shown stay as they were.
    if (status == import::RecvStatus::Ready) {
      st.list_rx.reset();
      block.entries = std::move(*list);
      block.list_loaded = true;
      // The new list may be shorter, so a selection past its end goes back to the first entry.
      if (block.entry_index >= block.entries.size()) block.entry_index = 0;
    }
  }
  import_poll(data);
  if (block.list_refresh_requested) {
    // Cleared before the start, so that one request leads to one worker and not to one in each
    // frame.
    block.list_refresh_requested = false;
    replay_list_start(st, env.data_folder);
  }

  env.body->colors = env.colors;
  env.body->free_height = env.free_height;
  if (block.window_open) {
    // Loads the list on first opening. The list_rx test keeps later frames from starting further
    // workers while the first is awaited.
    if (!block.list_loaded && !st.list_rx) replay_list_start(st, env.data_folder);
    block.building = env.starter->loading();
    ReplayWindowAnswers answers;
    bool open = true;
    const std::string replay_folder = (fs::path(env.data_folder) / "replay").string();
    if (feature_window_begin({"Replay and import data", 780, 560, 160, 80}, open))
      env.body->replay(block, st.list_rx.has_value(), replay_folder, answers);
    // Called whether or not the begin call returned true; only the drawing of the body depends on
    // that result.
    feature_window_end();
    if (answers.sample) replay_write_sample_files(data, env.data_folder, import::SampleKind(*answers.sample));
    if (answers.open_file) open_file_dialog(st, *env.dialog);
    if (answers.reload) replay_list_start(st, env.data_folder);
    // The reload above only launches a worker, whose list is taken in a later frame at the
    // earliest, so it does not change the entries that this request's index refers to.
    if (answers.replay)
      if (auto toast = env.starter->start(block.entries, *answers.replay)) toasts.push_back(std::move(*toast));
    if (!open) block.window_open = false;
  }

  if (data.import) {
    ImportWizardAnswers answers;
    bool open = true;
    const std::string title = "Import: " + file_name_text(data.import->path);
    if (feature_window_begin({title.c_str(), 900, 640, 190, 60, "qx-import-wizard"}, open))
      env.body->wizard(*data.import, data.import->detection && import_running_for(data, data.import->detection->plan),
                       answers);
    feature_window_end();
    if (answers.scan) import_rescan_start(data);
    if (answers.cancel_import) import_cancel(data);
    // Closing wins over the other answers: an import or "play it now" given in the same frame is
    // not carried out.
    if (!open || answers.close) {
      import_window_closed(data);  // a running import is cancelled
    } else {
      if (answers.import) import_file_start(data, env.data_folder);
      if (answers.replay_symbol) {
        // Closes the wizard, so data.import must not be read from here to the end of the frame
        // without a new check.
        data.import.reset();
        // "Play it now": the folder is read in this frame so the imported symbol plays at once;
        // the list worker is restarted too and later brings the same list.
        replay_list_start(st, env.data_folder);
        block.entries = list_replay_recordings((fs::path(env.data_folder) / "replay").string());
        block.list_loaded = true;
        for (size_t i = 0; i < block.entries.size(); ++i) {
          const ReplayEntry& e = block.entries[i];
          if (e.venue != core::VenueCode::Imported || e.symbol != *answers.replay_symbol) continue;
          block.entry_index = i;
          // Plays all days (0) with no typed start, at the speed selected in the window. Only the
          // first matching entry is started.
          const ReplayRequest request{i, 0, {}, std::min<uint64_t>(block.speed_index, 7)};
          if (auto toast = env.starter->start(block.entries, request)) toasts.push_back(std::move(*toast));
          break;
        }
      }
    }
  }
  // Runs after the windows, so a dialog requested in this frame is already handled here. Its
  // answer is read at the top of a later call.
  env.dialog->frame();

  for (std::string& t : data.toasts) toasts.push_back(std::move(t));
  // The strings were moved out above; without the clear, their leftovers would be delivered again
  // in the next frame.
  data.toasts.clear();
  // Reports whether something is still awaited: the folder list, the starter, or a scan, sniff or
  // import of the open wizard.
  bool busy = st.list_rx.has_value() || env.starter->loading();
  if (data.import) {
    const bool waiting = data.import->scan_rx.has_value() ||
                         std::holds_alternative<ImportSniffing>(data.import->phase) ||
                         std::holds_alternative<ImportImporting>(data.import->phase);
    busy = busy || waiting;
  }
  return busy;
}

}  // namespace qx::app
