#pragma once
// The state of one chart panel, by group: its settings document, the mode,
// the revision counter, the view states of the candle scene and the
// navigation layer, the bar mirror and candle window, the history and range
// requests with their retries, the frame's animations and caches.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bars/footprint.hpp"
#include "core/instrument.hpp"
#include "scene/candle/candle_chart.hpp"
#include "scene/nav/nav_layer.hpp"
#include "sdk/docs/chart_doc.hpp"
#include "sdk/host/draw_state.hpp"
#include "sdk/host/panel.hpp"
#include "sdk/host/series_range.hpp"
#include "sdk/panels/chart/panel_events.hpp"
#include "sdk/panels/chart/panel_frame.hpp"
#include "sdk/panels/chart/panel_layers.hpp"
#include "sdk/panels/chart/panel_mirror.hpp"
#include "sdk/panels/chart/panel_text.hpp"

namespace qx::sdk {

enum class ChartMode : uint8_t { Candles = 0, Footprint = 1, Profile = 2, Heat = 3 };

// A request that failed and is asked again after a growing pause.
struct RetryClock {
  uint32_t failures = 0;
  int64_t next_ns = 0;  // not before this time
  std::string error;    // the last failure, shown on the chart
  // The engine refused the request itself (a read it does not serve, a request it
  // cannot take): it would answer the same again, so the request is not repeated.
  bool refused = false;
};
inline constexpr int64_t kChartRetryFirstNs = 1'000'000'000;
inline constexpr int64_t kChartRetryMaxNs = 60'000'000'000;
// Records a failure: the pause doubles from 1 s up to 60 s.
void retry_failed(RetryClock& r, int64_t now_ns, std::string error);

// What the drawing toolbar shows of a chart.
struct DrawingToolbarState {
  std::string tool;    // the active tool's name ("trend" ... "position"), empty without one
  std::string magnet;  // "off", "weak", "strong"
  uint32_t drawings = 0;
  bool hidden = false, locked = false, remove_all_armed = false;
  bool can_undo = false, can_redo = false;
};
DrawingToolbarState drawing_toolbar_state(const DrawState& d);

enum class HistoryState : uint8_t { Done = 0, Failed = 1, Pending = 2, None = 3 };

struct ChartPanelState {
  ChartSettings settings;
  ChartReadContext read_context;
  ChartMode mode = ChartMode::Candles;
  ChartMode previous_mode = ChartMode::Candles;
  bool painted = false;  // a frame ran since the panel was made
  uint64_t revision = 0;
  uint64_t input_revision = 0;
  core::Instrument instrument;
  std::vector<core::Instrument> instruments;  // the engine's list, as the host handed it
  std::vector<PanelSubscription> subscriptions;
  float width = 0, height = 0;
  int64_t now_ns = 0;  // the last frame's clock; requests between frames use it
  int64_t data_ns = 0;

  // Candle view and its layers.
  scene::CandleChartState candle;
  scene::NavLayerState nav;
  std::vector<scene::CandleBar> candle_bars;  // the bars handed to the candle scene, reused
  std::vector<scene::BarSummary> bar_summaries;
  BrickMirror bricks;              // renko, kagi and point-and-figure spans of the drawn bars
  std::vector<bars::Bar> merged;   // history in front of the live bars
  bool drawn_from_merged = false;  // the candles were last built from `merged`
  uint64_t drawn_key[4] = {};      // what `candle_bars` was built from
  std::optional<std::pair<float, float>> cursor;
  std::vector<scene::LegendLine> legend;
  size_t legend_count = 0;
  uint64_t legend_generation = 0;  // moves whenever `legend` or its count changed
  // What the crosshair and legend layer was last drawn from: a frame with the
  // same words and style draws it again byte for byte, so it is left alone.
  std::array<uint64_t, 48> nav_key{};
  std::optional<scene::ChartStyle> nav_style;
  core::Symbol nav_symbol;
  std::string nav_bar_label;
  std::string bar_label;
  std::optional<bars::BarType> bar_label_type;
  std::optional<std::pair<int64_t, int64_t>> last_price_range;
  uint64_t dropped_views = 0;
  std::optional<HourVolume> hour_volume;  // read by the application's frame update
  int64_t every_trade_samples = 1;        // 1..48 per bar for the every-trade delta pane
  // Per-session profile columns of the view with their sessions' UTC open and close, newest first.
  struct SessionProfile {
    size_t column = 0;
    int64_t open_ns = 0, close_ns = 0;
  };
  std::vector<SessionProfile> session_profiles;  // bar views that broke the series' own rules, left undrawn
  TickCounter tick_counter;

  // Lines drawn over the candles: the indicators' (written by the indicator
  // host, which owns them, with a generation that moves on every change), the
  // lower panes' and the compare overlays'.
  std::vector<IndicatorLines> indicator_lines;
  uint64_t indicator_generation = 0;
  std::vector<ChartLine> pane_series;
  uint64_t pane_generation = 0;  // moves whenever the lower panes rewrote their series
  std::vector<ChartLine> compare_lines;
  uint64_t compare_generation = 0;
  std::optional<std::pair<int64_t, uint64_t>> legend_key;  // hovered bar, indicator generation
  std::array<uint32_t, 6> legend_palette{};                // the look's series colours the legend was written in

  // The tick trace: every trade as a dot, fed from a one-trade-per-bar view.
  scene::TickTraceState tick;
  std::optional<uint64_t> tick_key;  // the series the ring holds
  uint32_t tick_epoch = 0;
  uint64_t tick_next_id = 0;           // sequence mode: the next bar id to take
  int64_t tick_last_time = INT64_MIN;  // otherwise: the newest time taken
  std::vector<scene::TraceBar> tick_bars;
  std::optional<uint64_t> tick_stamp;  // the tick view last fed

  ChartEvents events;  // fundamentals events and the countdown to the next big one

  DrawState drawings;
  // What the hover texts read: the acceptance pane's entries and rectangle
  // (written by the acceptance layer) and the iceberg marks over the candles.
  std::vector<AcceptanceEntry> acceptance_entries;
  std::optional<scene::Rect> acceptance_rect;
  std::vector<IcebergMark> iceberg_marks;

  // Bars.
  BarMirror mirror;
  CandleWindowState window;
  std::optional<uint64_t> window_stamp;   // the view whose bars the mirror last took
  std::optional<uint64_t> refused_stamp;  // the last view dropped as broken
  BarCountNote bar_note;
  // The main view answers the current instrument and bar type; after a change the old
  // record's bars are still drawn, but they are not the data the chart now holds.
  bool main_view_current = true;
  HistoryState history = HistoryState::None;
  std::optional<HistoryRequest> last_history;
  RetryClock history_retry;
  std::vector<bars::Bar> history_bars;
  bool history_empty = false;
  std::optional<RangeRequest> last_range;         // the window's (or the footprint's) stretch last asked
  std::optional<RangeRequest> last_accept_range;  // the acceptance pane's footprint bars last asked
  std::optional<RangeRequest> asked_range;        // the one the next reply answers
  std::optional<RangeRequest> failed_range;       // asked again once `range_retry` allows
  RetryClock range_retry;

  // Frame.
  LookCache look;
  Fling fling;
  ZoomEase zoom;
  LiveEasing live;
  NeedsWindow needs;
  LineCollector lines;
  PanelStream heat_stream;
};

}  // namespace qx::sdk
