/*
 * Three background threads serve a window run: one paces repaint requests after data wakes, one
 * polls the GPU after submissions, one samples process memory and thread count. Each runs a loop
 * until its stop flag is set, and its owner's destructor sets the flag, wakes the thread and joins
 * it. The bell takes its pacing from atomics that other threads write, while the poller and the
 * sampler guard their state with a mutex and condition variable.
 */
#include "app/frame/workers.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/frame/frame.hpp"
#include "app/start/clock.hpp"
#include "app/start/crash_log.hpp"
#include "spsc/wake.hpp"

namespace qx::app {

// Aims at half a period after the latest frame start, or 4 ms after it while the period is
// unknown. With a period of 16,666,666 ns and a frame begun 3,000,000 ns ago, the hold is
// 5,333,333 ns; a target already passed gives 0, and 50 ms is the ceiling.
int64_t bell_present_hold(const PresentPacing& p, int64_t now) {
  if (!p.mailbox) return 0;
  const int64_t period = p.period_ns.load();
  const int64_t target = p.frame_start_ns.load() + (period > 0 ? (period >> 1) : 4'000'000);
  const int64_t d = target - now;
  return d >= 1 ? std::min<int64_t>(d, 50'000'000) : 0;
}

int64_t bell_interval_hold(uint8_t mode, bool unfocused, int64_t last_request, int64_t now) {
  int64_t interval = 0;
  if (mode == 1 && unfocused) interval = 50'000'000;
  if (mode == 2) interval = unfocused ? 100'000'000 : 33'333'333;
  if (interval == 0) return 0;
  const int64_t d = last_request + interval - now;
  // In mode 2 with focus, a request made 10,000,000 ns ago leaves 23,333,333 ns. The cap keeps a
  // last request stamped later than `now` from holding longer than one interval.
  return d >= 1 ? std::min(d, interval) : 0;
}

RepaintBell::RepaintBell(std::shared_ptr<spsc::WakeSignal> wake, std::shared_ptr<PresentPacing> pacing,
                         std::shared_ptr<BellToolkit> toolkit)
    : wake_(std::move(wake)), pacing_(std::move(pacing)), toolkit_(std::move(toolkit)) {
  // The bell rings the window's frames and the poller drives its GPU work: both run at
  // the window thread's priority.
  thread_ = spawn_named(
      "qx-app-bell", [this] { run(); }, platform::ThreadPlace::BesideWindow);
}

RepaintBell::~RepaintBell() {
  stop();
}

void RepaintBell::stop() {
  // The flag goes up before the wake, so the woken thread finds it set; the joinable test lets the
  // destructor follow an explicit stop().
  stop_.store(true);
  wake_->notify();
  if (thread_.joinable()) thread_.join();
}

void RepaintBell::run() {
  uint32_t idle = 0;
  while (!stop_.load()) {
    const bool woken = wake_->signal_wait(0, std::chrono::milliseconds(100));
    if (stop_.load()) break;
    if (!woken) {
      if (!toolkit_->minimized()) continue;
      ++idle;
      // A minimized window is repainted on timed-out waits: each one in mode 0, every fifth
      // otherwise, so about every 500 ms.
      if (performance_mode.load() == 0 || idle % 5 == 0) toolkit_->request_repaint();
      continue;
    }
    if (toolkit_->minimized()) continue;
    if (int64_t h = bell_present_hold(*pacing_, clock_now_ns()); h > 0)
      std::this_thread::sleep_for(std::chrono::nanoseconds(h));
    // The clock is read again, so time slept in the first hold counts towards the interval.
    if (int64_t h = bell_interval_hold(performance_mode.load(), window_unfocused.load(), last_bell_request_ns.load(),
                                       clock_now_ns());
        h > 0)
      std::this_thread::sleep_for(std::chrono::nanoseconds(h));
    last_bell_request_ns.store(clock_now_ns());
    toolkit_->request_repaint();
  }
}

GpuPoller::GpuPoller(std::function<void()> poll_device) : poll_(std::move(poll_device)) {
  thread_ = spawn_named(
      "qx-app-gpu",
      [this] {
        uint64_t last_seen = 0;
        std::unique_lock g(lock_);
        for (;;) {
          while (generation_ == last_seen && !stop_) cv_.wait_for(g, std::chrono::milliseconds(250));
          if (stop_) return;
          // Copied before unlocking, so a submission during the poll leaves generation_ ahead and
          // brings another pass. Several coalesce: from 3 to 5 during one poll costs one more
          // poll, not two.
          const uint64_t seen = generation_;
          g.unlock();
          if (poll_) poll_();
          polls_.fetch_add(1);
          g.lock();
          last_seen = seen;
        }
      },
      platform::ThreadPlace::BesideWindow);
}

GpuPoller::~GpuPoller() {
  {
    std::lock_guard g(lock_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void GpuPoller::submitted() {
  {
    std::lock_guard g(lock_);
    ++generation_;
  }
  cv_.notify_all();
}

void proc_sample_store(ProcSample& s, const std::optional<ProcMemory>& memory, std::optional<uint32_t> threads) {
  const ProcMemory m = memory.value_or(ProcMemory{});
  // One lock covers all four fields, so a reader holding it never sees two samples mixed.
  std::lock_guard g(s.lock);
  s.private_bytes = m.private_bytes;
  s.working_set = m.working_set;
  s.peak_working_set = m.peak_working_set;
  s.thread_count = threads.value_or(0);
}

namespace {

std::optional<ProcMemory> read_proc_memory() {
  std::ifstream status("/proc/self/status");
  std::ifstream smaps("/proc/self/smaps_rollup");
  if (!status || !smaps) return std::nullopt;
  ProcMemory m;
  bool rss = false, hwm = false;
  std::string line;
  while (std::getline(status, line)) {
    unsigned long long v = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %llu kB", &v) == 1) m.working_set = v * 1024, rss = true;
    if (std::sscanf(line.c_str(), "VmHWM: %llu kB", &v) == 1) m.peak_working_set = v * 1024, hwm = true;
  }
  bool priv = false;
  while (std::getline(smaps, line)) {
    unsigned long long v = 0;
    if (std::sscanf(line.c_str(), "Private_Clean: %llu kB", &v) == 1) m.private_bytes += v * 1024, priv = true;
    if (std::sscanf(line.c_str(), "Private_Dirty: %llu kB", &v) == 1) m.private_bytes += v * 1024, priv = true;
  }
  // The flags tell a missing line from a genuine 0 kB; one missing figure fails the whole query.
  if (!rss || !hwm || !priv) return std::nullopt;
  return m;
}

// The threads of this process: the entries of its task list.
std::optional<uint32_t> count_proc_threads() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/task", ec);
  if (ec) return std::nullopt;
  uint32_t n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    ++n;
  }
  return n;
}

}  // namespace

void proc_sample_now(ProcSample& s) {
  proc_sample_store(s, read_proc_memory(), count_proc_threads());
}

ProcSampler::ProcSampler(std::shared_ptr<ProcSample> sample) : sample_(std::move(sample)) {
  thread_ = spawn_named("qx-proc-sampler", [this] {
    std::unique_lock g(lock_);
    while (!stop_) {
      // Unlocked while reading /proc, so the destructor can set stop_ meanwhile; the wait's
      // predicate then sees it before sleeping.
      g.unlock();
      proc_sample_now(*sample_);
      g.lock();
      cv_.wait_for(g, std::chrono::seconds(2), [&] { return stop_; });
    }
  });
}

ProcSampler::~ProcSampler() {
  {
    std::lock_guard g(lock_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qx::app
