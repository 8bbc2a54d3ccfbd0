#pragma once
// Two workers of a window run: the repaint bell "qx-app-bell", which turns
// data wake-ups into repaint requests (paced by the present mode and the
// performance mode), and the process sampler "qx-proc-sampler".
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace qx::spsc {
class WakeSignal;
}

namespace qx::app {

// Display grid and latest frame start, shared by the UI, the presentation side and the bell.
struct PresentPacing {
  std::atomic<int64_t> period_ns{0};
  std::atomic<int64_t> anchor_ns{0};
  std::atomic<int64_t> lead_ns{6'000'000};
  std::atomic<int64_t> updated_ns{0};
  std::atomic<int64_t> frame_start_ns{0};
  std::atomic<bool> grid_from_compositor{false};
  bool mailbox = false;
};

// What the bell needs of the toolkit; both calls are safe from any thread.
class BellToolkit {
 public:
  virtual ~BellToolkit() = default;
  virtual bool minimized() const = 0;
  virtual void request_repaint() = 0;
};

// The hold before a data repaint (ns, 0 for none): the present-mode hold and
// the minimum interval of the performance mode, from the values at `now`.
int64_t bell_present_hold(const PresentPacing& p, int64_t now);
int64_t bell_interval_hold(uint8_t mode, bool unfocused, int64_t last_request, int64_t now);

// The bell thread with its stop flag; stop() sets the flag, wakes it and joins.
class RepaintBell {
 public:
  RepaintBell(std::shared_ptr<spsc::WakeSignal> wake, std::shared_ptr<PresentPacing> pacing,
              std::shared_ptr<BellToolkit> toolkit);
  ~RepaintBell();
  void stop();

 private:
  void run();
  std::shared_ptr<spsc::WakeSignal> wake_;
  std::shared_ptr<PresentPacing> pacing_;
  std::shared_ptr<BellToolkit> toolkit_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The GPU poller "qx-app-gpu": after the UI has submitted GPU work it polls
// the device once off the UI thread, so completion work never waits for the
// UI. With OpenGL a lost device is seen by the UI thread's reset check, so the
// poll given here may do nothing; the thread keeps the same life and stop.
class GpuPoller {
 public:
  explicit GpuPoller(std::function<void()> poll_device);
  ~GpuPoller();  // sets stop, wakes the thread and joins it
  // After a submission: raise the generation and wake the thread.
  void submitted();
  uint64_t polls() const { return polls_.load(); }

 private:
  std::function<void()> poll_;
  std::mutex lock_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::atomic<uint64_t> polls_{0};
  std::thread thread_;
};

// The latest process sample; zeros before the first.
struct ProcSample {
  std::mutex lock;
  uint64_t private_bytes = 0;
  uint64_t working_set = 0;
  uint64_t peak_working_set = 0;
  uint32_t thread_count = 0;
};

// The process's memory figures of one query: private, resident and peak resident bytes.
struct ProcMemory {
  uint64_t private_bytes = 0;
  uint64_t working_set = 0;
  uint64_t peak_working_set = 0;
};

// Stores one sample: a memory query or a thread count that failed (none) publishes
// zeros for its part rather than keeping the previous values.
void proc_sample_store(ProcSample& s, const std::optional<ProcMemory>& memory, std::optional<uint32_t> threads);

// Reads the process's figures from /proc/self now: the memory from its status and
// memory summary (either unreadable fails the memory query), the threads by listing
// its tasks.
void proc_sample_now(ProcSample& s);

// Samples every 2 s until destroyed.
class ProcSampler {
 public:
  explicit ProcSampler(std::shared_ptr<ProcSample> sample);
  ~ProcSampler();

 private:
  std::shared_ptr<ProcSample> sample_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qx::app
