#pragma once
// Removal of old recordings: a background scan plans which day folders fall outside the
// age limit and size cap, the user approves once ("recordings_retention.txt"), and a
// background removal deletes the planned days. Only recorded days of known venues are ever
// planned: a folder tree that merely looks like venue/symbol/YYYYMMDD is left alone.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qx::core {
struct JsonValue;
}

namespace qx::app {

struct RetentionDay {
  std::string venue, symbol, path;
  uint64_t size = 0;
  uint32_t day = 0;  // YYYYMMDD
  bool is_link = false;
};

struct RetentionScanResult {
  std::vector<RetentionDay> plan;  // removal order
  bool approved = false;
};

struct RetentionOutcome {
  uint32_t removed_days = 0;
  uint64_t removed_bytes = 0;
};

struct RetentionLimits {
  uint32_t keep_days = 14;  // 0 keeps every day
  double cap_gb = 0;        // 0: no cap
};

// From data.rec_keep_days and data.rec_max_gb (null when unset).
RetentionLimits read_recording_retention(const core::JsonValue& keep_days, const core::JsonValue& max_gb);
// data.folder when set, else <data folder>/recordings.
std::string retention_recordings_root(const std::string& data_folder, const std::string& data_folder_setting);
// The UTC calendar date of a wall-clock time (ns since 1970) as days since 1970-01-01;
// a time before 1970 belongs to the day it falls in, not to the first day.
int64_t retention_today(int64_t utc_now_ns);
// The plan; `today` is days since 1970-01-01 (UTC).
RetentionScanResult retention_scan(const std::string& root, const std::string& data_folder, RetentionLimits limits,
                                   int64_t today);
// Removes each planned day that is still a real day folder three levels below the root.
RetentionOutcome retention_remove(const std::vector<RetentionDay>& plan, const std::string& root);
bool retention_marker_approves(const std::string& data_folder);
void write_retention_marker(const std::string& data_folder);

// "Removed 3 days of old recordings (1.5 GB) 2026-12-18T09:30:00.000000000Z." with the
// time of the removal's answer (ns since 1970, UTC).
std::string retention_outcome_text(const RetentionOutcome& o, int64_t utc_now_ns);

template <class T>
struct OneShot;  // a background thread's single message

enum class RetentionApproval : uint8_t { Unknown, NotApproved, Approved };

struct RetentionState {
  std::optional<int64_t> first_frame_ns;
  int64_t last_scan_start_ns = 0;  // 0: no scan due yet in this run
  std::shared_ptr<OneShot<RetentionScanResult>> scan;
  std::shared_ptr<OneShot<RetentionOutcome>> removal;
  std::thread scan_thread, removal_thread;
  std::vector<RetentionDay> plan;
  bool question_shown = false;
  bool ask_later = false;
  RetentionApproval approval = RetentionApproval::Unknown;
  std::string retention_status;

  RetentionState();
  ~RetentionState();  // joins the threads
  RetentionState(const RetentionState&) = delete;
  RetentionState& operator=(const RetentionState&) = delete;
};

// What the step needs from the App each frame.
struct RetentionInputs {
  std::string data_folder;
  std::string data_folder_setting;  // data.folder
  RetentionLimits limits;
  int64_t today = 0;                       // days since 1970 (UTC)
  int64_t utc_now_ns = 0;                  // the frame's wall-clock time, for the removal's note
  int64_t first_scan_ns = 29'999'999'999;  // the first scan waits this long after the first frame
};

// The per-frame step: takes finished results, starts removals when approved, starts scans
// 30 s after the first frame and every 6 h after.
void retention_step(RetentionState& st, const RetentionInputs& in, int64_t now_ns);
// "Remove them now and keep doing it".
void retention_approve(RetentionState& st, const RetentionInputs& in);
// Blocks until the pending scan or removal has answered or `timeout` passed.
bool retention_wait(RetentionState& st, std::chrono::milliseconds timeout);

}  // namespace qx::app
