#pragma once
// What the "Cloud sync" window shows and asks for in one frame, and the sync server's token
// typed into the window: written to the credential store on the thread "qx-sync-token" (a
// keyring may ask the user first), never into settings.json.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/worker.hpp"
#include "core/json.hpp"

namespace qx::keychain {
class Keychain;
}

namespace qx::app {

struct CloudSyncView {
  bool sync_enabled = false;
  std::optional<bool> enable_request;
  std::string backend = "folder";
  std::optional<std::string> backend_request;
  // Edit buffers; a commit (Enter or leaving the field) asks for the setting to be written.
  std::string folder_text, server_text, token_text;
  bool folder_commit = false, server_commit = false, token_commit = false;
  bool job_running = false;
  bool sync_now_request = false;
  SyncStatus status;
  std::vector<sync::ItemCount> item_counts;
  const sync::SyncReport* last_report = nullptr;
  std::vector<std::string> conflict_log;
  std::string token_status;  // the outcome of the last token save
};

// The token save under way: its answer, once the thread wrote (or failed).
struct SyncTokenJob {
  std::mutex mu;
  bool done = false;
  std::optional<std::string> error;
};
// Stores the token (empty: removes it) under Ostrevo/settings/sync.server_token.
std::shared_ptr<SyncTokenJob> sync_token_save_start(keychain::Keychain& kc, std::string token);
// The status text once the job answered ("Server token saved." / "...removed." / the error).
std::optional<std::string> sync_token_poll(std::shared_ptr<SyncTokenJob>& job, bool removed);

// The count of the data folder's syncable files by kind, made once on the thread
// "qx-sync-count"; the window polls it once a frame and never waits for it.
struct SyncCountJob {
  std::mutex mu;
  std::optional<std::vector<sync::ItemCount>> counts;
};
using SyncCountFn = std::function<std::vector<sync::ItemCount>(const std::string& data_folder)>;
// Starts a count (`count` empty: the files as a sync counts them); none when the thread
// could not be made.
std::shared_ptr<SyncCountJob> sync_count_start(std::string data_folder, SyncCountFn count = {});
// Takes the counts once they arrived (the job is then dropped); false while under way.
bool sync_count_poll(std::shared_ptr<SyncCountJob>& job, std::vector<sync::ItemCount>& counts);

// What the Cloud sync window's pass keeps between frames: the texts last read from or
// written to "sync.folder" and "sync.server_url", whether they were read since the window
// opened or since the last change, and the count under way.
struct CloudSyncPass {
  bool snapshot_taken = false;
  std::string stored_folder, stored_server;
  std::shared_ptr<SyncCountJob> count;
};
// Writes one setting and saves it; the store's reason when it refused the value.
using SyncSettingWrite = std::function<std::optional<std::string>(std::string_view key, core::JsonValue value)>;
// After a change of the switch, the way of syncing, the folder or the server address:
// the next sync starts at once from a clean slate and the window reads the texts again.
void cloud_sync_reset(CloudSyncPass& pass, CloudSyncState& worker);
// Carries out what the window asked for this frame, in order: the switch, the way of
// syncing, the folder and the server address (each written when committed), "Sync now".
// Each change starts the next sync at once and has the texts read again.
void cloud_sync_apply(const CloudSyncView& v, CloudSyncPass& pass, CloudSyncState& worker,
                      const SyncSettingWrite& write, std::vector<std::string>& toasts);

}  // namespace qx::app
