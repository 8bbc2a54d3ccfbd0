#pragma once
// The process's priority at start: a program started from a launcher at a
// lowered priority (a positive nice value, an idle or low I/O class) is put
// back to normal, best effort; what changed is written to perf.log.
#include <cstdint>
#include <string>

namespace qx::app {

// Priority class values as the program reports them.
inline constexpr uint32_t kClassIdle = 0x40, kClassBelowNormal = 0x4000, kClassNormal = 0x20,
                          kClassAboveNormal = 0x8000, kClassHigh = 0x80, kClassRealtime = 0x100;

struct StartPriority {
  uint32_t class_before = 0, class_after = 0;
  uint32_t memory_before = 0, memory_after = 0;  // Linux has none: 0, as a failed query
  int32_t io_before = -1, io_after = -1;         // 0 very low, 1 low, 2 normal, 3 high; -1 unknown
  bool raised = false;
};

// The class of a nice value: 19 idle, 1..18 below normal, 0 normal, -1..-10 above normal, below high.
uint32_t priority_class_of_nice(int nice);
// "idle", "below normal", "normal", "above normal", "high", "realtime", "unknown" (0), else "other".
std::string priority_class_name(uint32_t value);
// The I/O priority of an ioprio value: idle class 0, best effort 5..7 low (1), other best effort
// or none normal (2), real time high (3).
int32_t io_priority_of(int ioprio);

// Raises what is below normal; `raised` tells whether anything went up.
StartPriority raise_start_priority();

// "<time stamp> start priority: class <a> -> <b>, memory <m> -> <n>, io <i> -> <j>".
std::string start_priority_line(const StartPriority& p, int64_t wall_ns);

}  // namespace qx::app
