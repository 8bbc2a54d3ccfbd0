/*
 * Runs sniffing, trial scans and imports on detached threads and folds their answers into the one
 * ImportSession held in ReplayImportState. A start function makes a one-shot channel, moves the
 * sender into the worker and keeps the receiver in the session; import_poll, called once a frame,
 * later takes the answer and moves the phase on. A session goes from Sniffing to Ready or Failed,
 * and from Importing to Done or Failed. Two things are shared with an import thread: its
 * ImportProgress and, under a mutex, the running_imports list of venue and symbol pairs.
 */
#include "app/replay/import_flow.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "import/sample.hpp"
#include "shell/file_write.hpp"

namespace qx::app {

namespace fs = std::filesystem;

namespace {

// Starts a detached worker; false when the system refuses a thread.
template <class F>
bool spawn(F&& body) {
  try {
    // Nothing joins a detached thread, so the body must own what it uses; callers move or copy
    // plans, paths and senders into it.
    std::thread(std::forward<F>(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

void import_sniff_start(ReplayImportState& state, const std::string& path) {
  auto [tx, rx] = import::one_shot_channel<import::DetectAnswer>();
  const bool started = spawn([path, tx = std::move(tx)]() mutable { import::sniff_thread_main(path, std::move(tx)); });
  // The old session is replaced only once the thread exists, so a refused thread leaves the window
  // as it was.
  if (!started) return;
  state.import.reset();
  state.import.emplace(ImportSession{std::nullopt, std::nullopt, path, ImportSniffing{std::move(rx)}, false});
}

void import_file_start(ReplayImportState& state, const std::string& data_folder) {
  const std::string root = (fs::path(data_folder) / "replay").string();
  if (!state.import || !state.import->detection) return;
  if (import_running_for(state, state.import->detection->plan)) return;
  import::CsvImportPlan plan = state.import->detection->plan;
  std::string path = state.import->path;
  auto progress = std::make_shared<import::ImportProgress>();
  auto [tx, rx] = import::one_shot_channel<import::ImportAnswer>();
  // The worker gets its own handle to the list, not a reference to state, because an import can
  // outlive the session that started it.
  auto running = state.running_imports;
  const std::pair<core::VenueCode, std::string> name{plan.venue, plan.symbol};
  // Erases what find returns without testing it, so it must run exactly once per push_back: in the
  // worker after the import, or below when no thread started.
  const auto take_out = [running, name] {
    std::lock_guard lock(running->mu);
    running->names.erase(std::find(running->names.begin(), running->names.end(), name));
  };
  {
    // The name is listed before the thread starts; otherwise a quick worker could try to take it
    // out before it was put in.
    std::lock_guard lock(running->mu);
    running->names.push_back(name);
  }
  const bool started =
      spawn([plan = std::move(plan), path = std::move(path), root, progress, take_out, tx = std::move(tx)]() mutable {
        import::import_thread_main(std::move(plan), std::move(path), root, progress, std::move(tx));
        take_out();
      });
  if (!started) {
    take_out();
    return;
  }
  state.import->phase = ImportImporting{std::move(rx), progress, std::chrono::steady_clock::now()};
}

bool import_running(const ReplayImportState& state) {
  std::lock_guard lock(state.running_imports->mu);
  return !state.running_imports->names.empty();
}

bool import_running_for(const ReplayImportState& state, const import::CsvImportPlan& plan) {
  std::lock_guard lock(state.running_imports->mu);
  const auto& names = state.running_imports->names;
  return std::find(names.begin(), names.end(), std::pair{plan.venue, plan.symbol}) != names.end();
}

void import_rescan_start(ReplayImportState& state) {
  // A scan needs a plan, which exists only after detection has answered.
  if (!state.import || !state.import->detection) return;
  auto [tx, rx] = import::one_shot_channel<import::ScanAnswer>();
  import::CsvImportPlan plan = state.import->detection->plan;
  const bool started = spawn([plan = std::move(plan), path = state.import->path, tx = std::move(tx)]() mutable {
    import::import_scan_thread_main(std::move(plan), std::move(path), std::move(tx));
  });
  if (!started) return;
  // Dropping the previous receiver discards the answer of an earlier scan still under way, so only
  // the newest plan's result reaches the session.
  state.import->scan_rx.reset();
  state.import->scan_rx.emplace(std::move(rx));
}

void import_poll(ReplayImportState& state) {
  if (!state.import) return;
  ImportSession& s = *state.import;
  if (auto* sniff = std::get_if<ImportSniffing>(&s.phase)) {
    // The answer is held in a local because assigning s.phase destroys the ImportSniffing that
    // sniff points into; sniff must not be touched after that.
    std::optional<import::DetectAnswer> answer;
    if (sniff->rx.try_recv(answer) == import::RecvStatus::Ready) {
      if (*answer) {
        s.detection = std::move(**answer);
        s.phase = ImportReady{};
      } else {
        s.phase = ImportFailed{answer->error()};
      }
    }
  } else if (auto* running = std::get_if<ImportImporting>(&s.phase)) {
    std::optional<import::ImportAnswer> answer;
    if (running->rx.try_recv(answer) == import::RecvStatus::Ready) {
      if (*answer) {
        s.phase = ImportDone{std::move(**answer)};
        // Asks for the entry list to be read again so the new days can show up in it.
        state.replay.list_refresh_requested = true;
      } else {
        s.phase = ImportFailed{import::import_error_text(answer->error())};
      }
    }
  }
  // Handled apart from the phase, since a re-scan can be pending in any of them.
  if (s.scan_rx) {
    std::optional<import::ScanAnswer> answer;
    if (s.scan_rx->try_recv(answer) == import::RecvStatus::Ready) {
      s.scan_rx.reset();
      // A failed scan leaves the previous summary and plan in place.
      if (*answer && s.detection) {
        s.detection->scan = std::move(**answer);
        // Once the user has edited the grid, a new scan updates the summary but no longer
        // overwrites the plan's decimals and tick.
        if (!s.grid_edited) {
          import::plan_grid_from_scan(s.detection->plan, s.detection->scan);
          s.detection->plan.asset_class = core::AssetClass::CryptoSpot;
        }
      }
    }
  }
}

void import_cancel(ReplayImportState& state) {
  if (!state.import) return;
  if (auto* running = std::get_if<ImportImporting>(&state.import->phase)) running->progress->cancel.store(true);
}

void import_window_closed(ReplayImportState& state) {
  if (!state.import) return;
  // Cancel has to be set before the reset, which drops the session's hold on the progress.
  if (auto* running = std::get_if<ImportImporting>(&state.import->phase)) running->progress->cancel.store(true);
  state.import.reset();
}

bool import_plan_ready(const import::CsvDetection& d) {
  // With 200 rows examined, 199 refused still passes and 200 refused does not; an empty trial read
  // fails too.
  return d.plan.time.has_value() && d.scan.rows_examined > 0 && d.scan.rows_refused < d.scan.rows_examined;
}

namespace {

struct SampleInfo {
  const char* label;
  const char* file;
  uint32_t rows;
};

constexpr SampleInfo kSamples[6] = {
    {"Trades with buy/sell side", "sample_trades_with_side.csv", 4000},
    {"Trades without side (tick rule)", "sample_trades_no_side.csv", 4000},
    {"Quotes (top of book)", "sample_quotes.csv", 4000},
    {"Depth (book levels)", "sample_depth.csv", 3000},
    {"1-minute bars (OHLCV)", "sample_bars_1m.csv", 240},
    {"Trades + top of book", "sample_trades_and_quotes.csv", 4000},
};

}  // namespace

const char* sample_kind_label(import::SampleKind kind) {
  // The modulo keeps the index inside the table: kind 7 reads entry 1.
  return kSamples[kind % 6].label;
}
const char* sample_file_name(import::SampleKind kind) {
  return kSamples[kind % 6].file;
}
uint32_t sample_row_count(import::SampleKind kind) {
  return kSamples[kind % 6].rows;
}

void replay_write_sample_files(ReplayImportState& state, const std::string& data_folder, import::SampleKind kind) {
  if (kind > 5) return;
  const fs::path folder = fs::path(data_folder) / "replay" / "samples";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An existing folder is no error for create_directories, so the outcome is judged by ec and by
  // what is really at that path.
  if (ec || !fs::is_directory(folder, ec)) {
    state.toasts.emplace_back("The sample folder could not be created.");
    return;
  }
  const fs::path file = folder / sample_file_name(kind);
  const std::string text = import::sample_csv_text(kind, sample_row_count(kind));
  // Written whole under a temporary name and renamed over an older sample of that name.
  if (!shell::write_file_atomic(file.string(), text)) {
    state.toasts.emplace_back("The sample file could not be written.");
    return;
  }
  state.replay.sample_note = "Sample files are in " + folder.string();
  state.replay.window_open = true;
  import_sniff_start(state, file.string());
}

}  // namespace qx::app
