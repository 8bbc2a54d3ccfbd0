#pragma once
// "Performance diagnostics": the latest figures of the program as a plain report, shown
// in a window that refreshes twice a second and copies the report on request.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qx::app {

struct DiagSeries {
  std::string bar_type;  // its label ("1 minute")
  uint64_t bars = 0, cells = 0, bytes = 0;
  uint32_t uses = 0;
};
struct DiagEngine {
  std::string name;
  uint64_t tape_rows_a = 0, tape_rows_b = 0, bubble_marks = 0;
  uint32_t views = 0;
  std::vector<DiagSeries> series;
  uint64_t bytes = 0;       // the whole store: its tape, its views and its bar series
  uint64_t tape_bytes = 0;  // its tape alone
};
struct DiagScene {
  std::string label;
  uint64_t quads = 0, lines = 0, texts = 0, text_bytes = 0;
};
struct DiagTotals {
  double events_per_s = 0;
  uint32_t deepest_queue = 0;
  std::vector<uint64_t> feed_wait_ns;  // back-pressure wait per feed
  uint32_t views = 0;
  uint64_t gaps = 0, resyncs = 0;
  uint64_t rec_dropped = 0;  // events the recorder never got because it fell behind
};
struct DiagSnapshot {
  uint64_t private_bytes = 0, working_set = 0, peak_working_set = 0;
  uint32_t threads = 0;
  uint32_t frames_measured = 0, p50_us = 0, p99_us = 0, p999_us = 0, max_us = 0;
  uint64_t frames_over_33ms = 0, frames_drawn = 0;
  uint64_t bar_mirror = 0, footprint_mirror = 0, heat_archive = 0, candle_window = 0;
  uint64_t gpu_buffers = 0, panel_images = 0, glyph_atlas = 0;
  std::vector<DiagScene> scenes;
  std::vector<DiagEngine> engines;
  std::optional<DiagTotals> totals;
  uint64_t lane_subscribe = 0, lane_history = 0, lane_superseded = 0, lane_abandoned = 0;
};

// The report, one line feed after every line.
std::string diagnostics_report(const DiagSnapshot& s);
// The frame-time figures of a ring of frame times in microseconds; `slow` is the frame
// update's count of slow frames in the whole run (a slow phase counts too), `drawn` every
// frame drawn.
void diagnostics_frames(DiagSnapshot& s, const std::vector<uint32_t>& frame_us, uint64_t slow, uint64_t drawn);

// The grid rows (label, value) and one engine store's line as the window shows them.
std::vector<std::pair<std::string, std::string>> diagnostics_grid(const DiagSnapshot& s);
std::string diagnostics_store_line(const DiagEngine& e);
// One panel's scene sizes: "chart #3: 120 quads, 40 lines, 12 texts, 300 text bytes".
std::string diagnostics_scene_line(const DiagScene& c);

// The window; true when the report should go to the clipboard.
bool diagnostics_window(bool& open, const DiagSnapshot& s, const std::string& perf_log_path);

}  // namespace qx::app
