/*
 * Keeps each process-wide setting in a function-local static atomic, initialised thread-safely on
 * first use.
 */
#include "core/idle_wait.hpp"

namespace qx::core {

std::atomic<uint64_t>& process_idle_wait_ns() {
  static std::atomic<uint64_t> v{kIdleWaitDefaultNs};
  return v;
}

std::atomic<uint32_t>& process_detail_percent() {
  static std::atomic<uint32_t> v{50};
  return v;
}

}  // namespace qx::core
