#pragma once
// Webhook and phone-push delivery on the thread "qx-alert-deliver": jobs offered
// without waiting on a bounded channel, a token bucket per channel, retries, and
// outcomes drained each frame.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::alert {

struct AlertFiring;

// Settings of the delivery thread.
struct AlertDeliveryConfig {
  std::vector<std::chrono::milliseconds> retry_delays{std::chrono::seconds(1), std::chrono::seconds(3),
                                                      std::chrono::seconds(9)};
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  double burst = 6.0;
  double refill_per_s = 0.5;
  uint64_t queue = 64;  // 0 counts as 1
  uint32_t retries = 3;
};

enum class AlertChannel : uint8_t { webhook = 0, push = 1 };
// "webhook" or "phone push".
std::string_view alert_channel_name(AlertChannel c);

// One post to make.
struct AlertJob {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string_view content_type;
  uint64_t alert_id = 0;  // 0 marks a test job
  AlertChannel channel = AlertChannel::webhook;
};

// What became of one job: delivered after `tries` attempts, or failed with `reason`.
struct AlertOutcome {
  bool delivered = false;
  uint32_t tries = 0;
  std::string reason;
  uint64_t alert_id = 0;
  AlertChannel channel = AlertChannel::webhook;
};

// The block shared by the store and the delivery thread.
struct AlertDeliveryLink {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<AlertJob> jobs;
  size_t capacity = 64;
  bool receiver_alive = false;  // a thread takes jobs
  bool sender_closed = false;   // the store ended
  std::deque<AlertOutcome> outcomes;
  std::atomic<bool> stop{false};
};

AlertJob webhook_job_build(std::string_view url, const AlertFiring& f);
AlertJob phone_push_job_build(std::string_view url, const AlertFiring& f);
// Queues the job when there is room and a thread takes jobs; never waits.
bool alert_job_try_send(AlertDeliveryLink& link, AlertJob job);
// Whether a delivery thread takes jobs (so a refused job found the queue full).
bool alert_delivery_running(AlertDeliveryLink& link);
// Every outcome reported so far, oldest first; never waits.
std::vector<AlertOutcome> alert_outcomes_take(AlertDeliveryLink& link);

// The thread's loop; returns when `stop` is set or the channel is closed and empty.
void alert_sender_thread(std::shared_ptr<AlertDeliveryLink> link, AlertDeliveryConfig config);
// Starts the detached thread; false when it could not be started.
bool alert_sender_start(const std::shared_ptr<AlertDeliveryLink>& link, const AlertDeliveryConfig& config);

// None when the address may be used; else the reason to show.
std::optional<std::string> webhook_address_check(std::string_view address);

}  // namespace qx::alert
