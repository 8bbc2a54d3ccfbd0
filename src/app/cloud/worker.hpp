#pragma once
// The cloud sync worker: decides when to sync, runs each sync as one job on the thread
// "qx-sync", takes its reply without waiting, and keeps what the status bar and the
// Cloud sync window show. Everything here runs on the UI thread; the App drives it once
// per frame through `cloud_sync_worker` and a `CloudSyncHost` it implements.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "sync/job.hpp"

namespace qx::app {

// The sync settings as read this frame.
struct CloudSyncSettings {
  core::JsonValue enabled;       // sync.enabled; only the boolean true means on
  core::JsonValue auto_minutes;  // sync.auto_minutes; a non-integral or unreadable value counts as 5
  std::string backend;           // sync.backend
  std::string folder;            // sync.folder
  std::string server_url;        // sync.server_url
  // The server's account token, read on the sync thread when a server sync starts
  // (the credential store may block): none when no token is kept, else the text of
  // why it could not be read. Never written to a file, a log or a message.
  std::function<std::expected<std::optional<std::string>, std::string>()> read_server_token;
};

// What the worker needs of the App.
class CloudSyncHost {
 public:
  virtual ~CloudSyncHost() = default;
  virtual CloudSyncSettings sync_settings() = 0;
  virtual std::string data_folder() = 0;
  virtual bool frame_probe_attached() = 0;
  // Open panels write their settings into the layout; then the watchlists to save.
  virtual std::vector<sync::WatchlistSnapshot> watchlist_snapshots() = 0;
  // The live settings as the text of settings.json, and their revision counter.
  virtual std::string settings_json() = 0;
  virtual uint64_t settings_revision() = 0;
  virtual void push_toast(std::string text) = 0;
  virtual void request_repaint_within(std::chrono::milliseconds d) = 0;
  // Replaces the live settings (keeping trading.confirm_live), key bindings and adds
  // received watchlist symbols; the worker has already dropped stale settings.
  virtual void apply_sync_reply(const sync::SyncJobResult& reply) = 0;
  virtual uint64_t wall_clock_ms() = 0;
};

struct JobSlot;  // the one-reply channel between a job thread and the worker

struct CloudSyncState {
  std::shared_ptr<JobSlot> in_flight;  // present while a job runs
  std::thread job_thread;
  uint64_t revision_at_start = 0;
  bool started = false;
  bool sync_now = false;
  std::optional<int64_t> next_due_ns;
  uint32_t failures = 0;
  std::optional<std::string> last_error;
  std::optional<std::pair<int64_t, sync::SyncReport>> last_success;
  std::vector<sync::ItemCount> item_counts;
  std::vector<std::string> conflict_log;

  CloudSyncState();
  ~CloudSyncState();  // joins a job still running
  CloudSyncState(const CloudSyncState&) = delete;
  CloudSyncState& operator=(const CloudSyncState&) = delete;
};

struct SyncStatus {
  enum class Kind : uint8_t { Off, Syncing, Problem, Waiting, Report };
  Kind kind = Kind::Off;
  std::string text;
  int64_t age_s = 0;
};

// The per-frame step; `now_ns` is the App's monotonic clock.
void cloud_sync_worker(CloudSyncState& st, CloudSyncHost& host, int64_t now_ns);
SyncStatus cloud_sync_status(const CloudSyncState& st, bool enabled, int64_t now_ns);
// Seconds until a retry after `failures` failures in a row (counted after this one).
int64_t sync_retry_delay_s(uint32_t failures, int64_t auto_minutes);
int64_t read_auto_minutes(const core::JsonValue& v);
// The sync run's time: whole milliseconds since 1970, 0 for a clock that reads earlier.
uint64_t sync_wall_clock_ms(std::chrono::system_clock::time_point t);
// Blocks until the job in flight has replied or `timeout` passed; true when a reply waits.
bool cloud_sync_wait_reply(CloudSyncState& st, std::chrono::milliseconds timeout);

}  // namespace qx::app
