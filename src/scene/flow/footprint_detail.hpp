#pragma once
// What one footprint rebuild computes once and its column passes read.
#include <cstdint>
#include <span>

#include "scene/flow/footprint.hpp"

namespace qx::scene {

struct FpFrame {
  FootprintState& st;
  const FootprintView& view;
  const core::Instrument& inst;
  const ChartStyle& style;
  PanelScene& scene;
  const FootprintLayout& L;
  std::span<const FootprintColumn> vis;  // visible columns
  float w = 1;                           // drawn column width
  float spine = 0;                       // spine reserve at the right of a column
  uint64_t hot = ~uint64_t{0};           // highlight threshold
  int64_t norm_delta = 0, norm_total = 0;
  Rgba buy_fill = 0, sell_fill = 0, even_fill = 0, solid_fill = 0, buy_shape = 0, sell_shape = 0, hi_shape = 0,
       box_buy = 0, box_sell = 0;
};

// The y of a price on the stored scale.
double fp_y(const FpFrame& f, double price);
// The cells of column c that lie inside the arena (none when its slice does not fit).
std::span<const FootprintViewCell> fp_cells(const FootprintView& v, const FootprintColumn& c);
// Builds the display rows of a visible column and draws its cells; returns the column's display rows.
void fp_draw_cells(FpFrame& f, uint32_t i, const FootprintColumn& c, float x);
// The spine, POC outline, value area, summary, footer and developing point of a visible column.
void fp_draw_marks(FpFrame& f, uint32_t i, const FootprintColumn& c, float x);
// Developing and naked-POC lines, price labels and grid, time labels, title and acceptance label.
void fp_draw_axes(FpFrame& f);
// The acceptance pane's bars from every column of the view, drawn under the visible ones.
void fp_draw_acceptance(FpFrame& f);
// The value of a row by the chart's content (saturating).
int64_t fp_row_value(FpContent content, int64_t sold, int64_t bought, uint32_t trades, int64_t largest);

}  // namespace qx::scene
