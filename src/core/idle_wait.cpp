#include "core/idle_wait.hpp"

namespace qx::core {

std::atomic<uint64_t>& process_idle_wait_ns() {
  static std::atomic<uint64_t> v{kIdleWaitDefaultNs};
  return v;
}

}  // namespace qx::core
