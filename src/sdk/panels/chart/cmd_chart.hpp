#pragma once
// The chart's commands and the navigation state they and the pointer gestures
// change: price-scale modes, crosshair and navigation switches, resetting,
// fitting and scrolling the view, the delta-profile scope, the on-chart order
// book, the trade and order-ticket commands, the price axis's plus button, the
// drawing tools, and cancelling a gesture in progress. The chart panel keeps
// one `ChartNavState`, points its views and drawing state into it, and hands
// each command id to `chart_run_command`. UI thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/nav/time_axis.hpp"
#include "sdk/docs/chart_sections.hpp"
#include "sdk/docs/watchlist.hpp"
#include "sdk/host/draw_state.hpp"
#include "sdk/host/panel.hpp"
#include "sdk/panels/chart/trade_intent.hpp"

namespace qx::scene {
struct CandleBar;
}

namespace qx::sdk {

enum class ChartViewKind : uint8_t { Candle = 0, Footprint = 1, Tpo = 2, RestingOrders = 3 };

inline constexpr uint8_t kScaleNormal = 0, kScaleLog = 1, kScalePercent = 2, kScaleIndexed = 3;

// A bar view's price scale; lo and hi are natural logs while the mode is log and
// automatic scaling is off. The three words after it belong to the view's
// price-range memory, which a view reset clears.
struct BarPriceScale {
  double lo = 0, hi = 0;
  bool auto_scale = true;
  bool inverted = false;
  uint8_t mode = kScaleNormal;
  int64_t memo_a = 0, memo_b = 0;
  uint32_t memo_count = 1;
};

// The width and height in pixels of a view's plot: the plot runs from the
// view's left edge to its price axis (time-axis drags anchor at its right
// edge) over the price pane. (0, 0) until the view was first laid out.
struct PlotSize {
  float width = 0;
  float height = 0;
  bool operator==(const PlotSize&) const = default;
};

// What commands and input handlers reach of whichever bar view a chart shows
// (candles, footprint, profile): its time axis, its price axis and its plot
// size. The heat map has its own navigation and no such view.
class ChartViewAccess {
 public:
  virtual ~ChartViewAccess() = default;
  virtual const scene::TimeAxisView& time_axis() const = 0;
  virtual scene::TimeAxisView& time_axis_mut() = 0;
  virtual const BarPriceScale& price_axis() const = 0;
  virtual BarPriceScale& price_axis_mut() = 0;
  virtual PlotSize plot_size() const = 0;
};

// A view that keeps its axes itself.
struct BarViewState final : ChartViewAccess {
  scene::TimeAxisView axis;
  BarPriceScale scale;
  PlotSize plot;
  const scene::TimeAxisView& time_axis() const override { return axis; }
  scene::TimeAxisView& time_axis_mut() override { return axis; }
  const BarPriceScale& price_axis() const override { return scale; }
  BarPriceScale& price_axis_mut() override { return scale; }
  PlotSize plot_size() const override { return plot; }
};

// The candle view's stacked panes, implemented by the chart.
struct PaneLayout {
  std::array<uint8_t, 12> pane{};
  std::array<float, 12> weight{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t flag = 0;
  bool operator==(const PaneLayout&) const = default;
};
class ChartPanes {
 public:
  virtual ~ChartPanes() = default;
  virtual bool laid_out() const = 0;
  // Weights of the stacked panes (at most 4).
  virtual std::array<float, 4> weights() const = 0;
  // Moves `delta_px` of height between the panes at split `index`, starting from `saved`.
  virtual void split_apply(uint8_t index, float delta_px, const std::array<float, 4>& saved) = 0;
  virtual PaneLayout layout() const = 0;
  // Applies a layout; true when it differed (the view lays out again).
  virtual bool layout_apply(const PaneLayout& l) = 0;
  // The pane slot under y (at most 4 panes).
  virtual uint8_t slot_at(float y) const = 0;
  // Selects a pane; true when the selection changed.
  virtual bool select(std::optional<uint8_t> pane) = 0;
};

inline constexpr uint8_t kAnimIdle = 2;

// Smooth zoom: 0 free, 1 anchored at `anchor_x`, 2 idle.
struct ZoomAnimation {
  uint8_t state = kAnimIdle;
  float anchor_x = 0;
  double target = 0;
  std::optional<double> last_ms;
};
struct ScrollToNowAnimation {
  bool active = false;
  double start_offset = 0;
  std::optional<double> start_ms;
};
// The heat view's own copies of the navigation switches and its animations.
struct HeatNavFlags {
  bool smooth_zoom = true;
  bool kinetic = true;
  bool glide = false;
  uint8_t zoom_state = kAnimIdle;
};

struct DeltaScope {
  uint16_t kind = 0;  // 0 current_bar, 1 session, 2 visible, 3 anchored, 4 composite, 5 per_session, 6 rolling
  uint16_t sessions = 0;
  int64_t value = 0;
  bool operator==(const DeltaScope&) const = default;
};
inline constexpr size_t kMaxDeltaScopes = 8;
// The delta scopes are the chart's profile list seen by its commands and gestures:
// what they change is what the profile columns are asked for, drawn and saved from.
std::vector<DeltaScope> delta_scopes_of(const std::vector<ProfileSpec>& profiles);
std::vector<ProfileSpec> profiles_of(const std::vector<DeltaScope>& scopes);

// The gesture in progress with what it started from; a cancel puts it back.
enum class DragKind : uint8_t {
  Pan = 0,
  PriceAxis = 1,
  TimeAxis = 2,
  PaneHeight = 3,
  Split = 4,
  PaneTitle = 5,
  BookWidth = 6,
  BookColumn = 7,
  BookPlacement = 8,
  None = 255,
};
struct DragRecord {
  DragKind kind = DragKind::None;
  uint8_t saved_byte = 0;  // pane, split index, column or placement by kind
  bool vertical = false;   // a pan's vertical part engaged
  float start_x = 0, start_y = 0;
  double offset = 0, lo = 0, hi = 0;
  bool auto_scale = true;
  double spacing = 0;
  float pane_height = 0;     // what a cancelled pane-height drag puts back
  float pane_drag_from = 0;  // the height drawn when the drag began, which it moves from
  std::array<float, 4> weights{};
  PaneLayout layout;
  float book_width = 0, book_base = 1;
  std::array<uint8_t, 8> columns{};
};

// The chart state the commands and gestures read and change.
struct ChartNavState {
  ChartViewKind view_kind = ChartViewKind::Candle;
  std::array<ChartViewAccess*, 3> views{};  // candle, footprint, profile; null when absent
  ChartPanes* panes = nullptr;              // the candle view's panes
  DrawState* draw = nullptr;
  NavState nav;
  HeatNavFlags heat;
  bool glide = false;  // the candle view's fling
  scene::DragTrack velocity;
  ZoomAnimation zoom;
  ScrollToNowAnimation scroll_to_now;
  // Set by a press, a handled key or a zoom gesture: the running glide and smooth zoom
  // stop (and, for a key, the ease to the live edge) before the next frame moves the view.
  bool stop_motion = false, stop_ease = false;
  uint8_t measure = kAnimIdle;  // 2 none
  bool order_drag = false;      // an order dragged on the on-chart book
  std::optional<std::pair<int64_t, int64_t>> price_band;
  std::vector<DeltaScope> scopes;
  std::vector<std::pair<int64_t, int64_t>> bar_anchors;  // bar key, anchor time
  // Trading.
  uint32_t instrument = 0;
  bool show_orderbook = false;
  bool one_click = false;
  int64_t order_qty = 0;       // 0 or less: unset
  int64_t app_order_size = 1;  // what the application hands with each paint
  bool use_bracket = false;
  std::optional<Bracket> bracket;
  std::optional<int64_t> ticket_price, best_bid, best_ask;
  // The price axis's plus button.
  bool plus_pending = false;
  double plus_price = 0;
  int64_t last_bar_time = 0;  // time key of the newest bar, 0 without bars
  // The bars the candle view drew last frame, in time order (none before the first frame).
  const std::vector<scene::CandleBar>* candle_bars = nullptr;
  uint64_t changes = 0;
  DragRecord drag;
  // Layout the gestures change.
  float pane_height = 90;
  float orderbook_width = 220;
  uint8_t orderbook_placement = 0;  // 0 right_edge, 1 left_of_scale, 2 before_columns
  std::array<uint8_t, 8> orderbook_columns{0, 1, 2, 3, 4, 5, 6, 7};
  float orderbook_drawn_width = 0;  // 0 until the book is laid out
  bool right_block = false;         // the candle view's right-hand block
  bool right_block_width_on = false;
  float right_block_pct = 0;
  float right_margin_pct = 0;       // `margins.right`
  double tpo_default_spacing = 24;  // the profile view's own default
  float view_scale = 1;             // the candle view's UI scale, 1 before the first layout
  uint32_t lower_panes = 0;         // panes below the candle view's price pane
  // The lower panes' height as drawn and the most the panel leaves room for, in px at scale 1
  // (0 until the candle view was laid out with lower panes).
  float pane_height_drawn = 0, pane_height_room = 0;
};

ChartViewAccess* active_view(ChartNavState& s);
// The application's order size rounded down to the lot grid, at least one lot:
// a size off the grid would only come back refused.
int64_t chart_app_quantity(const ChartNavState& s);
// The quantity of an order the chart sends: its own order quantity when set, else the above.
int64_t chart_order_quantity(const ChartNavState& s);
// A response that carries only its tag.
PanelResponse response_of(uint32_t tag);

// Spacing to its bounds, then the right offset to [m - count, width / spacing - m], m = min(count, 2).
void clamp_time_axis(scene::TimeAxisView& a);

// The view's default spacing and right offset (with the right margin), keeping bars in view.
void chart_reset_time_axis(ChartNavState& s, ChartViewAccess& v);

// Runs one command id; whatever the answer, the change counter moves.
PanelResponse chart_run_command(ChartNavState& s, std::string_view id);

// Centres a time axis on the bar of time `t` (ns): the last bar opening at or before
// it, when `t` lies from the first bar's open to the last one's plus twice the bars'
// average spacing (at least 2 ns); the bar width clamped into its range and the
// offset into the axis's bounds. False (nothing moved) without bars or outside them.
bool chart_scroll_to_time(scene::TimeAxisView& a, const std::vector<scene::CandleBar>& bars, int64_t t);
// The drawing commands; -1 for ids that are not drawing commands.
int chart_draw_command(ChartNavState& s, std::string_view id);

struct TicketQuotes {
  std::optional<int64_t> bid, ask, ticket_price;
  std::optional<Bracket> bracket;
  int64_t quantity = 0;
  uint32_t instrument = 0;
};
// The order of an order-ticket command ("ticket.buy_bid", ...), or none.
std::optional<OrderRequest> ticket_command_order(std::string_view id, const TicketQuotes& q);

// "Ctrl+", "Alt+", "Shift+", "Meta+" for modifier bits 1, 2, 4, 8, then the key name (at most 12 bytes).
std::string key_chord_text(uint8_t mods, std::string_view key);

}  // namespace qx::sdk
