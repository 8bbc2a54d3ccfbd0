#pragma once
// Small pure helpers several chart views share: a compact date label, float
// quantities in the user's number detail, level lists, a five-stop gradient,
// readable text on a fill, contrast-raised colours, round row groupings and
// the x of a time on a bar axis.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "scene/nav/time_axis.hpp"

namespace qx::scene {

// "05 Mar 09:30" (UTC) into 12 bytes; 0 and nothing written when the buffer is shorter.
size_t date_time_label(int64_t utc_ns, char* out, size_t out_len);
// A float quantity in the current number detail; 0 when it does not fit.
size_t fmt_quantity_f64(double v, char* out, size_t out_len);
// "0, 0.5, 1": each level in its shortest exact form.
std::string fmt_level_list(std::span<const double> levels);
// Colour at a position 0..1 along five stops.
uint32_t gradient5(const uint32_t stops[5], float pos);
// Opaque white or black, whichever reads better on the colour.
uint32_t black_or_white_on(uint32_t rgba);
// The colour, pushed toward white or black until it reaches contrast 3 on the background.
uint32_t color_with_contrast(uint32_t rgba, uint32_t background);
// A round grouping of rows (1, 2, 5, 10, 20, 25, 50 ...) so a group is at least `target` pixels.
uint32_t nice_row_factor(double unit_px, double target_px, uint32_t current);

struct AxisBar {
  int64_t slot = 0;
  int64_t start = 0;  // ns
  int64_t end = 0;    // ns
};
// x of a time on a bar axis, from the pane's left edge; a bar's start falls on its slot's left edge.
float bar_time_to_x(std::span<const AxisBar> bars, const TimeAxisView& v, int64_t time);

// The same over any list of `n` bars, bar i read as `at(i)` (an AxisBar). A bar's length is the
// smallest step between the newest bars' starts (a forming bar's trades so far say nothing of
// it); a time past the newest bar steps on by that length. 0 with no bars or before the first.
template <class At>
float bar_time_to_x_of(size_t n, const At& at, const TimeAxisView& v, int64_t time) {
  if (n == 0 || time < at(0).start) return 0;
  int64_t d = 0;
  for (size_t i = n - std::min<size_t>(n, 17) + 1; i < n; ++i) {
    const int64_t gap = at(i).start - at(i - 1).start;
    if (gap > 0 && (d == 0 || gap < d)) d = gap;
  }
  const AxisBar last = at(n - 1);
  if (d == 0) d = std::max<int64_t>(last.end - last.start, 1);
  const double p = static_cast<double>(v.last) + v.offset;
  if (static_cast<double>(time) < static_cast<double>(last.start) + static_cast<double>(d)) {
    size_t lo = 0, hi = n;  // the first bar starting after the time
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (time < at(mid).start)
        hi = mid;
      else
        lo = mid + 1;
    }
    const AxisBar b = at(lo - 1);
    const double f = std::clamp(static_cast<double>(time - b.start) / static_cast<double>(d), 0.0, 1.0);
    return static_cast<float>(v.width - 1 - v.spacing * (p - static_cast<double>(b.slot) + 1 - f));
  }
  const double f = (static_cast<double>(time) - static_cast<double>(last.start)) / static_cast<double>(d);
  return static_cast<float>(v.width - 1 - v.spacing * (p - static_cast<double>(last.slot) + 1 - f));
}

}  // namespace qx::scene
