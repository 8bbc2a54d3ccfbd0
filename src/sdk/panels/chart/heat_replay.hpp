#pragma once
// Visitors of a heat replay (sizes of a row range at one step; runs of large
// resting size over a span of steps) and the small sorting and search helpers
// of the heat overlays.
#include <cstdint>
#include <span>
#include <vector>

#include "sdk/panels/chart/heat_history.hpp"

namespace qx::sdk {

// One row's decoded closing sizes at a step.
struct HeatRowSizes {
  int64_t row = 0;
  double bid = 0;
  double ask = 0;
};

// Context of heat_visit_sizes: rows [first_row, last_row] (absolute at the level) at `step`.
struct HeatSizesVisit {
  int64_t step = 0;
  int64_t first_row = 0, last_row = -1;
  double unit = 1;     // size unit in lots
  double divisor = 1;  // 10^qty_exp for base units
  std::vector<HeatRowSizes>* out = nullptr;
};
// Appends (row, bid, ask) at the chosen step, skipping rows where both are 0.
void heat_visit_sizes(void* ctx, int64_t step, const HeatRowArrays& rows);

// A run of large resting size at one row and side.
struct HeatWall {
  int64_t first = 0;  // first step
  int64_t last = 0;   // last step
  int64_t row = 0;
  float size = 0;   // decoded peak, in the visit's size units
  float score = 0;  // sort key (largest first)
  uint8_t side = 0;
};

// Context of heat_visit_walls. Steps where (step - origin) is a multiple of
// `width` are taken; each row of [first_row, last_row] and side opens a run at
// a code at or above `threshold` and closes it below (or outside the arrays).
struct HeatWallsVisit {
  int64_t width = 1, origin = 0;
  int64_t first_row = 0, last_row = -1;
  uint16_t threshold = 1;
  bool use_max = false;  // read the largest size in the column instead of the closing one
  double unit = 1, divisor = 1;
  size_t keep = 128;  // N: the list is cut to the N largest once it passes max(64, 8N)
  // running state, sized by heat_walls_visit_begin
  std::vector<int64_t> open_at[2];
  std::vector<uint16_t> peak[2];
  int64_t prev = INT64_MIN;
  std::vector<HeatWall>* out = nullptr;
};
void heat_walls_visit_begin(HeatWallsVisit& v);
void heat_visit_walls(void* ctx, int64_t step, const HeatRowArrays& rows);
// Closes every run still open, ending it at `last_step`.
void heat_walls_visit_end(HeatWallsVisit& v, int64_t last_step);

// A timed record of the heat overlays' extras.
struct HeatEvent {
  uint64_t key = 0;
  int64_t time = 0;
  uint8_t kind = 0;
  double value = 0;
};
// Insertion sort by (key, kind, time), ascending.
void heat_events_sort(std::span<HeatEvent> records);
// The records with this key and kind whose time lies in [from, to] (records sorted as above).
std::span<const HeatEvent> heat_events_range(std::span<const HeatEvent> sorted, uint64_t key, uint8_t kind,
                                             int64_t from, int64_t to);
// Insertion sort by score, largest first, in the total order of floats; equal scores keep their order.
void heat_walls_sort(std::span<HeatWall> walls);

}  // namespace qx::sdk
