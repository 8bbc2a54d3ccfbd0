#pragma once
// The "Export data" window: pick one recorded instrument, a dataset and a range of UTC
// days, and save them as a Parquet file. Its state lives in the App for the whole run,
// so a running export and the user's choices survive closing and reopening it. The
// recordings are listed on "qx-export-list" each time the window opens; the export
// itself runs on "qx-export". The frame never waits on either.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/export_job.hpp"
#include "import/channel.hpp"

namespace qx::app {

struct ExportWindowState {
  std::optional<import::OneShotReceiver<std::vector<ExportRecording>>> list_rx;  // "qx-export-list"
  std::optional<ExportWorker> worker;                                            // a running export
  std::vector<ExportRecording> recordings;
  std::string from, to, folder, status;
  uint64_t selected = 0;
  uint64_t dataset = 0;  // 0 trades, 1 one-minute bars, 2 order-book snapshots
  uint64_t depth = 10;   // levels per side
  uint32_t interval_s = 1;
  bool open = false;
  bool initialised = false;
};

// "export.open": every opening lists the recordings again.
void export_window_open(ExportWindowState& st);

// The window's name for a venue ("Practice feed", "Binance (public data)", else the
// venue's lower-case name).
std::string export_venue_label(uint8_t venue);
// YYYY-MM-DD of a day number YYYYMMDD.
std::string export_day_text(uint32_t day);
// The selection; the date fields take the entry's first and last day when it exists.
void select_export_recording(ExportWindowState& st, uint64_t index);
// `data.folder` when set and not empty, else the data folder's "recordings".
std::string export_recordings_root(const std::string& data_folder, const std::string& data_folder_setting);
// Every recorded instrument of the known venue folders under `root`, by venue code then
// symbol byte by byte; unreadable folders and instruments without a day are left out.
std::vector<ExportRecording> list_export_recordings(const std::string& root);
// Starts the list worker, replacing an older one (its answer is lost); false when the
// thread could not start.
bool export_list_start(ExportWindowState& st, const std::string& root);

// What the user did while the window was drawn, carried out after it.
struct ExportWindowAnswers {
  std::optional<uint64_t> pick;  // a recording picked in the list
  bool cancel = false;
  bool start = false;
};

class ExportWindowBody {
 public:
  virtual ~ExportWindowBody() = default;
  // The window's contents; fields bound to the state are edited in place.
  virtual void draw(ExportWindowState& st, const std::string& root, ExportWindowAnswers& answers) = 0;
};
ExportWindowBody& export_window_default_body();

struct ExportWindowEnv {
  std::string data_folder;
  std::string data_folder_setting;  // the text of `data.folder`, empty when unset
  ExportWindowBody* body = nullptr;
};

struct ExportFrameResult {
  bool repaint_soon = false;  // background work runs: repaint within 200 ms
  bool finished_toast = false;
};

// One frame of the window; does nothing while it is closed.
ExportFrameResult export_window_frame(ExportWindowState& st, const ExportWindowEnv& env);

inline constexpr int64_t kRepaintExportNs = 200'000'000;

}  // namespace qx::app
