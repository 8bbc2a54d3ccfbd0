// Which display monitor a window is on, chosen as the window system's own
// "nearest monitor" lookup does.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "gui/toolkit.hpp"

namespace qx::gui {

// The monitor that shares the largest area with the window (x, y, width, height in
// screen coordinates); when none overlaps it, the one closest to it; the first of
// equals. None without monitors.
std::optional<size_t> monitor_nearest(std::span<const MonitorInfo> monitors, std::array<int, 4> window);

}  // namespace qx::gui
