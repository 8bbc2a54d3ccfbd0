#pragma once
// The resting-orders heat chart's frame over the renderer's heat raster: top
// strip, separators, price and time axes, crosshair and readout, volume and
// histogram strips, the map body's lines, boxes and bars, trade dots, fade
// strips, level tags and labelled trade bubbles. Slots are reserved once
// (while the allocated flags are set) and rewritten in place every paint.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "scene/nav/price_scale.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

inline constexpr int64_t kHeatNoPrice = INT64_MIN;

// Best bid and ask seen during one heat column (absent prices hold kHeatNoPrice).
struct BboColumn {
  int64_t bid_lo = kHeatNoPrice, bid_hi = kHeatNoPrice, ask_lo = kHeatNoPrice, ask_hi = kHeatNoPrice;
  float x = 0;  // column centre
};

struct HistRow {
  float y0 = 0, y1 = 0, bid_frac = 0, ask_frac = 0;
};

struct VolumeBar {
  float x0 = 0, x1 = 0, bought_frac = 0, sold_frac = 0;
};

struct HeatTrade {
  int64_t time = 0;
  double price = 0;  // ticks
  double size = 0;
  int64_t qty = 0;   // fixed point, qty_exp decimals
  uint8_t side = 0;  // 1 bought, 0 sold
};

struct TradeDot {
  float x = 0, y = 0, size = 0, alpha = 0;
  uint8_t side = 0;
};

struct FadeStrip {
  float x = 0, y = 0, thickness = 0, length = 0;
};

struct LevelTag {
  float x = 0, y = 0;
  char text[44] = {};
  float size = 0;
  uint8_t text_len = 0;
  uint8_t side = 0;
  bool eaten = false;
};

// Mapping between time and x of the heat chart's navigation.
struct HeatTimeView {
  int64_t t_ref = 0;
  double ns_per_px = 1e9;
  double min_ns_per_px = 0, max_ns_per_px = 0;
  double right_margin = 0;
  double width = 0;
  bool live = true;
};

struct HeatChartInput {
  std::optional<int64_t> last_ticks;
  PriceScale price_scale;
  HeatTimeView time_view;
  std::span<const BboColumn> columns;
  std::span<const HeatTrade> trades;  // time order, newest last
  std::span<const VolumeBar> volume_bars;
  std::string_view volume_legend;
  std::span<const HistRow> hist_rows;
  std::string_view hist_title;
  std::span<const Rect> boxes;
  std::string_view title, status, readout;
  std::string_view title_short;  // drawn instead of the title where the whole one does not fit (the symbol)
  std::optional<std::array<float, 2>> hover;
  Rect plot{}, volume_rect{}, hist_rect{};
  float axis_x = 0, axis_w = 0, time_axis_y = 0, time_axis_h = 0, top_h = 0;
  float bubble_scale = 1, bubble_opacity = 0.72f;
  bool volume_stacked = true;
  bool live = true;
  uint8_t bubble_labels = 1;  // 0 all, 1 large only, 2 none
};

struct HeatBodySlots {
  bool allocated = false;
  uint32_t last_line = 0, tag_quad = 0, tag_text = 0, bid_lines = 0, ask_lines = 0, bid_strokes = 0, ask_strokes = 0,
           box_quads = 0, strip_quad = 0, hist_bid = 0, hist_ask = 0, bought_bars = 0, sold_bars = 0;
};

struct HeatChartSlots {
  bool allocated = false;
  uint32_t marks = 0, tag_boxes = 0, tag_texts = 0, cores = 0, labels = 0, halos = 0, price_ticks = 0, price_labels = 0,
           time_ticks = 0, time_labels = 0, title = 0, status = 0, live = 0, separators = 0, crosshair = 0, readout = 0,
           volume_sep = 0, volume_legend = 0, hist_sep = 0, hist_title = 0, price_tag = 0, legend_boxes = 0;
  uint32_t lines_end = 0;  // the lines of the body and the chart end here: the legend boxes cover them
};

// A bubble accepted for one paint, with its label placement.
struct HeatBubble {
  int64_t qty = 0;
  float x = 0, y = 0, r = 0, r07 = 0, font = 0;
  uint8_t side = 0;
  uint8_t place = 0;  // 0 none, 1 inside, 2 right
};

struct HeatChartState {
  std::vector<BboColumn> columns;
  std::vector<TradeDot> dots;
  std::vector<FadeStrip> fade_strips;
  std::vector<LevelTag> level_tags;
  bool dots_changed = false;
  HeatBodySlots body;
  HeatChartSlots slots;
  // scratch reused from paint to paint
  std::vector<HeatBubble> bubbles;
  std::vector<uint16_t> order;
  std::vector<Rect> placed;
  // How many of `placed` are the plot's own texts (the last-price tag, the status line and
  // the hover readout), placed before the level tags and the bubbles' sizes.
  uint32_t own_texts = 0;
  // The bottom of the rows of the status line and the hover readout at the plot's top
  // left, in panel pixels, whether or not they show: what is drawn over the chart there
  // (the drawing toolbar) starts below it.
  float text_block_bottom = 0;
  std::vector<int64_t> qty_scratch;
  // The 75th-percentile trade size of the last trade list, kept while the list is the same
  // (same storage, length and end trades): a paint with no new trade does not select it again.
  struct P75Key {
    const HeatTrade* data = nullptr;
    size_t size = 0;
    int64_t first_time = 0, first_qty = 0, last_time = 0, last_qty = 0;
    bool operator==(const P75Key&) const = default;
  } p75_key;
  int64_t p75 = 1;
};

struct HeatBodyInput {
  std::optional<int64_t> last_ticks;
  std::optional<PriceScale> scale;
  std::span<const BboColumn> columns;
  std::span<const Rect> boxes;
  std::span<const HistRow> hist_rows;
  std::span<const VolumeBar> volume_bars;
  Rect plot{}, hist_rect{}, volume_rect{};
  bool volume_stacked = true;
};

// Lines, boxes, histogram and volume bars over the heat raster.
void heat_body_scene(HeatBodySlots& slots, const HeatBodyInput& in, int64_t tick_units, uint8_t price_exp,
                     const ChartStyle& style, PanelScene& scene);
// Draws the heat chart's frame, marks and bubbles (the body first).
void heat_chart_scene(HeatChartState& st, const HeatChartInput& in, const core::Instrument& inst,
                      const ChartStyle& style, PanelScene& scene);
// The first label step of 1, 2, 5 x 10^k at least `needed` ticks (saturating).
int64_t heat_price_step(double needed);
// The time step of the ladder 100 ms .. 1 day (then 7 days) at least `span` ns.
int64_t heat_time_step(double span_ns);
// A word for a colour's hue ("red", "green", "blue", "orange" ...), for legends that name colours.
std::string_view color_word(Rgba c);

}  // namespace qx::scene
