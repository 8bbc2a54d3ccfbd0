#pragma once
// What the usage-data window and the opt-in notice do to the shared usage store:
// turning counting on or off, saving the server address, the snapshots the window
// draws from, and the three jobs that run on threads of their own ("qx-analytics-view",
// "qx-analytics-delete", "qx-analytics-upload"), each answering with one text.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "analytics/consent.hpp"
#include "analytics/store.hpp"

namespace qx::app {

// One job's answer, taken by the window without waiting.
struct UsageReply {
  std::mutex mu;
  std::optional<std::string> text;
  bool ended = false;  // the job is over (with or without a text)
};
using UsageReplyPtr = std::shared_ptr<UsageReply>;
// The text once the job answered; the slot is then empty.
std::optional<std::string> usage_reply_take(UsageReplyPtr& slot);

// Turns counting on or off and saves the record. When the save fails, the record in
// memory goes back to what it was (so no later save writes the unsaved choice) and
// counting stays off.
std::expected<void, analytics::UsageIoError> usage_set_consent(analytics::UsageStore& s, bool on);

// Saves a typed server address: "" on success with the status text, or the "Not
// saved: ..." text; a failed save keeps the address that was saved before.
std::string usage_save_endpoint(analytics::UsageStore& s, const std::string& typed);

struct UsageWindowSnapshot {
  std::string endpoint;
  std::string install_id;
  std::optional<std::string> last_send;
  uint64_t pending = 0;
  uint64_t sent = 0;
  analytics::Consent consent = analytics::Consent::Unset;
  bool counting = false;
};
UsageWindowSnapshot usage_window_snapshot(analytics::UsageStore& s);

// The bodies of the three jobs (the window starts them on their threads).
std::string usage_view_job(analytics::UsageStore& s);
std::string usage_delete_job(analytics::UsageStore& s);
std::string usage_upload_job(analytics::UsageStore& s);

// Starts a job on its named thread; the reply slot, or none when no thread could start.
enum class UsageJob : uint8_t { view, remove, upload };
std::optional<UsageReplyPtr> usage_start_job(const analytics::UsageStorePtr& s, UsageJob job);

}  // namespace qx::app
