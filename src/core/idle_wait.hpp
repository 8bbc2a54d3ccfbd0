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

}  // namespace qx::core
