#pragma once
// What an instance's script wants drawn, kept in time order: plot series,
// background and candle colours, marks (at most 50,000), zones and rays,
// ladders, watch rows and the output log; and the step that turns one
// update's output entries into them (alert and log rate limits included).
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "wasm/out.hpp"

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
  double price = 0;               // price steps; NaN for a mark placed above or below the bar
  uint32_t style = 0, color = 0;  // style: the declared shape
  uint32_t text_offset = 0, text_length = 0;
  uint8_t retract = 0;   // 0 closed bar; bit 0 set: a rerun's mark the next rerun removes
  uint8_t position = 0;  // above 1, below 2 (only for a mark without a price)
  uint8_t event = 0;     // 1: written by init or a handler; later writes on the bar join it
  uint16_t number = 0;
  uint16_t count = 1;  // writes joined into an event mark
};
// A zone (kind 0) or a ray (kind 1, low = high).
struct ZoneEntry {
  OutputKey key;
  double low = 0, high = 0;  // price steps
  uint32_t text_offset = 0, text_length = 0;
  uint8_t final = 1;  // 0: made by a rerun from a record without flag bit 0
  uint8_t kind = 0;
  uint8_t style = 0;    // the declared style
  uint8_t display = 0;  // bit 0: provisional; the record's flags from bit 1
  uint16_t number = 0;
  uint16_t label = 0;  // 1 + position in the label table; 0 none
  uint32_t color = 0;
  uint32_t state = 0;  // set by the drawing's later life (touched, crossed)
  bool ended = false;
  uint64_t serial = 0;               // tells drawings apart for the core's zone table
  std::optional<OutputKey> end_key;  // the newest bar's key when the drawing ended
};
struct LadderEntry {
  OutputKey key;
  double price = 0;  // price steps
  uint32_t text_offset = 0, text_length = 0;
  bool rerun = false;
  uint16_t number = 0;
  uint32_t color = 0;
  int64_t time = 0;  // update time of the last write; the entry goes 10 s after it
};
// The watched values one update wrote, one per declared watch (NaN where none).
struct WatchRow {
  std::vector<double> values;
  OutputKey key;
};
// A raised alert: its number, the update time, its word and its text.
struct AlertItem {
  uint64_t number = 0;
  int64_t time = 0;
  uint32_t color = 0;
  uint32_t text_offset = 0, text_length = 0;
};
// When an alert number last fired.
struct AlertMemory {
  bool has_key = false;
  OutputKey key;
  int64_t last_fire = INT64_MIN;
};

inline constexpr size_t kMaxMarks = 50000;
inline constexpr size_t kLogLines = 1000;
inline constexpr size_t kMaxDrawings = 20000;
inline constexpr size_t kMaxWatchRows = 5000;
inline constexpr size_t kMaxAlertItems = 1000;
inline constexpr size_t kMaxLabels = 65535;
inline constexpr uint32_t kAlertsPerMinute = 10;
inline constexpr uint32_t kLogLinesPerSecond = 100;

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
  uint64_t log_lines_written = 0;  // every line ever appended, also those the cap has dropped
  uint64_t alerts = 0;
  std::vector<WatchRow> watch_rows;
  std::deque<AlertItem> alert_items;  // the newest 1000 raised alerts
  std::vector<std::string> labels;    // drawing labels, numbered from 1
  std::vector<AlertMemory> alert_memory;
  int64_t alert_window_start = 0;
  uint32_t alert_window_count = 0, alerts_suppressed = 0;
  int64_t log_second = INT64_MIN;
  uint32_t log_second_lines = 0;
  uint64_t dropped_log_lines = 0;
  uint64_t next_drawing_serial = 1;
  // Serials of the drawings that became permanent (made or confirmed by a
  // non-provisional write) in the last update; the core watches them for touches.
  std::vector<uint64_t> settled_drawings;
};

struct UpdateOutputList;
struct RuntimePlan;

// How one update's outputs are applied: run kind 0 init, 1 rerun of the
// forming bar (its marks, drawings and ladders are provisional), 2 bar close,
// 3 history, 4 handler or timer.
struct OutputApply {
  const RuntimePlan* plan = nullptr;  // the declarations; none: every item undeclared
  OutputKey key;
  uint8_t run_kind = 2;
  int64_t time = 0;
  double tick_size = 0;
};

// Applies a successful update's entries in order; order requests it names go to `pending`.
void apply_update_outputs(InstanceOutputs& out, const UpdateOutputList& list, const OutputApply& a,
                          std::vector<wasm::OrderRequest>& pending);
// Rebuilds the text buffer from the live texts once at least 64 KiB and half of it is dead.
void compact_output_text(InstanceOutputs& out);
// A price in steps: round(value / tick), halves away from zero; NaN gives 0, saturating.
int64_t price_steps(double value, double tick_size);

void plot_series_put(std::vector<PlotPoint>& series, const OutputKey& key, double value, uint32_t color);
void color_series_put(std::vector<ColorPoint>& series, const OutputKey& key, uint32_t color);
void marks_insert(InstanceOutputs& out, const MarkEntry& mark);
// Removes what an earlier run of the bar at `key` made and may make again.
void retract_bar_outputs(InstanceOutputs& out, const OutputKey& key);
// One line of the output log (the last 1000 kept); "ALERT: " lines count as alerts.
void strat_log_append(InstanceOutputs& out, std::string line);

}  // namespace qx::strat
