#pragma once
// The chart panel: one chart of one instrument as candles, footprint, market
// profile or resting-orders heat map. It mirrors the bars it received, asks
// for older history and for the stretches its candle window lacks (again, with
// a growing pause, when a request fails), and builds its retained scene each
// frame, costing nothing on a frame where nothing changed.
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "sdk/host/panel.hpp"
#include "sdk/panels/chart/panel_factory.hpp"
#include "sdk/panels/chart/panel_state.hpp"

namespace qx::engine {
struct ChartSnapshot;
}

namespace qx::sdk {

class IndicatorMaker;
struct ChartParts;

// The hit kind of an event mark in the chart's event lane; the hit's first word is the event's key.
inline constexpr uint32_t kHitEventMark = 21;

class ChartPanel final : public Panel {
 public:
  explicit ChartPanel(const IndicatorMaker* indicators = nullptr);
  ~ChartPanel() override;

  std::string_view kind() const override { return "chart"; }
  PanelDataNeed data_source() const override;
  void paint(const engine::ViewSlot* view, const core::Instrument& instrument, const scene::ChartStyle& style,
             int64_t now_ns, scene::PanelScene& scene) override;
  void paint_views(std::span<const engine::ViewSlot* const> views, const core::Instrument& instrument,
                   const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) override;
  PanelResponse handle_event(const PanelEvent& event, engine::EngineApi* engine) override;
  core::JsonValue settings_to_json() const override;
  std::optional<std::string> apply_settings_json(const core::JsonValue& settings) override;
  void resize(float width, float height) override;
  PanelCacheStats cache_stats() const override;
  bool wants_frame() const override;
  void set_subscriptions(std::span<const PanelSubscription> subs) override;
  void set_instruments(std::span<const core::Instrument> instruments) override;
  std::optional<core::InstrumentId> instrument_at(float x, float y) const override;
  std::optional<std::string> hover_text(float x, float y) const override;
  void data_needs(std::vector<PanelDataNeed>& out) const override;
  bool wants_raw_pointer() const override { return true; }
  std::shared_ptr<const DrawingToolbarState> drawing_tools() const override;
  std::optional<HistoryRequest> history_request() override;
  void history_reply(PanelReply<std::vector<bars::Bar>> reply) override;
  bool history_ready() const override;
  bool history_due() const override;
  bool streams_taken_in() const override;
  std::shared_ptr<RangeRequest> range_request() override;
  void range_reply(PanelReply<std::shared_ptr<RangeAnswer>> reply) override;
  std::shared_ptr<HeatHistoryRequest> heat_history_request() override;
  void heat_history_reply(PanelReply<std::vector<book::HeatRecord>> reply) override;
  void attach_stream(uint64_t position, PanelStream stream) override;
  void view_answers_need(size_t position, bool answers) override;
  void apply_fund_snapshot(const FundSnapshot& snapshot, const core::Instrument& instrument,
                           const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) override;
  std::shared_ptr<const core::FundQuery> fund_query() override;
  PanelHit hit_test(float x, float y) const override;
  std::optional<DetailCard> detail_at(float x, float y) const override;
  PanelCursor cursor_at(float x, float y) const override;
  void set_orders(std::shared_ptr<TradeSnapshot> orders) override;
  std::optional<std::string> take_notice() override;
  void run_action(std::string_view name) override;
  void set_outbox(std::shared_ptr<PanelOutbox> outbox) override;
  void set_quotes(const PanelQuotes& quotes) override;

  // Whether (x, y) lies on a level of the candle chart's liquidation map.
  bool liq_map_hit(float x, float y) const;
  // The order book drawn beside the bars of the current mode, with its layout; none
  // in the modes that draw no book or before the first layout.
  std::pair<const scene::ChartBookState*, const scene::ChartBookLayout*> drawn_book() const;
  // The line the chart shows while a history or range request is failing.
  std::optional<std::string> status_text() const;
  // The header's words for how far the history requests got: "loading" while one is
  // asked, "history partial" once one failed (scene::kStatusLoading, kStatusHistoryPartial).
  uint16_t history_status_flags() const;
  // Position of the heat need among the data needs; none when no heat is wanted.
  std::optional<uint64_t> heat_need_index() const;

  ChartPanelState& state() { return st_; }
  const ChartPanelState& state() const { return st_; }
  // The overlay, modes and input state wired around the chart's own state.
  ChartParts& parts() { return *parts_; }
  const ChartParts& parts() const { return *parts_; }
  // The performance mode's share of the memory budgets and detail: 100, 50 or 25.
  void set_detail_percent(uint32_t percent);

 private:
  // Carries a column drag of the book's titles into the settings' column order.
  void follow_column_drag(bool was_moving);
  void paint_candles(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                     const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene);
  void session_columns(const engine::ChartSnapshot* snap, std::span<const bars::Bar> drawn,
                       const core::SessionSpec& session);
  // The drawn bars within two of the visible range, laid under the heat.
  void take_heat_bars(std::span<const bars::Bar> drawn);
  size_t tick_view_index() const;
  void feed_tick_ring(const engine::ChartSnapshot& snap, int64_t now_ns);
  // Empties the tick trace's ring and forgets where its series stood.
  void clear_tick_ring();
  void paint_tick_trace(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                        const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene);
  // Where the crosshair and legend layer draws: the candle or the footprint pane.
  struct NavPane {
    scene::Rect plot;
    float axis_x = 0, axis_w = 0, time_y = 0, time_h = 0, font = 12, pad = 4, scale = 1;
    scene::PriceScale price;
    scene::TimeAxisView time;
    uint8_t scale_mode = 0;
  };
  std::optional<NavPane> nav_pane() const;
  // The time axis the frame's fling and smooth zoom move: the current bar mode's.
  scene::TimeAxisView* mode_time_axis();
  void update_legend(const core::Instrument& inst, const scene::ChartStyle& style, const NavPane& pane);
  void paint_nav(const core::Instrument& inst, const scene::ChartStyle& style, scene::PanelScene& scene);
  void fit_footprint_legend();
  // True when the crosshair and legend layer would draw what it drew last frame.
  bool nav_unchanged(const scene::NavInput& in, const scene::PanelScene& scene, const scene::ChartStyle& style);
  // The order book beside the candles or the footprint: its look and the rows of the book view at `at`.
  void book_beside(std::span<const engine::ViewSlot* const> views, size_t at, scene::ChartBookSettings& shown,
                   scene::ChartBookState& book);
  // The order flow over the candles: iceberg levels and the recent trades as bubbles.
  void candle_flow(std::span<const engine::ViewSlot* const> views, int64_t now_ns);
  // The candle mode's layers around the candle scene, in frame order.
  void candle_layers_before(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                            const scene::ChartStyle& style, int64_t now_ns);
  void candle_layers_after(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                           const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene);
  void paint_footprint(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                       const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene);
  void paint_profile(const engine::ViewSlot* main, const core::Instrument& inst, const scene::ChartStyle& style,
                     int64_t now_ns, scene::PanelScene& scene);
  void paint_heat(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                  const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene);
  // The trade overlay over the mode's content, then the drawings over it.
  void paint_overlay_and_drawings(const core::Instrument& inst, const scene::ChartStyle& style, int64_t now_ns,
                                  scene::PanelScene& scene);
  // Hands the settings to the parts (indicator slots, compare overlays, mode and navigation settings).
  void settings_to_parts();
  // Empties the footprint bars kept for scrolling back when the bars now asked for are
  // grouped or marked by other rules than the kept ones.
  void follow_footprint_rules();
  // Each compare overlay's instrument record from the engine's list (none when it is not listed).
  void compare_instruments_refresh();
  // What commands and gestures changed since (navigation switches, the order
  // book, the price scale, the drawing switches, the price band, the delta
  // scopes), written into `s` so the document saved, and the next one applied
  // over it, keep them.
  void parts_to_settings(ChartSettings& s) const;
  // The footprint bars the acceptance pane or the footprint mode lacks, and what came back.
  std::optional<RangeRequest> footprint_range() const;
  void footprint_range_reply(const RangeAnswer& answer);
  // The time events are judged by: the data time when it lies more than 120 s from now.
  int64_t events_t0(int64_t now_ns) const;
  // The key of the event mark under the point in the mode's event lane, nearest first.
  std::optional<uint64_t> event_mark_at(float x, float y) const;
  // The countdown refresh of each frame and the candle scene's events lane.
  void events_frame(int64_t now_ns);
  // Steps the animations the gestures started into the frame's own.
  void take_gesture_animations();

  ChartPanelState st_;
  std::unique_ptr<ChartParts> parts_;
};

// True for the names `run_action` takes ("menu", "order_menu", "drag", "offer",
// "draft_stop", "draft_target"); every other name does nothing there.
bool chart_named_action(std::string_view name);

// The pointer classification's question: a candle chart with its liquidation
// map on, over one of the map's levels.
bool chart_liq_map_hit(const ChartPanel& chart, float x, float y);

// The value labels of the chart's compare overlays on their own scale, with a
// copy of its resolved compare sources, for the panel's tab body to draw. In
// the chart's pixels; empty unless the candle price plot is laid out.
CompareAxisLabels compare_axis_labels(const ChartPanel& chart);

// What the chart recorded for the data it last received (its bar count), while
// its instrument and bar type are still the ones that data was asked for; 0
// after either changed, until data of the new need arrives. The data feeds
// window shows a chart's data state from it.
uint64_t chart_data_mark(const ChartPanelState& st);

}  // namespace qx::sdk
