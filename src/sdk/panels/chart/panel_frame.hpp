#pragma once
// The steps of a chart frame around the mode builders: the working style with
// the chart's own look over the theme, the view-window animations (fling,
// smooth zoom, the ease to the live edge) with the offset clamp, the data clock
// of replayed views, the needs-data window committed at most every 70 ms, the
// bar-count note, and the copy of every line series into the candle scene.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bars/series.hpp"
#include "scene/appearance.hpp"
#include "scene/candle/candle_chart.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/style.hpp"
#include "sdk/panels/chart/panel_mirror.hpp"

namespace qx::engine {
struct SnapshotHeader;
}

namespace qx::sdk {

// The working style: optional candle colours, then the chart's own look
// unless it follows the theme. A custom background picks the light or dark
// set of derived colours by its luminance (above 0.4 is light).
scene::ChartStyle chart_working_style(const scene::ChartStyle& theme, std::optional<uint32_t> up,
                                      std::optional<uint32_t> down, const scene::CandleAppearance& look);
// Relative luminance of an RGBA8 colour (red in the lowest byte), sRGB decoded.
double color_luminance(uint32_t rgba);

// What of the chart's look makes the candles lay out again when it changes.
struct LookCache {
  bool valid = false;
  uint32_t colors[4] = {};
  float sizes[2] = {};
  uint8_t flag = 0;
  uint32_t bg_text = 0;
};
// True (and the cache replaced) when the look differs from the last frame's.
bool look_cache_update(LookCache& c, const scene::CandleAppearance& look);

// Keeps the offset where at least min(bars, 2) bars stay on screen at either
// end; true when it moved. Nothing happens without bars or a usable width.
bool clamp_time_offset(scene::TimeAxisView& v);

// The kinetic scroll after a released drag.
struct Fling {
  bool active = false;
  double start_offset = 0, start_x = 0, release_x = 0;
  double velocity = 0;     // px per ms
  double origin_ms = NAN;  // set on the first step
};
inline constexpr double kFlingDecayPerMs = 0.997;
inline constexpr double kFlingStopPxPerMs = 0.02;
void fling_step(Fling& f, scene::TimeAxisView& v, double now_ms);

// Smooth zoom toward a target spacing, eased by 1 - e^(-dt/70).
struct ZoomEase {
  uint8_t state = 2;  // 0 anchored at the right edge, 1 anchored at a pixel, 2 idle
  double target = 0;
  double anchor_x = 0;
  double last_ms = NAN;
};
void zoom_step(ZoomEase& z, scene::TimeAxisView& v, double now_ms);

// The ease to the live edge after "scroll to now": 400 ms.
struct LiveEasing {
  bool running = false;
  double start_offset = 0;
  int64_t start_ns = INT64_MIN;  // INT64_MIN: taken on the first step
};
inline constexpr int64_t kLiveEaseNs = 400'000'000;
// `margin_pct` is the chart's right margin; `target` the offset in bars to end at.
void ease_time_axis_to_live(LiveEasing& e, scene::TimeAxisView* v, int64_t now_ns, double target, double margin_pct);

// Data time of a view: its data time moved on by the elapsed receive time at its
// replay rate (not at all while its replay clock is held); `now` for an empty view.
int64_t view_data_time(const engine::SnapshotHeader* header, int64_t now_ns);

// The window of bars and price rows the chart currently needs.
struct NeedsWindow {
  bool bars_valid = false, rows_valid = false;
  int64_t first = 0, last = 0;  // bar positions
  int64_t lo = 0, hi = 0;       // price rows in ticks, on a grid
  int64_t commit_ns = 0;
  bool pending = false;
};
inline constexpr int64_t kNeedsCommitNs = 70'000'000;
// Commits a changed window at once when nothing was committed, else at most
// every 70 ms (pending in between). `rows` are the visible prices (lo, hi).
void needs_window_update(NeedsWindow& w, VisibleBars bars, std::optional<std::pair<int64_t, int64_t>> rows,
                         bool wants_bars, bool wants_rows, int64_t now_ns);

// The main view's bar count for the chart's instrument and bar type.
struct BarCountNote {
  uint32_t instrument = 0;
  bars::BarType type{};
  uint64_t count = 0;
};
void note_bar_count(BarCountNote& n, uint32_t instrument, const bars::BarType& type, uint64_t count);
uint64_t noted_bar_count(const BarCountNote& n, uint32_t instrument, const bars::BarType& type);

// One line of the chart: points keyed by bar index.
struct ChartLine {
  std::vector<scene::SeriesPoint> points;
  std::string name;
  uint32_t series_id = 0;
  uint32_t color = 0;
  uint8_t bar_style = 0;  // 0 line, 1 histogram, 2 dots
  uint8_t pane = 0;       // 0 the price pane
  bool quantity = false;  // values are quantities (the legend writes them as such), else prices in ticks
};
// The lines of one indicator and its display name.
struct IndicatorLines {
  std::string_view name;
  std::span<const ChartLine> lines;
};
inline constexpr size_t kMaxCollectedIndicators = 30;

// What the collector saw last.
struct LineCollector {
  uint64_t indicator_generation = UINT64_MAX, pane_generation = UINT64_MAX, compare_generation = UINT64_MAX;
  std::vector<uint32_t> slot_ids;
};
// Copies every line of the frame (indicators, lower panes, compare lines) into
// the candle scene's series, rewriting only slots whose content changed, and
// raises the scene's changed flag when any did. Nothing is read while no
// source's generation moved.
void collect_line_series(LineCollector& c, scene::CandleChartState& st, std::span<const IndicatorLines> indicators,
                         uint64_t indicator_generation, std::span<const ChartLine> pane_series,
                         uint64_t pane_generation, std::span<const ChartLine> compare_lines,
                         uint64_t compare_generation);
// Header text of each indicator pane: names of indicators sharing a pane joined by two blanks.
std::vector<scene::PaneTitle> pane_titles_from_indicators(std::span<const IndicatorLines> indicators);

}  // namespace qx::sdk
