#pragma once
// Every bar a chart has received, kept as runs of consecutive bar positions so
// that scrolling back never loses bars already seen, and the candle window: the
// stretch of up to 128 Ki bars ending at the newest bar that the chart draws,
// copied out of the mirror once and then only extended. What the window cannot
// fill becomes the missing stretch the chart asks the host for.
//
// Positions are bar ids less 2^40 (engine ids carry that bias so that they
// stay positive); a position may be negative.
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "bars/series.hpp"
#include "core/time.hpp"
#include "engine/views/snapshot.hpp"
#include "scene/candle/candle_chart.hpp"
#include "scene/nav/time_axis.hpp"

namespace qx::sdk {

inline constexpr int64_t kBarIdBias = int64_t{1} << 40;
inline constexpr uint8_t kBarFlagEstimated = 1u << 6;
inline constexpr uint8_t kBarFlagNoCounter = 1u << 5;
inline constexpr int64_t kWindowMinBars = 4096;
inline constexpr int64_t kWindowMaxBars = 131'072;
inline constexpr int64_t kWindowAlign = 512;
inline constexpr int64_t kTrimStepBars = 630;

// Consecutive bars of one estimated flag.
struct BarRun {
  std::vector<bars::Bar> bars;
  uint8_t estimated = 0;
  int64_t start() const { return bars.empty() ? 0 : static_cast<int64_t>(bars.front().index) - kBarIdBias; }
  int64_t end() const { return start() + static_cast<int64_t>(bars.size()); }
};

struct BarMirror {
  std::vector<BarRun> runs;  // ordered by start, never overlapping, never empty
  int64_t budget_bytes = 64ll << 20;
  int64_t bytes_held = 0;
  std::atomic<int64_t> bytes_shared{0};  // read by other threads (cache statistics)
  uint32_t generation = 0;
  BarMirror() = default;
  BarMirror(const BarMirror&) = delete;
  BarMirror& operator=(const BarMirror&) = delete;
  ~BarMirror();
};

// Bytes held by every chart's mirror in the process.
int64_t mirror_bytes_total();

// Files bars with consecutive ids into the runs, merging the runs of the same
// flag they overlap or adjoin. Newer bars replace what a run of the other flag
// held at the same positions, so runs never overlap.
void bar_mirror_insert(BarMirror& m, std::span<const bars::Bar> bars);
// Drops every run (a new series generation, new settings).
void bar_mirror_clear(BarMirror& m);
// The run holding position x and the bar's place in it; null when none does.
std::pair<const BarRun*, size_t> bar_mirror_find(const BarMirror& m, int64_t x);
// Removes at most 630 bars per pass from the runs farthest from [start, hi)
// until the bytes held fit the budget; runs within the window's reach stay.
void bar_mirror_trim(BarMirror& m, int64_t start, int64_t hi);

// The bars [first, last] the time axis shows, as positions; empty when the axis has no bars.
struct VisibleBars {
  int64_t first = 0, last = -1;
  bool empty() const { return last < first; }
};
VisibleBars visible_bars(const scene::TimeAxisView& axis);

// What the window step reads of the chart's bar view.
struct WindowView {
  std::span<const bars::Bar> bars;  // ids biased by 2^40, consecutive, oldest first
  int64_t first_id = 0;             // first available bar id of the series
  int64_t end_id = 0;               // one past the newest
  uint32_t generation = 0;
  bool restart = false;
  uint64_t series_key = 0;
  bool fresh = true;  // false: the same view as last frame, its bars already filed
};

// A stretch of bars the window could not fill (ids biased by 2^40).
struct MissingRange {
  bool missing = false;
  uint64_t series_key = 0;
  int64_t first_id = 0, end_id = 0;
  uint32_t generation = 0;
  friend bool operator==(const MissingRange&, const MissingRange&) = default;
};

struct CandleWindow {
  uint64_t state = 2;  // 0 complete, 1 a stretch is missing, 2 no window
  MissingRange missing;
  int64_t start = 0, end = 0;  // positions; end one past the last bar copied
  uint32_t generation = 0;
};

struct CandleWindowState {
  bool span_valid = false;
  int64_t span_start = 0, span_lo = 0, span_hi = 0;
  uint32_t span_generation = 0;
  MissingRange missing;
  CandleWindow window;
  std::vector<bars::Bar> bars;  // the window's own list, kept across frames
  bool reused = false;
  size_t kept = 0;
};

// A view the engine never publishes: ids not consecutive, bars outside the
// series, or a series that ends before it starts. Such a view is dropped.
bool window_view_consistent(const WindowView& view);

// Where the window should start for a series [lo, hi) and what is visible.
int64_t window_start_candidate(int64_t lo, int64_t hi, VisibleBars visible);
// One frame's window step: files the view's bars, chooses and fills the window,
// trims the mirror and records the missing stretch.
void candle_window_step(CandleWindowState& w, BarMirror& m, const WindowView& view, const scene::TimeAxisView& axis);
// Forgets the window (settings that change the data source or the bar type).
void candle_window_reset(CandleWindowState& w, BarMirror& m);

// The price spans of renko, kagi and point-and-figure bars by bar key, kept
// across views: a view lists only its own bars, the drawn window may hold
// older ones. Sorted by key.
struct BrickMirror {
  std::vector<scene::Brick> bricks;
  uint32_t instrument = 0;
  uint32_t epoch = 0;
};
// Takes a view's spans: another instrument or series epoch starts afresh;
// spans of bars before `oldest_key` (the oldest bar drawn) go.
void brick_mirror_take(BrickMirror& m, uint32_t instrument, uint32_t epoch, std::span<const engine::BarExtra> extras,
                       uint64_t oldest_key);

// UTC open and close of the `count` sessions ending with the trading day of
// `newest_start_ns`, newest first, stepping back over days the weekday mask skips.
std::vector<std::pair<int64_t, int64_t>> session_profile_times(const core::SessionSpec& spec, int64_t newest_start_ns,
                                                               size_t count);

// The count shown on tick charts: trades so far in the forming bar, the bar size, 2 = absent.
struct TickCounter {
  uint32_t done = 0, size = 0;
  uint8_t estimated = 2;
  friend bool operator==(const TickCounter&, const TickCounter&) = default;
};
TickCounter tick_counter_for(const bars::BarType& type, std::span<const bars::Bar> bars, bool broker_feed);

// History bars older than the first live bar (placeholders left out) in front of
// the live bars, every bar renumbered from 0; false (out untouched) when none goes in front.
bool history_prefix(std::span<const bars::Bar> history, std::span<const bars::Bar> live, std::vector<bars::Bar>& out);

}  // namespace qx::sdk
