#pragma once
// Small pure helpers several chart views share: a compact date label, float
// quantities in the user's number detail, level lists, a five-stop gradient,
// readable text on a fill, contrast-raised colours, round row groupings and
// the x of a time on a bar axis.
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

}  // namespace qx::scene
