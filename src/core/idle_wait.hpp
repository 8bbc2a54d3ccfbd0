#pragma once
// How long a worker thread that found nothing to do sleeps before it looks
// again: the buffer-pool provisioner, the engine shards, the recorder and the
// live-session worker all read this one process-wide value before each idle
// wait, each with a floor of its own. The application sets it from its
// performance mode ("max" 0, "light" 10 ms, otherwise 5 ms).
#include <atomic>
#include <cstdint>

namespace qx::core {

inline constexpr uint64_t kIdleWaitDefaultNs = 5'000'000;

// The value itself, in nanoseconds (5 ms until the application sets it).
std::atomic<uint64_t>& process_idle_wait_ns();

// How much history the charts may hold, as a percentage of their full memory
// budgets: the application sets it from its performance mode ("max" 100,
// "light" 25, otherwise 50); the resting-order history and the acceptance pane
// of every chart read it when they paint.
std::atomic<uint32_t>& process_detail_percent();

}  // namespace qx::core
