#pragma once
// The candle chart's frame build split by pane: the price pane with its axes, and the layers
// drawn over it (header, order flow, tester, book, liquidation map, events, acceptance).
#include <cmath>
#include <cstdint>
#include <limits>

#include "scene/candle/candle_chart.hpp"
#include "scene/candle/candle_parts.hpp"

namespace qx::scene::chart_build {

inline constexpr int64_t kNoBar = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kDayNs = 86'400'000'000'000;
inline constexpr int64_t kSecondNs = 1'000'000'000;
inline constexpr uint16_t kStatusCap = 80;

inline float positive_or_one(float v) {
  return v > 0 ? v : 1.0f;
}

// Halves away from zero.
inline double round_half_away(double v) {
  return std::round(v);
}

inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

inline int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : kNoBar;
  return r;
}

inline uint32_t with_alpha(uint32_t c, uint32_t a) {
  return (c & 0x00FFFFFFu) | (a << 24);
}

inline bool is_line_style(uint8_t style) {
  return style >= 8 && style <= 16;
}

inline bool uses_bricks(uint8_t style) {
  return style == 18 || style == 20 || style == 21;
}

// The chart-style painter owns the main pane (candle quads stay empty).
inline bool painter_draws_main(const CandleChartState& st) {
  return st.chart_style != kStyleCandles || st.color_by_delta;
}

using candle_detail::set_text_buf;

// ---- the price pane and its axes (price_pane.cpp) ----

void build_price_scale(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l);
void draw_candles(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                  PanelScene& scene);
// Band of the last-price tag, for the grid labels that would collide with it.
struct LastTag {
  bool shown = false;
  double y = 0;
  float h = 0;
  float top = 0;  // the box's top edge as drawn, rounded to the pixel
};
LastTag last_tag_of(const CandleChartState& st, const CandleChartInput& in, const CandleLayout& l);
void draw_grid(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst, const CandleLayout& l,
               const ChartStyle& style, PanelScene& scene);
void draw_last_price(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                     const CandleLayout& l, const ChartStyle& style, PanelScene& scene);
void draw_time_labels(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                      const CandleLayout& l, const ChartStyle& style, PanelScene& scene);

// ---- the layers over the panes (chart_layers.cpp) ----

void draw_header(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst, const CandleLayout& l,
                 const ChartStyle& style, PanelScene& scene);
// The order-flow layer in two passes: the bubbles first, which the tester's labels keep
// clear of, then marks and levels, whose level labels keep clear of the tester's labels.
void paint_flow(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst, const CandleLayout& l,
                const ChartStyle& style, PanelScene& scene, bool bubbles);
// The events lane sits on the time axis, over the candle pane's width; drawn last of the layers.
void paint_events(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                  PanelScene& scene);
void paint_book(CandleChartState& st, const core::Instrument& inst, const CandleLayout& l, const ChartStyle& style,
                PanelScene& scene);
void paint_liq(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst, const CandleLayout& l,
               const ChartStyle& style, PanelScene& scene);
// The acceptance sub-pane: bars keyed by bar index, placed on their candles' slots.
void draw_acceptance(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                     PanelScene& scene);
void paint_overlay(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                   const CandleLayout& l, const ChartStyle& style, PanelScene& scene);

}  // namespace qx::scene::chart_build
