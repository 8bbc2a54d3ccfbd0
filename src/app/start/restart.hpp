#pragma once
// Device loss and the window restart policy: the process-wide loss flags, the
// handler that logs a loss and closes the window, and the rule that opens the
// window again (500 ms later) unless this is the sixth loss within 120 s.
#include <atomic>
#include <cstdint>
#include <deque>
#include <string_view>

namespace qx::app {

// Set by the renderer on a failed upload and by on_gpu_device_lost; cleared before each window run.
extern std::atomic<bool> gpu_lost;
// Set by on_gpu_device_lost; read and cleared by the run loop after each window run.
extern std::atomic<bool> gpu_restart_requested;

// Asks the current window to close (and to wake so the close happens now).
using CloseWindowFn = void (*)(void* ctx);

// Logs "GPU device lost: <reason>; restarting the renderer", sets both flags,
// counts a "gpu_lost" crash and asks the window to close. Any thread.
void on_gpu_device_lost(std::string_view reason, CloseWindowFn close, void* ctx);

inline constexpr int64_t kLossWindowNs = 120'000'000'000;
inline constexpr int64_t kRestartPauseNs = 500'000'000;
inline constexpr std::string_view kRestartNotice = "The graphics driver was reset; the display was restarted.";
inline constexpr std::string_view kGiveUpCrashLine = "GPU device lost 6 times in 2 minutes; giving up";
inline constexpr std::string_view kGiveUpStderr = "qx-app: the graphics driver keeps resetting; closing";
inline constexpr std::string_view kRestartStderr = "qx-app: graphics device lost; restarting the renderer";

// The loss times of one process (monotonic ns).
class RestartPolicy {
 public:
  // A loss at `now`: true to open the window again, false to give up (exit 1).
  bool accept_loss(int64_t now_ns);
  size_t recent() const { return times_.size(); }

 private:
  std::deque<int64_t> times_;
};

}  // namespace qx::app
