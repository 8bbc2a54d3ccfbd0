#pragma once
// Small per-frame rules of the chart's layers: the price grouping of iceberg
// marks, the automatic row size of the acceptance pane, the volume of the
// last hour, the bars drawn under the resting-orders heat, and the lane the
// events layer takes in the heat-map mode.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bars/series.hpp"

namespace qx::sdk {

// Ticks grouped into one iceberg row for `rows` price rows on screen: the
// smallest of 1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 25, 32, 40, 50 at or above
// ceil(rows x 1.15 / 400); a current step one place above the new one stays.
uint32_t iceberg_group_step(uint32_t current, double rows);

// The acceptance pane's automatic row size from the mean range of the last
// 60 bars divided by 12, on a 1-2-5 scale; it replaces `stored` only when it
// is at least twice or at most half of it (or nothing is stored yet).
uint32_t acceptance_auto_row_size(uint32_t stored, std::span<const bars::Bar> bars);
// The acceptance pane's row size: its own when set, else the automatic one while
// the automatic row size is on, else the chart's; at least 1.
inline uint32_t acceptance_row_size(uint32_t own, bool automatic, uint32_t automatic_rows, uint32_t chart_rows) {
  const uint32_t r = own != 0 ? own : automatic ? automatic_rows : chart_rows;
  return r != 0 ? r : 1;
}

// Volume of the bars within the hour before the newest bar's end, and the span
// it covers; none when the newest bar alone is longer than an hour or nothing traded.
struct HourVolume {
  int64_t volume = 0;
  int64_t span_ns = 0;
};
std::optional<HourVolume> hour_volume(std::span<const bars::Bar> bars);

// The bars drawn under the heat: positions [first - 2, last + 2] of the visible range,
// up to the first bar in it whose state byte says it is not drawn.
inline constexpr uint8_t kBarNotDrawn = 2;
void copy_heat_bars(std::span<const bars::Bar> bars, int64_t first, int64_t last, std::vector<bars::Bar>& out);

// The events lane under a heat map: plot width and lane bottom, lane height and text size.
struct EventsLane {
  float width = 0, bottom = 0, lane = 0, scale = 1, text = 0;
};
EventsLane heat_events_lane(float panel_w, float panel_h, float text_scale, float pixels_per_point, float lane_size,
                            float base_size, bool volume_strip);

// The span of fundamentals events a chart asks for: from a day (two without
// candles) before now, or from its oldest candle, floored to the hour, up to
// the hour after now plus the look-ahead (none, 24 h, 7 days). A chart whose
// data time is more than 120 s away from the clock (a replay) counts from its
// data time and names the minute it is at.
struct FundWindow {
  int64_t start_ns = 0, end_ns = 0;
  int64_t replay_minute_ns = 0;  // 0 live
};
FundWindow fund_query_window(int64_t clock_ns, int64_t data_ns, std::optional<int64_t> oldest_candle_ns,
                             uint8_t future);

}  // namespace qx::sdk
