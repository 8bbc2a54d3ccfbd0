/*
 * Scores every monitor against the window's rectangle in one pass and keeps the index of the best.
 * Overlap and distance are worked out per axis, then combined into an area and a squared distance.
 */
#include "gui/monitors.hpp"

#include <algorithm>
#include <cstdint>

namespace qx::gui {

namespace {

// The length two intervals share, and the gap between them when they share none.
int64_t shared(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}
int64_t gap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  return std::max<int64_t>({0, b0 - a1, a0 - b1});
}

}  // namespace

std::optional<size_t> monitor_nearest(std::span<const MonitorInfo> monitors, std::array<int, 4> window) {
  const int64_t x0 = window[0], y0 = window[1];
  // A negative size counts as empty, and 64-bit sums keep a far-off position plus a size from
  // overflowing.
  const int64_t x1 = x0 + std::max(window[2], 0), y1 = y0 + std::max(window[3], 0);
  std::optional<size_t> best;
  int64_t best_area = 0, best_distance = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const MonitorInfo& m = monitors[i];
    const int64_t mx0 = m.x, my0 = m.y, mx1 = mx0 + std::max(m.width, 0), my1 = my0 + std::max(m.height, 0);
    const int64_t area = shared(x0, x1, mx0, mx1) * shared(y0, y1, my0, my1);
    const int64_t dx = gap(x0, x1, mx0, mx1), dy = gap(y0, y1, my0, my1);
    const int64_t distance = dx * dx + dy * dy;
    // Strict comparisons leave the earlier monitor in place on a tie. Distance decides just while
    // nothing overlaps.
    const bool better = !best || (area > best_area) || (area == 0 && best_area == 0 && distance < best_distance);
    if (better) best = i, best_area = area, best_distance = distance;
  }
  return best;
}

}  // namespace qx::gui
