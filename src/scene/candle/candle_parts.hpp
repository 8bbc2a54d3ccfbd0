#pragma once
// Pieces of the candle chart's build shared between its source files.
#include <cstdint>

#include "scene/candle/candle_chart.hpp"

namespace qx::scene::candle_detail {

// A text slot from a buffer; an empty buffer hides the slot.
void set_text_buf(PanelScene& s, uint32_t slot, float x, float y, uint32_t color, float size, uint8_t align, bool mono,
                  const TextBuf& t);
// Widths of the feed columns and the slots one feed block takes.
struct FeedWidths {
  float net = 0, col = 0, block = 0, gap = 0;
  uint32_t narrow = 0;
};
FeedWidths feed_widths(const CandleSceneKey& key, float font, float s, float room);
// Lays out and reserves the feed blocks; writes their titles and Net axes.
void layout_feed_blocks(CandleLayout& l, const FeedWidths& fw, PanelScene& scene);

// Full-build parts.
// The indicator, pane and compare series. Points on consecutive bars take their
// slots by counting; with `count_runs` false every point looks its slot up, the
// way that serves any series (kept to check the counted way against).
void draw_series(CandleChartState& st, const CandleLayout& l, const ChartStyle& style, PanelScene& scene,
                 bool count_runs = true);
// Slot writers of the chart-style groups: count what they wrote, drop what does not fit.
struct StyleRun {
  PanelScene& scene;
  const CandleLayout& l;
  uint32_t quads = 0, lines = 0, texts = 0, times = 0;
  std::optional<Rect> cull;
  void time_text(float x, float y, Rgba c, float size, std::string_view t);
  void quad(const Quad& q);
  void line(const Line& ln);
  void text(float x, float y, Rgba c, float size, uint8_t align, bool mono, std::string_view t);
};
// The chart style over the price pane (every style but plain candles).
void draw_chart_style(StyleRun& run, CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                      const ChartStyle& style);
// Volume-profile columns in the feed blocks.
void draw_profiles(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                   const CandleLayout& l, const ChartStyle& style, PanelScene& scene);
// Delta, cumulative-delta and per-trade cumulative-delta sub-panes and the statistics strip.
void draw_delta_panes(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                      const CandleLayout& l, const ChartStyle& style, PanelScene& scene);
void draw_pane_frames(const CandleChartState& st, const CandleLayout& l, const ChartStyle& style, PanelScene& scene);
bool draw_spinners(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                   PanelScene& scene);
void fade_flashes(CandleChartState& st, const ChartStyle& style, PanelScene& scene);
void draw_badge(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                PanelScene& scene);

}  // namespace qx::scene::candle_detail
