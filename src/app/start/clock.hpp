#pragma once
// The one process clock of the window: the wall-clock time of an anchor plus
// the monotonic time elapsed since. Frames, toasts, the repaint bell and the
// present pacing all read it, so their stamps compare.
#include <cstdint>

namespace qx::app {

// Nanoseconds since 1970 on the process clock.
int64_t clock_now_ns();
// Monotonic nanoseconds (arbitrary origin) for intervals.
int64_t clock_mono_ns();
// Tests: fixes the anchor's wall time so every run stamps alike.
void clock_set_test_anchor(int64_t wall_ns);

}  // namespace qx::app
