#pragma once
// The desktop compositor's refresh grid: its refresh period and how long ago its last
// vertical blank was, read from the window system's swap counters (GLX_OML_sync_control)
// where it keeps them. A virtual display such as Xvfb keeps none.
#include <cstdint>
#include <optional>

struct GLFWwindow;

namespace qx::gui {

struct VblankTiming {
  int64_t period_ns = 0;          // one refresh
  int64_t last_vblank_ago_ns = 0;  // how long before the read the last vertical blank was
};

// The timing from the raw counters: the rate as a fraction (refreshes per second), the
// time of the last blank and the time of the read, both in microseconds of one clock.
// None for a rate that is not positive or a period outside [1 ms, 100 ms]: a counter that
// says 5000 Hz or 2 Hz is not a display's.
std::optional<VblankTiming> vblank_timing_from_counters(int64_t rate_num, int64_t rate_den, int64_t blank_us,
                                                        int64_t now_us);

// Reads the window's counters; none where the window system gives none.
std::optional<VblankTiming> read_compositor_vblank(GLFWwindow* window);

}  // namespace qx::gui
