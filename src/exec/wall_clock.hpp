#pragma once
// The wall clock of the live side: UTC time in ns since the Unix epoch. A
// live session reads it through one function it is given, so that it can run
// on another clock than the system's (a session across midnight in tests).
// It is called from the session's threads at once: it must be thread-safe.
#include <chrono>
#include <cstdint>
#include <functional>

namespace qx::exec {

using WallClock = std::function<int64_t()>;

inline int64_t system_wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qx::exec
