#pragma once
// What an instance's script wants drawn, kept in time order: plot series,
// background and candle colours, marks (at most 50,000), zones, ladders and
// the output log.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qx::strat {

// Position of an output on the time axis, compared field by field.
struct OutputKey {
  int64_t time = 0;
  uint16_t bar_seq = 0;
  uint16_t a = 0, b = 0, c = 0;
  auto operator<=>(const OutputKey&) const = default;
};

struct PlotPoint {
  OutputKey key;
  double value = 0;  // NaN draws nothing
  uint32_t color = 0;
};
struct ColorPoint {
  OutputKey key;
  uint32_t color = 0;
};
struct MarkEntry {
  OutputKey key;
  double price = 0;
  uint32_t style = 0, color = 0;
  uint32_t text_offset = 0, text_length = 0;
  uint8_t retract = 0;  // 0 closed bar; 1 rerun, retractable; 2 rerun, kept
};
struct ZoneEntry {
  OutputKey key;
  double low = 0, high = 0;
  uint32_t text_offset = 0, text_length = 0;
  uint8_t final = 1;  // 0: made by a rerun from a record without flag bit 0
};
struct LadderEntry {
  OutputKey key;
  double price = 0;
  uint32_t text_offset = 0, text_length = 0;
  bool rerun = false;
};

inline constexpr size_t kMaxMarks = 50000;
inline constexpr size_t kLogLines = 1000;

struct InstanceOutputs {
  std::vector<std::vector<PlotPoint>> plots;
  std::vector<ColorPoint> background, candle_colors;
  std::deque<MarkEntry> marks;  // a deque: the cap drops from the front without moving the rest
  std::vector<ZoneEntry> zones;
  std::vector<LadderEntry> ladders;
  std::string text;
  uint64_t dead_text_bytes = 0;
  uint64_t dropped_marks = 0;
  uint64_t changes = 0;
  std::deque<std::string> log;
  uint64_t alerts = 0;
};

void plot_series_put(std::vector<PlotPoint>& series, const OutputKey& key, double value, uint32_t color);
void color_series_put(std::vector<ColorPoint>& series, const OutputKey& key, uint32_t color);
void marks_insert(InstanceOutputs& out, const MarkEntry& mark);
// Removes what an earlier run of the bar at `key` made and may make again.
void retract_bar_outputs(InstanceOutputs& out, const OutputKey& key);
// One line of the output log (the last 1000 kept); "ALERT: " lines count as alerts.
void strat_log_append(InstanceOutputs& out, std::string line);

}  // namespace qx::strat
