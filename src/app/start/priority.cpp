/*
 * Measures the process's nice value and I/O priority, lifts what is below normal, then measures
 * again, so the result reports what the kernel granted and not what was asked for. The raw numbers
 * are first mapped to the program's own class values, and start_priority_line turns the result
 * into one line of text for perf.log.
 */
#include "app/start/priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "app/start/perf_log.hpp"

namespace qx::app {
namespace {

constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassRt = 1, kIoprioClassBe = 2, kIoprioClassIdle = 3;

int ioprio_get_self() {
  return int(syscall(SYS_ioprio_get, kIoprioWhoProcess, 0));
}
bool ioprio_set_self(int value) {
  return syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, value) == 0;
}

bool read_nice(int& nice) {
  // getpriority may return -1 as a real nice value, so only errno, cleared beforehand, tells a
  // failure apart.
  errno = 0;
  nice = getpriority(PRIO_PROCESS, 0);
  return errno == 0;
}

}  // namespace

uint32_t priority_class_of_nice(int nice) {
  if (nice >= 19) return kClassIdle;
  if (nice > 0) return kClassBelowNormal;
  if (nice == 0) return kClassNormal;
  if (nice >= -10) return kClassAboveNormal;
  return kClassHigh;
}

std::string priority_class_name(uint32_t v) {
  switch (v) {
    case 0:
      return "unknown";
    case kClassIdle:
      return "idle";
    case kClassBelowNormal:
      return "below normal";
    case kClassNormal:
      return "normal";
    case kClassAboveNormal:
      return "above normal";
    case kClassHigh:
      return "high";
    case kClassRealtime:
      return "realtime";
    default:
      return "other";
  }
}

int32_t io_priority_of(int ioprio) {
  if (ioprio < 0) return -1;
  // The class sits above bit 13 and the level in the 13 bits below. For example, 16390 is 2 * 8192
  // + 6: best effort, level 6, so low (1); 16388 has level 4 and gives normal (2).
  const int cls = ioprio >> kIoprioClassShift, level = ioprio & ((1 << kIoprioClassShift) - 1);
  if (cls == kIoprioClassIdle) return 0;
  if (cls == kIoprioClassRt) return 3;
  if (cls == kIoprioClassBe && level >= 5) return 1;
  return 2;
}

StartPriority raise_start_priority() {
  StartPriority p;
  int nice = 0;
  if (read_nice(nice)) {
    p.class_before = priority_class_of_nice(nice);
    // Idle or below normal goes back to normal (lowering nice needs the right to; best effort).
    if (nice > 0) (void)setpriority(PRIO_PROCESS, 0, 0);
    p.class_after = read_nice(nice) ? priority_class_of_nice(nice) : 0;
  }
  p.io_before = io_priority_of(ioprio_get_self());
  // An unknown priority (-1) is left alone, as are normal and high.
  if (p.io_before == 0 || p.io_before == 1) (void)ioprio_set_self((kIoprioClassBe << kIoprioClassShift) | 4);
  p.io_after = io_priority_of(ioprio_get_self());
  const bool class_up =
      (p.class_before == kClassIdle || p.class_before == kClassBelowNormal) && p.class_after == kClassNormal;
  const bool io_up = uint32_t(p.io_after) > uint32_t(p.io_before);
  p.raised = class_up || io_up;
  // When nothing went up, the measured values are dropped too, and the caller gets the defaults.
  if (!p.raised) p = StartPriority{};
  return p;
}

std::string start_priority_line(const StartPriority& p, int64_t wall_ns) {
  auto io = [](int32_t v) { return std::to_string(v < 0 ? 0 : v); };
  return perf_timestamp(wall_ns) + " start priority: class " + priority_class_name(p.class_before) + " -> " +
         priority_class_name(p.class_after) + ", memory " + std::to_string(p.memory_before) + " -> " +
         std::to_string(p.memory_after) + ", io " + io(p.io_before) + " -> " + io(p.io_after);
}

}  // namespace qx::app
