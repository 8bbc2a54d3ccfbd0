#pragma once
// The candle chart's retained scene: header with symbol, bar progress and
// status line, the main price pane with candles, up to four sub-panes, price
// axis with its 1-2-5 grid and last-price tag, and the time labels in the
// instrument's zone. The builder lays its slots out once per layout key and
// afterwards rewrites only what the data or the view changed.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "scene/appearance.hpp"
#include "scene/flow/dom.hpp"
#include "scene/format.hpp"
#include "scene/nav/acceptance.hpp"
#include "scene/nav/chart_book.hpp"
#include "scene/nav/events_layer.hpp"
#include "scene/nav/liq_layer.hpp"
#include "scene/nav/price_scale.hpp"
#include "scene/nav/tick_trace.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/panes.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

struct TesterOverlay;
struct PendingOverlaySlot;
struct OverlayState;

// One bar as the chart panel aggregated it.
struct CandleBar {
  uint64_t index = 0;  // sequence number in its series
  int64_t open_ns = 0;
  int64_t end_ns = 0;
  int64_t open = 0, high = 0, low = 0, close = 0;  // ticks
  uint32_t trades = 0;
  uint8_t flags = 0;  // kBarExchangeCandle, kBarEstimated
  int64_t volume = 0;
  int64_t delta = INT64_MIN;             // INT64_MIN: none
  int64_t delta_min = 0, delta_max = 0;  // lowest and highest running delta inside the bar
  int64_t cum_delta = 0;                 // cumulative delta after the bar
  uint8_t forming = 0;                   // 1 while the bar is still open
};

// One trade's step of the cumulative delta, placed at a fractional bar slot.
struct TradeDelta {
  double slot = 0;
  int64_t low = 0, high = 0, value = 0;
  double width = 1;  // in slots
};
inline constexpr uint8_t kBarExchangeCandle = 1u << 5;
inline constexpr uint8_t kBarEstimated = 1u << 6;

// One data feed's price rows (ascending prices in ticks) as far as the scale reads them.
struct CandleFeed {
  std::span<const int64_t> row_prices;
  uint32_t state = 0;      // 3 and 4: still connecting
  uint32_t row_ticks = 1;  // 0 reads as 1
};

// One renko brick, kagi segment or point-and-figure column, keyed by the bar that made it.
struct Brick {
  uint64_t key = 0;
  int64_t from = 0, to = 0;  // ticks
};

// One price row of a volume profile.
struct ProfileRow {
  int64_t bid = 0, ask = 0, largest = 0, last_size = 0, last_time = 0;
  uint32_t trades = 0;
  uint8_t last_side = 0;
  int64_t price = 0;  // ticks
};

// One profile row as last drawn in a feed column block.
struct ProfileRowMemo {
  int64_t bid = 0, ask = 0, largest = 0, last_time = 0;
  uint32_t trades = 0;
  float y0 = 0, y1 = 0;
  uint8_t hot = 0;  // bits: delta, total, ask, bid
  bool valid = false;
};

// A volume profile shown in a feed column block, with the scope it covers.
struct ChartProfile {
  std::optional<int64_t> poc;
  std::optional<std::pair<int64_t, int64_t>> value_area;
  std::vector<ProfileRow> rows;  // by price
  uint16_t kind = 0;  // 0 current bar, 1 session, 2 visible, 3 anchored, 4 composite, 5 per session, 6 rolling
  uint16_t sessions = 0;
  uint32_t window_ms = 0;
  int64_t max_delta = 0, max_total = 0;
  uint32_t ticks_per_row = 1;
  uint16_t sessions_loaded = 0;
};

// Bits of `CandleChartInput::status_flags`.
inline constexpr uint16_t kStatusMissedTrades = 1u << 1;
inline constexpr uint16_t kStatusClosed = 1u << 3;
inline constexpr uint16_t kStatusLoading = 1u << 4;
inline constexpr uint16_t kStatusHistoryPartial = 1u << 5;

inline constexpr uint32_t kCandleReady = 4;
// Empty bar slots the live edge keeps right of the newest candle.
inline constexpr double kCandleSpareSlots = 3;

struct CandleChartInput {
  uint32_t status = 0;  // kCandleReady, else no data
  std::optional<int64_t> last_price;
  std::span<const CandleBar> bars;
  std::span<const CandleFeed> feeds;  // at most 8 are used
  std::span<const Brick> bricks;      // renko, kagi, point-and-figure
  std::array<int64_t, 8> identity{};  // identity of the engine view, only compared
  int64_t clock_wall_ns = 0;
  int64_t clock_data_ns = 0;
  uint32_t clock_speed = 1000;  // per mille, 0 = stopped
  uint16_t status_flags = 0;
  int64_t range_lo = 0;
  int64_t range_hi = -1;                   // below range_lo: no range asked for
  std::span<const ChartProfile> profiles;  // profile i fills feed block i
  int64_t data_start = 0;                  // first loaded data, ns; 0 or less: unknown
  // The acceptance sub-pane's bars (kind 103), keyed by bar index in `start` and `end`,
  // and their traded cells in ascending price.
  std::span<const AcceptanceInputBar> acceptance_bars;
  std::span<const AcceptanceCell> acceptance_cells;
  // What the acceptance pane says while none of its bars is on screen (empty: nothing).
  std::string_view acceptance_message;
  // The chart's acceptance settings and the height of the pane's price rows (in the
  // cells' price units; below 1 counts as 1) that its bars are compared in.
  AcceptanceSettings acceptance_settings;
  int64_t acceptance_row_height = 1;
  // The resting-orders heat is drawn under these candles: the liquidation map over it is dimmed.
  bool heat_shown = false;
};

// "ticks 120 / 500": bars that close after a count; quotes 2 = absent.
struct BarProgress {
  uint32_t done = 0;
  uint32_t target = 0;
  uint8_t quotes = 2;
};

// Price-axis modes.
inline constexpr uint8_t kScalePrice = 0, kScaleLog = 1, kScalePercent = 2, kScaleIndexed = 3;
// Styles: 0 candles ... 22 price bubbles; 8..16 are the line styles, 18, 20, 21 use bricks.
inline constexpr uint8_t kStyleCandles = 0;

// One indicator series: points keyed by bar index, drawn in the main pane (pane 0)
// or in the sub-pane of its kind.
struct SeriesPoint {
  int64_t bar = 0;
  double value = 0;
};
struct IndicatorSeries {
  std::vector<SeriesPoint> points;  // in bar order
  uint32_t palette_index = 0;
  Rgba color = 0;    // 0: from the style's series colours
  uint8_t kind = 0;  // 0 line, 1 histogram, else dots
  uint8_t pane = 0;  // 0 main pane, else a sub-pane kind
};

// Title of the sub-pane of one kind.
struct PaneTitle {
  uint8_t kind = 0;
  std::string text;
};
inline constexpr size_t kMaxPaneTitles = 8;

// A fading highlight of a changed cell.
struct Flash {
  Rect rect{};
  int64_t start = 0;  // clock time it started; 0 = empty
  uint32_t slot = 0;  // quad slot
  Rgba color = 0;
};

// Where one feed's column block sits and its slot groups.
struct FeedBlock {
  float x = 0, width = 0, net_w = 0, col_w = 0;
  uint32_t q_single = 0, q_cells = 0, l_lines = 0, t_rows = 0, t_label = 0, t_titles = 0;
  bool present = false;
};

// Feed column bits: the wide "Net" column, then "Total", "Sold", "Bought", "Trades", "Largest".
inline constexpr uint8_t kFeedNet = 1;
inline constexpr uint32_t kMaxFeeds = 8;

inline constexpr uint32_t kGridLines = 64;
inline constexpr uint32_t kTimeLabels = 32;
inline constexpr uint32_t kMaxSubPanes = 4;
inline constexpr uint8_t kAcceptancePane = 103;  // sub-pane kind of the acceptance pane
inline constexpr uint32_t kLiqQuads = 260;       // liquidation map quads while the map is on
inline constexpr uint32_t kLiqTexts = 7;         // its status text and six wall labels

// Inputs of the layout: any change lays the scene out anew.
struct CandleSceneKey {
  uint32_t instrument_id = 0;
  uint8_t orderbook[16] = {};  // the order-book block settings, packed (chart_book_settings_pack)
  uint32_t liq_quads = 0;      // kLiqQuads while the liquidation map is on, else 0
  int64_t tick_units = 0;
  uint8_t price_exp = 0, qty_exp = 0;
  core::Symbol symbol;
  float width = 0, height = 0;
  std::array<float, kMaxSubPanes> weights{};
  std::array<uint8_t, kMaxSubPanes> kinds{};
  ChartStyle style{};
  float pixel_scale = 1;
  uint32_t feed_count = 0;
  std::array<uint8_t, kMaxFeeds> feed_order{};
  uint32_t candle_cap = 0, line_cap = 0, bar_cap = 0;
  uint8_t feed_columns = 0, missing_feeds = 0;
  uint32_t sub_pane_count = 0;
  float sub_pane_px = 0;
  CandleAppearance appearance{};
  uint8_t no_data = 0, bg_transparent = 0, tester_attached = 0, chart_style = 0;
  uint8_t list_rows = 0;
  uint8_t color_by_delta = 0;
};
bool candle_scene_key_eq(const CandleSceneKey& a, const CandleSceneKey& b);

// Geometry and the first slot of every group.
struct CandleLayout {
  CandleSceneKey key;
  float scale = 1, font = 12, pad = 4, row = 18;
  float header_h = 0, main_h = 0, axis_top = 0, sub_unit = 0;
  float sub_cap = 0;  // the tallest sub-pane the panel leaves room for (0 without sub-panes)
  std::array<float, kMaxSubPanes + 1> pane_splits{};
  float pane_x = 0, pane_w = 0, axis_x = 0, axis_w = 0;
  // slot groups
  uint32_t q_background = 0, n_background = 0;
  uint32_t t_waiting = 0;
  uint32_t q_header = 0;
  uint32_t l_grid = 0, l_separators = 0;
  uint32_t q_candles = 0;
  uint32_t q_hist = 0, q_last_box = 0, q_badge = 0;
  uint32_t l_ind = 0, l_last = 0;
  uint32_t max_rows = 0, narrow_columns = 0;
  std::array<FeedBlock, kMaxFeeds> feeds{};
  uint32_t t_titles = 0;
  uint32_t q_tester_boxes = 0, l_tester_marks = 0, l_tester_layer = 0, t_tester_marks = 0, t_tester_layer = 0;
  bool has_tester = false;
  std::array<uint32_t, 8> flow_slots{};      // order-flow overlay runs (see OverlaySlots)
  ChartBookLayout book{};                    // the order-book block beside the price axis
  ChartBookSlots book_slots{};               // reserved only while the block is shown
  uint32_t q_liq = 0, t_liq = 0, l_liq = 0;  // liquidation map: quads, texts, price line
  AcceptanceSlots acceptance{};              // reserved only with an acceptance sub-pane
  int32_t acceptance_pane = -1;              // its index among the sub-panes
  // The chart styles, delta panes and statistics strip: their quads, lines and texts (0 capacity: none).
  uint32_t q_delta = 0, q_delta_cap = 0, l_delta = 0, l_delta_cap = 0, t_delta = 0, t_delta_cap = 0;
  uint32_t t_style_times = 0;  // 32 time labels of the line-break and price-bubble styles
  uint32_t t_symbol = 0, t_status = 0, t_price = 0, t_time = 0, t_last = 0, t_badge = 0, t_progress = 0;
};

// The builder's memory, kept by the chart panel.
struct CandleChartState {
  float width = 0, height = 0;
  // Economic and company events shown in a lane above the time axis; the chart panel fills `marks`.
  EventsLayerState events;
  // settings that reach the scene
  uint8_t chart_style = kStyleCandles;
  uint8_t scale_mode = kScalePrice;
  bool auto_scale = true;
  bool invert = false;
  std::vector<uint8_t> sub_panes;  // kinds, in the chart's order
  // The weight per sub-pane kind (remembered also for kinds not shown) and the
  // stack as last laid out, which the divider drags read.
  PaneHost panes;
  float sub_pane_px = 120;
  bool bg_transparent = false;
  CandleAppearance appearance{};
  bool history_notice = false;
  BarProgress bar_progress{};
  std::optional<std::pair<int64_t, int64_t>> keep_in_view;
  std::array<float, 4> margins{};      // two top fractions, two bottom fractions
  ChartMargins margin_pct;             // as last set, in percent (candle_scene_set_margins)
  std::vector<PaneTitle> pane_titles;  // set with candle_set_pane_titles
  std::vector<IndicatorSeries> series;
  std::shared_ptr<OverlayState> flow;
  ChartBookSettings orderbook;                           // the order-book block ("DOM on chart") beside the price axis
  ChartBookState book;                                   // its rows, filled by the chart panel; drawn on every frame
  LiqLayerState liq;                                     // the liquidation map; `liq.settings.on` reserves its slots
  AcceptanceLayer acceptance;                            // the acceptance sub-pane's settings and last build
  uint8_t list_mode = 0;                                 // 1: the statistics strip under the sub-panes
  std::vector<std::pair<int64_t, int64_t>> cvd_offsets;  // (bar key, offset) in key order
  std::vector<TradeDelta> trade_deltas;
  // Options of the chart styles.
  uint8_t source = 0;           // 0 close, 1 open, 2 high, 3 low, 4 hl2, 5 hlc3, 6 ohlc4
  uint8_t baseline_pct = 50;    // baseline style: the base line's height in the pane
  bool color_by_delta = false;  // shade bodies by delta over volume
  uint32_t box_ticks = 0;       // renko brick and point-and-figure box size; 0 reads as 1 for boxes
  uint8_t line_break = 3;  // lines a reversal must pass in the line-break style; 0 reads as 1                  // trade
                           // bubbles, sweeps and icebergs over the price pane
  std::optional<uint8_t> active_pane;  // kind of the sub-pane the user works in
  uint8_t feed_columns = 0;
  std::array<uint8_t, kMaxFeeds> feed_order{0, 1, 2, 3, 4, 5, 6, 7};
  // the chart's shared tester-overlay slot
  std::shared_ptr<PendingOverlaySlot> overlay;
  // view of the time axis
  TimeAxisView view;
  TimeAxisAuto axis_auto;
  bool dirty = false;

  // retained results
  std::optional<CandleLayout> layout;
  int64_t now_ns = 0;
  std::array<int64_t, 8> built_identity{};
  int64_t built_wall = 0, built_data = 0;
  uint32_t built_speed = 0;
  uint16_t built_flags = 0;
  size_t built_bars = 0;
  std::optional<Rect> built_cover;  // the host's cover the last full build kept clear
  bool built = false;
  int64_t clock_now = 0;
  bool clock_stopped = false;
  std::array<double, 5> view_record{};
  std::pair<double, double> price_range{0, 0};
  PriceScale scale{};
  bool scale_valid = false;
  int64_t ref_close = 0;
  uint32_t grid_count = 0, time_count = 0;
  std::array<double, 8> grid_key{};
  std::optional<Rect> grid_cover;  // the cover the grid's labels were last kept clear of
  float drawn_x0 = 0, drawn_spacing = 0;
  std::vector<std::array<int64_t, 5>> candle_cache;
  std::array<double, 9> candle_key{};
  uint32_t candle_count = 0;
  std::vector<uint64_t> drawn_bars;
  std::vector<float> slot_x;  // x of each drawn slot's centre, as the series last placed them
  uint32_t line_count = 0, bar_count = 0;
  uint32_t delta_quads = 0, delta_lines = 0, delta_texts = 0, style_times = 0;
  std::array<uint32_t, kMaxFeeds> profile_rows{};  // rows each profile column drew last
  // What each profile column's rows were last drawn from, so an unchanged row is not
  // rewritten: per row its values, span and hot flags; per column its three maxima
  // and the number-detail mode. Cleared with the layout and for rows no longer drawn.
  std::array<std::vector<ProfileRowMemo>, kMaxFeeds> profile_memo;
  std::array<std::array<int64_t, 4>, kMaxFeeds> profile_maxima{};
  std::vector<Flash> flashes;
  std::vector<LiqBar> liq_bars;  // the bars as the liquidation map reads them, reused
  int64_t flash_clock = 0;
  uint32_t feeds_seen_count = 0;
  uint8_t feeds_seen = 0;  // feeds that have had rows since the feed count last changed
  size_t first_visible = 0, visible_count = 0;
  int64_t visible_low = 0, visible_high = 0, last_open_ns = 0;
  bool repaint = false;
};

// Builds or updates the scene for one painted frame.
void candle_chart_scene(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                        const ChartStyle& style, int64_t now_ns, PanelScene& scene);

// Empties the scene and lays every group out for the key.
CandleLayout candle_layout_build(const CandleChartState& st, const CandleSceneKey& key, PanelScene& scene);

// The chart styles' ids, labels and groups, in the chart-type menu's order.
struct ChartStyleInfo {
  uint8_t code;
  std::string_view id, label, group;
};
std::span<const ChartStyleInfo> chart_style_table();

// The scope label of a profile column ("Today from 09:32", "Last 20 days (12 loaded)", "Last 1.5 s").
TextBuf profile_scope_label(const ChartProfile& p, const core::SessionSpec& session, int64_t data_start);
// A scope label fitted to a header of `room` px: the whole label at the largest size from `font` down to
// `min_size` that holds it, else the label without its " from "/" (" tail likewise, else that cut label
// shortened with ".." at `min_size`.
struct ProfileHeaderFit {
  TextBuf text;
  float size = 0;
};
ProfileHeaderFit profile_header_fit(std::string_view label, float room, float font, float min_size);
// Appends "HH:MM" of a zone-shifted time (nothing when fewer than 5 bytes are free).
void textbuf_push_hhmm(TextBuf& out, int64_t t);
// Appends "07 Mar 14:05" of a zone-shifted time (nothing when fewer than 12 bytes are free).
void textbuf_push_day_time(TextBuf& out, int64_t t);

// The chart's margins in percent: unchanged margins do nothing; new ones put the view back
// under automatic control at the live edge (3 spare bar slots) and rebuild the chart.
void candle_scene_set_margins(CandleChartState& st, const ChartMargins& m);
// The options of the chart styles as the chart's settings give them.
struct StyleOptions {
  uint32_t box_ticks = 0;  // renko brick or point-and-figure box in ticks; 0 for other bar types
  uint8_t line_break = 3;
  uint8_t baseline_pct = 50;
  uint8_t source = 0;
  bool color_by_delta = false;
  bool stats = false;  // the statistics strip under the sub-panes
};
// Stores the chart style and its options (line_break raised to at least 1, baseline_pct
// limited to 100) and rebuilds the chart when any of them changed; otherwise nothing.
void candle_scene_set_style(CandleChartState& st, uint8_t chart_style, const StyleOptions& o);
// Puts a tester overlay in the chart's shared slot (replacing one held), so the chart draws it.
void chart_attach_tester_overlay(CandleChartState& st, std::unique_ptr<TesterOverlay> overlay);
bool chart_has_tester_overlay(const CandleChartState& st);
// Stores new sub-pane titles (the first 8); the same titles in the same order change nothing.
void candle_set_pane_titles(CandleChartState& st, std::span<const PaneTitle> titles);
// Pixel span [y0, y1) of the prices a..b (either order) with rows of `row_ticks`; y1 >= y0 + 1.
std::pair<float, float> price_range_span(const PriceScale& ps, int64_t a, int64_t b, uint32_t row_ticks);
// x of the centre of bar slot `index` in a pane of the view's width starting at `left`.
float slot_x_of_index(const TimeAxisView& v, float left, uint64_t index);
// Empties block k of a readout of n rows: its n + 2 quads and n + 1 texts.
void hide_readout_block(uint32_t rows, uint32_t quad_base, uint32_t text_base, uint32_t k, PanelScene& scene);
// Equality of the parts of a candle appearance the candle layout depends on (a NaN size never equals).
bool candle_appearance_eq(const CandleAppearance& a, const CandleAppearance& b);
// Stores a chart's tick-trace settings; switching the trace on gives it its full entry list once.
void tick_trace_apply_settings(TickTraceState& st, const TickTraceSettings& settings);
// Starts a fading flash of a cell in a quad slot the caller owns.
void candle_flash_add(CandleChartState& st, const Rect& rect, uint32_t slot, Rgba color);

// Index of the sub-pane whose band [splits[i], splits[i + 1]) holds y (from the block's top).
std::optional<uint32_t> sub_pane_at(uint32_t first, uint32_t end, float y,
                                    const std::array<float, kMaxSubPanes + 1>& splits);
// The sub-pane's title hit when (x, y offset within sub-pane i) lies on its title label.
std::optional<PanelHit> sub_pane_title_hit(std::span<const PaneTitle> titles, const CandleLayout& l, uint32_t i,
                                           float x, float y);
// What of the sub-pane block lies under (x, y offset from the block's top): a title,
// a sub-pane's body, or nothing.
PanelHit candle_sub_pane_hit(const CandleChartState& st, const CandleLayout& l, float x, float y);

// Offset of local time from UTC of a zone at an instant, daylight time included; saturating.
int64_t candle_zone_offset_ns(const core::SessionSpec& session, int64_t utc_ns);
// "HH:MM" or "HH:MM:SS" of the local time of day, or the 12-byte "05 Mar 09:30".
void candle_time_label(int64_t local_ns, bool with_date, bool seconds, TextBuf& out);
// A price in ticks as fixed point ("-61.70"); nothing when the product overflows.
void push_price_ticks(TextBuf& out, int64_t ticks, int64_t tick_units, uint8_t price_exp);
// The status line's text for the bars and flags (before it is fitted to its room).
TextBuf candle_status_text(const CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst);
// The text cut to its room with "..", cut again to `cap` bytes with an ellipsis kept.
TextBuf candle_fit_text(std::string_view text, float width, float size, size_t cap);

}  // namespace qx::scene
