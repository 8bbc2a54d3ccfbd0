#pragma once
// What the "Cloud sync" window shows and asks for in one frame, the age text of the
// last sync (shared with the status bar's indicator), and the sync server's token typed
// into the window: written to the credential store on the thread "qx-sync-token" (a
// keyring may ask the user first), never into settings.json.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/worker.hpp"

namespace qx::keychain {
class Keychain;
}

namespace qx::app::cloud {

// "just now", "N s ago", "N min ago" or "N h ago".
std::string sync_age_text(uint64_t seconds);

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

}  // namespace qx::app::cloud
