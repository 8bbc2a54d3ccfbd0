#pragma once
// Starting a Parquet export from the export window and reading its one result: the
// window checks its fields, the thread "qx-export" writes "<file>.partial" and renames it
// into place, and the frame polls the result without waiting.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qx::exporter {
struct ExportProgress;
}

namespace qx::app {

// One recorded instrument the window lists: its folder name and its recorded days.
struct ExportRecording {
  uint8_t venue = 0;
  std::string symbol;
  uint64_t days = 0;                     // at least 1 in a listed entry
  uint32_t first_day = 0, last_day = 0;  // YYYYMMDD
};

// The export window's fields as they are when "Export to Parquet" is pressed.
struct ExportForm {
  std::optional<ExportRecording> recording;  // none: the selection is outside the list
  std::string from, to;
  uint32_t dataset = 0;  // 0 trades, 1 bars, 2 book (higher: book)
  uint64_t depth = 10;
  uint32_t interval_s = 1;
  std::string folder;
  std::string recordings_root;
};

struct ExportResultSlot;

// The running export the window holds.
struct ExportWorker {
  std::shared_ptr<ExportResultSlot> result;
  std::shared_ptr<exporter::ExportProgress> progress;
  std::thread thread;
  ExportWorker();
  ExportWorker(ExportWorker&&) noexcept;
  ExportWorker& operator=(ExportWorker&&) noexcept;
  // An export still running when its window's App goes (a restart after a GPU loss) runs
  // on without a listener: its thread is handed to `export_workers_finish`.
  ~ExportWorker();
};

// Waits for the exports whose App went before they ended; run once at the end of the
// process, so no export thread outlives the program's own teardown. Answers how many.
size_t export_workers_finish();
// Exports whose App went and which `export_workers_finish` has not waited for yet.
size_t export_workers_left();

// The new status text; `worker` is set when the export started.
std::string begin_export(const ExportForm& form, std::optional<ExportWorker>& worker);
// The trimmed folder joined with the file name, with one "/" between them.
std::string export_output_path(const std::string& folder, const std::string& file_name);

struct ExportPoll {
  std::string status;
  bool finished_toast = false;  // "Export finished."
};
// None while the export runs (ask for a repaint within 200 ms); else the outcome, and the
// worker is released.
std::optional<ExportPoll> poll_export_result(std::optional<ExportWorker>& worker);

}  // namespace qx::app
