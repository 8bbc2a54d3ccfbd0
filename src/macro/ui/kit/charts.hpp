#pragma once
// Two charts of the Macro tab, painted as shapes: the dated line chart (series over a
// shared list of dates, a rounded value grid, four date labels, an optional baseline,
// a legend and a crosshair under the pointer) and the quadrant scatter (dated trails
// around a centre point, each ending in a head dot that can be hovered and clicked).
// A shade "times f" of a colour is the colour at f of its opacity: the toolkit blends
// straight alpha, so scaling the colour channels too would darken it instead.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

// Text placed by its vertical centre at `ym`: `align` 0 left edge, 1 centre, 2 right
// edge at x. Answers its width.
float macro_text_anchored(MacroPainter& p, float x, float ym, std::string_view t, float size, Rgba c, int align,
                          FontFamily f = FontFamily::Proportional);

// The help mark: "?" at 11 pt in a 16-point ring drawn 1.2 pt wide at (x, y), weak
// while the pointer is elsewhere and blue while it is over the mark; the help is the
// hover text of `id`, wrapped at 380 points.
inline constexpr float kHelpTooltipWidth = 380;
void macro_help_ring(MacroPainter& p, float x, float y, std::string id, std::string_view help, const MacroPalette& pal);

// The waiting mark centred at (cx, cy): a faint ring and an arc on it that turns on the
// painter's clock; while it shows, the view asks to be drawn again every 100 ms so it
// keeps turning without input.
inline constexpr int64_t kSpinnerRepaintNs = 100'000'000;
void macro_spinner(MacroPainter& p, float cx, float cy, float radius, const MacroPalette& pal);

struct LineSeries {
  std::string_view name;
  std::span<const float> values;  // value i belongs to date i; a non-finite value is a gap
  Rgba colour = 0;
};

inline constexpr std::string_view kChartNoHistory = "not enough recorded history";
inline constexpr size_t kChartMaxTicks = 64;

// The value grid of a range: the rounded step (1, 2 or 5 times a power of ten) and the
// tick values first + i x step up to `hi`, at most 64 of them.
struct ChartTicks {
  double step = 0;
  std::vector<double> values;
};
ChartTicks chart_ticks(float lo, float hi);

// Paints the chart in the rectangle at (x, y); the painter's pointer drives the crosshair
// and the tooltip (a hit area named `id` over the plot).
void macro_line_chart(MacroPainter& p, float x, float y, float width, float height, std::span<const int64_t> dates,
                      std::span<const LineSeries> series, std::optional<float> baseline, std::string_view unit,
                      const MacroPalette& pal, std::string_view id);

struct QuadrantChartSpec {
  std::string_view x_axis, y_axis;
  std::string_view labels[4];  // top-right, top-left, bottom-left, bottom-right
  double cx = 0, cy = 0;
  Rgba colours[4]{};
};
struct QuadrantSeries {
  std::string name;
  std::vector<std::pair<double, double>> points;  // oldest first; the last is the head
  std::string detail;
  Rgba colour = 0;
  bool emphasised = false;
};
// The half ranges of the scale: 1.18 times the farthest distance from the centre, at
// least 1e-6, one per axis.
std::pair<double, double> quadrant_half_ranges(std::span<const QuadrantSeries> series, double cx, double cy);
// Paints the chart; answers the series whose head dot lies nearest the pointer (within
// 16 points, the earlier on a tie), which also gets a hit area "`id_prefix`k" with
// its tooltip so a click on it reaches the view.
std::optional<size_t> quadrant_scatter_chart(MacroPainter& p, float x, float y, float width, float height,
                                             const QuadrantChartSpec& spec, std::span<const QuadrantSeries> series,
                                             const MacroPalette& pal, std::string_view id_prefix);

}  // namespace qx::macro_ui
