/*
 * Records a graphics device loss in process-wide flags that the window loop reads, and limits how
 * often a loss may lead to a new window.
 */
#include "app/start/restart.hpp"

#include <string>

#include "analytics/consent.hpp"
#include "app/start/crash_log.hpp"

namespace qx::app {

std::atomic<bool> gpu_lost{false};
std::atomic<bool> gpu_restart_requested{false};

void on_gpu_device_lost(std::string_view reason, CloseWindowFn close, void* ctx) {
  gpu_lost.store(true);
  append_crash_log("GPU device lost: " + std::string(reason) + "; restarting the renderer");
  gpu_restart_requested.store(true);
  analytics::analytics_tally_crash("gpu_lost");
  if (close) close(ctx);
}

bool RestartPolicy::accept_loss(int64_t now_ns) {
  while (!times_.empty() && now_ns - times_.front() >= kLossWindowNs) times_.pop_front();
  // A refused loss isn't stored. Losses at 0, 10, 20, 30 and 40 s are accepted; one at 50 s is
  // refused.
  if (times_.size() >= 5) return false;
  times_.push_back(now_ns);
  return true;
}

}  // namespace qx::app
