#pragma once
// What a chart panel holds besides its own state: the trade overlay with its
// scene writer, the indicator host, lower panes, compare overlays and drawings
// layer of the candle mode, the footprint, profile and heat-map modes, the
// liquidation source and profile columns, and the navigation and input state
// that the commands and gestures change. Only the chart's own sources include
// this; the panel keeps it behind a pointer so its public header stays lean.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "scene/flow/footprint.hpp"
#include "scene/flow/tpo.hpp"
#include "sdk/panels/chart/accept_feed.hpp"
#include "sdk/panels/chart/cmd_chart.hpp"
#include "sdk/panels/chart/compare_overlay.hpp"
#include "sdk/panels/chart/drawings_layer.hpp"
#include "sdk/panels/chart/footprint_mode.hpp"
#include "sdk/panels/chart/gesture_chart.hpp"
#include "sdk/panels/chart/gesture_input.hpp"
#include "sdk/panels/chart/heat_feed.hpp"
#include "sdk/panels/chart/ind_host.hpp"
#include "sdk/panels/chart/liq_source.hpp"
#include "sdk/panels/chart/lower_panes.hpp"
#include "sdk/panels/chart/panel_flow.hpp"
#include "sdk/panels/chart/panel_state.hpp"
#include "sdk/panels/chart/profile_feeds.hpp"
#include "sdk/panels/chart/tpo_mode.hpp"
#include "sdk/panels/chart/tpo_profile_columns.hpp"
#include "sdk/panels/chart/trade_scene.hpp"

namespace qx::sdk {

// Lower panes of the chart document that the chart serves itself.
inline constexpr uint8_t kPaneIdCvdTrades = 5;
inline constexpr uint8_t kPaneIdAcceptance = 6;
inline bool chart_has_pane(const ChartSettings& s, uint8_t pane) {
  return std::find(s.panes.begin(), s.panes.end(), pane) != s.panes.end();
}
// Whether the chart needs every trade (a prints view): for its trade prints or the every-trade delta pane.
inline bool needs_trade_cvd(const ChartSettings& s) {
  return s.show_prints || chart_has_pane(s, kPaneIdCvdTrades);
}

// A bar view as the commands and gestures see it: its time axis is the mode
// scene's own; its price scale is handed to the scene each frame.
struct AxisNavView final : ChartViewAccess {
  scene::TimeAxisView* axis = nullptr;
  BarPriceScale scale;
  PlotSize plot;  // as last laid out
  const scene::TimeAxisView& time_axis() const override { return *axis; }
  scene::TimeAxisView& time_axis_mut() override { return *axis; }
  const BarPriceScale& price_axis() const override { return scale; }
  BarPriceScale& price_axis_mut() override { return scale; }
  PlotSize plot_size() const override { return plot; }
};

// The candle view's stacked panes over the candle scene's sub-pane weights.
class CandlePanes final : public ChartPanes {
 public:
  explicit CandlePanes(ChartPanelState& st) : st_(st) {}
  bool laid_out() const override;
  std::array<float, 4> weights() const override;
  void split_apply(uint8_t index, float delta_px, const std::array<float, 4>& saved) override;
  PaneLayout layout() const override;
  bool layout_apply(const PaneLayout& l) override;
  uint8_t slot_at(float y) const override;
  bool select(std::optional<uint8_t> pane) override;

 private:
  scene::PaneGeometry stack() const;
  ChartPanelState& st_;
};

// The footprint mode's bar history kept in the acceptance feed's cache, so the
// two share one budget and one copy of each bar.
class AcceptBarCache final : public FootprintBarCache {
 public:
  explicit AcceptBarCache(AcceptFeed& feed) : feed_(feed) {}
  void clear() override;
  void insert(const scene::FootprintView& snap) override;
  std::optional<int64_t> first_key(int64_t start, int64_t end) const override;
  bool has(int64_t index) const override;
  int64_t collect(int64_t from, int64_t end, FootprintWindow& out) const override;
  std::optional<int64_t> first_gap(int64_t start, int64_t end) const override;
  void evict(int64_t last_visible) override;

 private:
  AcceptFeed& feed_;
};

// Stores one footprint bar with its rows under its index (without the bias), keeping the byte count.
void accept_cache_put(AcceptCache& c, int64_t index, const bars::FootprintColumn& column,
                      std::span<const bars::FootprintRow> rows);

// Appends an engine footprint bar with its rows to a scene view's lists, the
// bar's index without the 2^40 bias.
void footprint_bar_to_scene(const bars::FootprintColumn& c, std::span<const bars::FootprintRow> rows,
                            std::vector<scene::FootprintColumn>& columns, std::vector<scene::FootprintViewCell>& cells);

struct ChartParts {
  explicit ChartParts(ChartPanelState& st);

  // Trading and input.
  TradeOverlay overlay;
  TradeOverlayDraw overlay_draw;
  // The host's chip strip and folded drawing-tool button over the chart as last drawn
  // (the panel's pixels): the trade labels keep clear of them as of the legend.
  std::optional<scene::Rect> chip_area, tool_handle;
  AcceptFeed accept;
  std::vector<scene::AcceptanceInputBar> accept_bars;  // the feed's bars keyed by bar index for the candle pane
  uint32_t accept_auto_rows = 0;                       // the pane's automatic row size (0 before the first bars)
  uint32_t accept_rows_applied = 0;                    // the row size the feed was last filled with
  float fp_legend_width = -1;                          // the footprint width the legend's band was fitted at
  AxisNavView candle_view, footprint_view, profile_view;
  CandlePanes panes;
  ChartNavState nav;
  std::vector<uint8_t> book_columns_at_press;  // the book's column kinds when a title drag began
  HeatViewNav heat_nav;
  ChartInputState input;
  std::optional<std::string> notice;    // a command's or the overlay's text, taken once
  std::shared_ptr<PanelOutbox> outbox;  // where run_action's orders and commands go

  // Candle mode.
  IndicatorHost indicators;
  uint64_t indicator_list_id = UINT64_MAX;  // the settings' list the host was made from
  uint64_t indicators_seen = UINT64_MAX;    // the host generation converted last
  std::vector<std::vector<ChartLine>> indicator_store;
  std::vector<std::string> indicator_names;
  // The headers of the lower panes the indicators draw into, and a count moved when they change.
  std::vector<scene::PaneTitle> indicator_titles;
  uint64_t indicator_titles_word = 0;
  // The messages of list entries that did not build, each told once on this chart.
  std::vector<std::string> indicator_refusals_told;
  LowerPanes lower;
  std::vector<CvdTrade> cvd_trades;  // the every-trade delta pane's trades, reused
  std::optional<LowerPanesKey> lower_seen;
  CompareState compare;
  uint64_t compare_seen = UINT64_MAX;
  std::vector<uint64_t> compare_stamps;
  std::vector<core::Instrument> compare_instruments;
  DrawingsLayer drawings;
  LiqPanelSource liq;
  LiqViewInput liq_view;
  uint64_t liq_seen = 0;                                       // the liquidation view change the candle scene took last
  std::optional<std::pair<const void*, uint64_t>> book_stamp;  // the block filled last and its book view
  std::vector<scene::BookRow> book_rows;                       // the book view's rows, read for the block
  CandleIcebergs icebergs;
  std::optional<uint64_t> bubbles_stamp;  // the trades view the candle bubbles came from
  // The events lane of the footprint and heat-map modes, and the footprint bars it places times on.
  scene::EventsLayerState mode_events;
  std::vector<scene::BarAnchor> event_bars;
  int64_t event_bar_ns = 0;  // the newest of those bars' length
  ProfileColumnsState profile_columns;
  std::vector<ProfileColumn> profiles;
  std::array<uint64_t, 3> profiles_key{};  // view stamp, drawn bars, bar count they were copied for
  std::vector<BarSlot> bar_slots;
  // The profiles in the columns beside the candles.
  ProfileFeeds profile_feeds;
  // The book rows the order book beside the candles asks for: the candle pane's prices.
  BookWindowRequest candle_book;
  // Ticks per row of the iceberg book, from the candle pane's price span; 0 until laid out.
  uint32_t iceberg_step = 0;

  // Footprint mode.
  AcceptBarCache fp_cache;
  // How the engine grouped and marked the footprint bars the shared cache holds: the
  // rows and marks of the request that brought them (the acceptance pane's are the plain ones).
  struct BarRules {
    int64_t min_qty = 0;
    uint32_t pct = 300, ticks_per_row = 1;
    uint8_t stacked = 3;
    bool operator==(const BarRules&) const = default;
  } cache_rules;
  FootprintModeState fp_mode;
  scene::FootprintState fp;
  std::optional<uint64_t> fp_stamp;
  // What the bar summaries were last built from in footprint mode: the view
  // and the window of history bars drawn with it.
  std::optional<std::pair<uint64_t, std::optional<FootprintModeState::WindowKey>>> fp_summary_key;
  std::vector<scene::FootprintColumn> fp_columns;
  std::vector<scene::FootprintViewCell> fp_cells;
  std::vector<scene::NakedPoc> fp_naked;  // the view's naked points of control, by price
  std::vector<scene::BarAnchor> mode_bars;
  std::vector<scene::FootprintTrade> fp_trades;

  // Profile mode.
  TpoModeState tpo_mode;
  scene::TpoSceneState tpo;
  std::optional<uint64_t> tpo_stamp;
  std::vector<scene::TpoProfileRecord> tpo_records;
  std::vector<std::vector<scene::TpoRow>> tpo_rows;
  std::vector<std::vector<scene::TpoRange>> tpo_singles;

  // Heat-map mode and the heat under bars.
  HeatFeed heat;
  HeatFrameInput heat_in;
  std::vector<HeatCluster> heat_t1, heat_t2;
  std::vector<bars::Bar> heat_bars;  // the visible bars the heat under candles is laid on

  // The performance mode's share of memory budgets: 100, 50 or 25 percent.
  uint32_t detail_percent = 50;
};

// The share of memory budgets a performance-mode percentage gives: 100, 50 or 25.
uint32_t detail_share(uint32_t percent);

}  // namespace qx::sdk
