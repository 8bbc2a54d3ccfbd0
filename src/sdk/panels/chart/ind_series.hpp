#pragma once
// The line and histogram series a candle chart draws beside its candles: lower
// pane series, compare lines and the plot styles indicator outputs take.
// Every point is keyed by the bar's index, as the candle scene places it.
#include <cstdint>
#include <vector>

#include "core/instrument.hpp"
#include "sdk/docs/indicator_list.hpp"

namespace qx::sdk {

// How one plot of an indicator is drawn: name (at most 31 bytes), plot id
// (unique within its slot), colour, pane kind and bar style. The settings
// document's series tables use the same record.
using PlotStyle = SeriesStyle;

// One point of a drawn series.
struct LinePoint {
  int64_t x = 0;  // the bar's index
  double value = 0;
};

// One drawn series: points in bar order.
struct LineSeries {
  std::vector<LinePoint> points;
  core::Symbol name;     // the plot's name, or the compared symbol; empty for pane series
  uint32_t plot_id = 0;  // the plot it draws; 0 for pane and compare series
  uint32_t series_id = 0;
  uint32_t color = 0;     // RGBA8
  uint8_t bar_style = 0;  // 1 histogram bars, 0 line
  uint8_t pane = 0;       // 0 the price pane, else the lower pane of that kind
};

// Same ids, colours, styles, names and points (a NaN value never equals).
bool line_series_equal(const LineSeries& a, const LineSeries& b);

}  // namespace qx::sdk
