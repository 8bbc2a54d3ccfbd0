#include "app/cloud/sync_view.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "keychain/keychain.hpp"
#include "platform/thread.hpp"
#include "sync/job.hpp"

namespace qx::app {

std::shared_ptr<SyncTokenJob> sync_token_save_start(keychain::Keychain& kc, std::string token) {
  auto job = std::make_shared<SyncTokenJob>();
  std::thread([job, &kc, token = std::move(token)]() mutable {
    platform::set_current_thread_name("qx-sync-token");
    const std::string key = "Ostrevo/settings/sync.server_token";
    std::optional<std::string> error;
    if (token.empty()) {
      auto r = kc.remove(key);
      if (!r && r.error().kind != keychain::KeychainErrorKind::NotFound)
        error = keychain::keychain_error_text(r.error());
    } else if (auto r = kc.store(key, token); !r) {
      error = keychain::keychain_error_text(r.error());
    }
    keychain::zeroize_bytes(token.data(), token.size());
    std::lock_guard g(job->mu);
    job->error = std::move(error);
    job->done = true;
  }).detach();
  return job;
}

std::optional<std::string> sync_token_poll(std::shared_ptr<SyncTokenJob>& job, bool removed) {
  if (!job) return std::nullopt;
  std::optional<std::string> error;
  {
    std::lock_guard g(job->mu);
    if (!job->done) return std::nullopt;
    error = job->error;
  }
  job.reset();
  if (error) return "Could not save the token: " + *error;
  return removed ? "Server token removed." : "Server token saved.";
}

std::shared_ptr<SyncCountJob> sync_count_start(std::string data_folder, SyncCountFn count) {
  auto job = std::make_shared<SyncCountJob>();
  if (!count) count = [](const std::string& folder) { return sync::local_item_counts(folder); };
  try {
    std::thread([job, folder = std::move(data_folder), count = std::move(count)] {
      platform::set_current_thread_name("qx-sync-count");
      auto counts = count(folder);
      std::lock_guard g(job->mu);
      job->counts = std::move(counts);
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;  // no counts arrive and nothing is said
  }
  return job;
}

bool sync_count_poll(std::shared_ptr<SyncCountJob>& job, std::vector<sync::ItemCount>& counts) {
  if (!job) return false;
  {
    std::lock_guard g(job->mu);
    if (!job->counts) return false;
    counts = std::move(*job->counts);
  }
  job.reset();
  return true;
}

void cloud_sync_reset(CloudSyncPass& pass, CloudSyncState& worker) {
  worker.last_error.reset();
  worker.failures = 0;
  worker.sync_now = true;
  pass.snapshot_taken = false;
}

void cloud_sync_apply(const CloudSyncView& v, CloudSyncPass& pass, CloudSyncState& worker,
                      const SyncSettingWrite& write, std::vector<std::string>& toasts) {
  if (v.enable_request) {
    // A refused switch changes nothing: the switch shows the stored value again.
    if (!write("sync.enabled", core::JsonValue::boolean(*v.enable_request))) {
      cloud_sync_reset(pass, worker);
      toasts.emplace_back(*v.enable_request ? "Cloud sync is on." : "Cloud sync is off. Nothing more will be copied.");
    }
  }
  if (v.backend_request && *v.backend_request != v.backend) {
    (void)write("sync.backend", core::JsonValue::string(*v.backend_request));
    cloud_sync_reset(pass, worker);
  }
  // A refused text is dropped without a word: the reset makes the next frame read the
  // stored setting back into the field, so the field never shows an unsaved text as kept.
  const auto text = [&](bool commit, const std::string& typed, std::string& stored, const char* key) {
    if (!commit || typed == stored) return;
    stored = typed;
    (void)write(key, core::JsonValue::string(typed));
    cloud_sync_reset(pass, worker);
  };
  text(v.folder_commit, v.folder_text, pass.stored_folder, "sync.folder");
  text(v.server_commit, v.server_text, pass.stored_server, "sync.server_url");
  if (v.sync_now_request) worker.sync_now = true;
}

}  // namespace qx::app
