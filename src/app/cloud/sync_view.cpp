#include "app/cloud/sync_view.hpp"

#include <thread>

#include "keychain/keychain.hpp"
#include "platform/thread.hpp"

namespace qx::app::cloud {

std::string sync_age_text(uint64_t s) {
  if (s < 10) return "just now";
  if (s < 60) return std::to_string(s) + " s ago";
  if (s < 3600) return std::to_string(s / 60) + " min ago";
  return std::to_string(s / 3600) + " h ago";
}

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

}  // namespace qx::app::cloud
