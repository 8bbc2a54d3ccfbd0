#pragma once
// The footprint chart: one column per bar and one row per price step with what
// sellers and buyers traded there, coloured, boxed and marked, with the bar's
// spine, value area, POC, summary and footer, developing and naked-POC lines,
// price and time axes, a title and trade bubbles. Slots are reserved once per
// layout key; a frame whose data key is unchanged redraws only the bubbles.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "scene/flow/keys.hpp"
#include "scene/format.hpp"
#include "scene/nav/acceptance.hpp"
#include "scene/nav/chart_book.hpp"
#include "scene/nav/price_scale.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

// One price cell of a bar, in ascending price.
struct FootprintViewCell {
  int64_t sold = 0;
  int64_t bought = 0;
  int64_t largest = 0;
  int64_t carry_a = 0;
  int64_t carry_b = 0;
  uint32_t trade_count = 0;
  uint8_t carry_c = 0;
  int64_t price = 0;  // ticks
  uint8_t flags = 0;  // bit 0 buy imbalance, 1 sell imbalance, 2 stacked, 3 the bar's POC
};

inline constexpr int64_t kNoDelta = INT64_MIN;

// One bar of the view.
struct FootprintColumn {
  int64_t va_valid = 0;
  int64_t va_high = 0, va_low = 0;
  int64_t bar_index = 0;
  int64_t start_ns = 0, end_ns = 0;
  int64_t open = 0, high = 0, low = 0, close = 0;  // ticks; high 0 turns the spine and fading off
  int64_t bar_volume = 0;
  int64_t bar_delta = kNoDelta;
  int64_t poc = 0;  // ticks, 0 none
  uint32_t first_cell = 0;
  uint32_t cell_count = 0;
  uint8_t state = 0;  // the bar's state byte: 1 forming, 2 a bar not to draw
  bool operator==(const FootprintColumn&) const = default;
};

struct NakedPoc {
  int64_t bar_index = 0;
  int64_t price = 0;
};

// The engine's footprint snapshot (borrowed).
struct FootprintView {
  uint8_t kind = 7;                        // anything else: no data
  int64_t range_first = 0, range_end = 0;  // bar indices, end exclusive; both 0: no range
  uint64_t header = 0;                     // the snapshot's identity
  std::span<const FootprintColumn> columns;
  std::span<const FootprintViewCell> cells;
  std::span<const NakedPoc> naked_pocs;
};

enum class FpContent : uint8_t {
  BidAsk,
  Delta,
  Volume,
  Trades,
  VolumeDelta,
  VolumeTrades,
  CentredDelta,
  CentredBidAsk,
  AverageTrade,
  LargestTrade,
  DeltaPct,
  None
};
enum class FpVisual : uint8_t { FullRow, BidAskProfile, VolumeProfile, DeltaProfile, TradesProfile, PosNegDelta, None };
enum class FpColoring : uint8_t {
  Bars,
  Delta,
  VolumeProportion,
  BidAskProportion,
  HeatVolume,
  HeatTrades,
  HeatDelta,
  Solid,
  None
};

struct FootprintSettings {
  FpContent content = FpContent::BidAsk;
  FpVisual visualization = FpVisual::FullRow;
  FpColoring coloring = FpColoring::Bars;
  uint8_t imbalance = 1;  // 0 off, 1 quiet, 2 strong
  uint8_t box_size = 1;   // 0 delta, 1 fixed
  uint8_t box_scale = 0;  // 0 visible, 1 bar
  uint8_t box_grow = 0;   // 0 left, 1 centre
  bool show_summary = false, spine = true, dim_wicks = true, footer = true, developing = false, show_poc = true;
  uint32_t row_size = 0;  // 0 auto, else 1..1000000 ticks
};

struct FootprintNumberFormat {
  char suffix[2] = {0, 0};  // "", "k" or "M"
  double divisor = 1;
  uint8_t decimals = 2;
  bool operator==(const FootprintNumberFormat&) const = default;
};

// One recent trade drawn as a bubble over the footprint columns.
struct FootprintTrade {
  int64_t time_ns = 0;
  int64_t price_mticks = 0;  // thousandths of a tick
  int64_t size = 0;
  int64_t bought = 0, sold = 0;
};

// One merged display row of a column.
struct FootprintRow {
  int64_t sold = 0, bought = 0, largest = 0, carry_a = 0, carry_b = 0;
  uint32_t trade_count = 0;
  uint8_t carry_c = 0;
  int64_t low = 0, high = 0;
  float y_top = 0, y_bottom = 0;
  uint8_t flags = 0;
};

struct FootprintLayoutKey {
  SceneInstrumentKey instrument;
  uint8_t strip[16] = {};
  float panel_size[2] = {0, 0};
  ChartStyle style{};
  float device_scale = 1;
  uint32_t capacity = 0;
  float acceptance_h = 0;
  float legend_band = 0;
  uint8_t show_summary = 0, footer = 0, developing = 0, waiting = 0, transparent_bg = 0, visualization = 0,
          coloring = 0, content = 0;
};

// Slot starts of one column group.
struct FootprintColumnSlots {
  uint32_t backdrop, fills, boxes, text_a, text_b, spine, footer_text, marks, va, poc_lines, summary_quad, summary_text,
      dev_lines;
};

struct FootprintLayout {
  float scale = 1, font_px = 12, row_px = 18, pane_top = 0, pane_h = 1, pane_bottom = 0, footer_bottom = 0,
        summary_h = 0, acceptance_top = 0, acceptance_h = 0, time_row_top = 0, footer_h = 0, axis_w = 0, axis_x = 0,
        content_w = 0, width = 0, height = 0;
  uint32_t header_quad = 0, grid_lines = 0, naked_lines = 0, title_text = 0, price_texts = 0, time_texts = 0,
           acceptance_label = 0, bubble_quads = 0, legend_text = 0, waiting_text = 0;
  AcceptanceSlots acceptance{};  // reserved only with an acceptance pane
  ChartBookLayout book{};        // the profile strip beside the price axis
  ChartBookSlots book_slots{};   // reserved only when the strip is shown
  bool waiting = false;
};

struct FootprintHover {
  int64_t open = 0, high = 0, low = 0, close = 0, delta = kNoDelta, volume = 0, poc = 0;
};

struct FootprintDataKey {
  bool valid = false;
  int64_t range_first = 0, range_end = 0;
  uint64_t header = 0;
  size_t bars = 0;
  uint64_t hash = 0;
};

struct FootprintState {
  FootprintSettings settings;
  bool acceptance_on = false;
  float acceptance_px = 60;
  // Height the chart's legend takes under the title row: the rows start below it, so
  // that the legend's lines never stand on the cells' numbers.
  float legend_band = 0;
  bool transparent_bg = false;
  bool estimated_sides = false;
  std::vector<FootprintTrade> bubbles;  // at most 1024, oldest first
  int64_t largest_bubble = 1;
  float bubble_opacity = 0.35f, bubble_size = 1;
  ChartBookSettings book_settings;  // the chart's profile strip ("DOM on chart")
  ChartBookState book;              // filled by the chart panel; drawn on every frame
  AcceptanceLayer acceptance;       // settings set by the chart panel; bars rebuilt with the data
  // kept by the builder
  bool has_layout = false;
  FootprintLayoutKey layout_key;
  FootprintLayout layout;
  FootprintDataKey data_key;
  TimeAxisView axis{150, 4, 8, 400, 0, 0, 0};
  TimeAxisAuto nav{.enabled = true, .pending = true};
  ChartMargins margin_pct;  // as last set, in percent (footprint_set_margins)
  bool auto_fit = true;
  double price_lo = 0, price_hi = 0;
  std::array<double, 4> margins{0.04, 0.04, 0.0, 0.0};  // top, bottom, extra top, extra bottom
  PriceScale price_scale;
  double px_per_tick = 1;
  uint32_t user_row_ticks = 1, auto_row_ticks = 0, row_ticks = 1;
  uint8_t cell_mode = 0;
  FootprintNumberFormat format;
  float columns_x0 = 0, column_px = 1;
  std::vector<FootprintColumnSlots> slots;
  std::vector<std::vector<FootprintRow>> rows;  // per column slot group
  uint32_t price_labels = 0, time_labels = 0, naked_lines = 0, bubbles_drawn = 0;
  std::vector<int64_t> bar_indices;
  std::vector<std::array<int64_t, 2>> bar_times;
  std::vector<FootprintHover> hover;
  std::vector<std::array<float, 4>> developing_points;
  std::vector<double> median_scratch;
  std::vector<AcceptanceInputBar> acceptance_bars;
  std::vector<AcceptanceCell> acceptance_cells;
  int64_t now_ns = 0;
};

// True when every field of the two layout keys is equal.
bool footprint_layout_eq(const FootprintLayoutKey& a, const FootprintLayoutKey& b);
// Draws one frame of the footprint chart.
void footprint_scene(FootprintState& st, const FootprintView& view, const core::Instrument& inst,
                     const ChartStyle& style, int64_t now_ns, PanelScene& scene);
// Empty bar slots the live edge keeps right of the newest footprint bar.
inline constexpr double kFootprintSpareSlots = 4;
// The number format of a median size (in whole units).
FootprintNumberFormat footprint_format_for_median(double m);
// A fixed-point size in a footprint number format: "" for 0, a middle dot when the digits are all zero.
size_t footprint_fmt_size(const FootprintNumberFormat& f, int64_t size, uint8_t decimals, char* out, size_t out_len);
// The fill with its alpha lowered until text in `text` on it over `bg` reads (contrast 5.6).
Rgba scene_fade_fill_for_text(Rgba text, Rgba bg, Rgba fill);

}  // namespace qx::scene
