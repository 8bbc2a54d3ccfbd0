#pragma once
// The texts and shapes of the scripts panel's "Test results" window: money and
// time texts, the trade rows, the equity chart's mapping, its shading of drops
// from the running high, and what a click on the chart selects.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/tester/strategy_test_result.hpp"

namespace qx::app {

// "+1,234.50", "-0.50", "0.00" (nothing as sign for zero and for a value that is no number).
std::string format_signed_amount(double v);
// "05 Mar 14:03:09" (UTC; days by floor division, so times before 1970 work).
std::string test_time_text(int64_t ns);
// "14:03:09".
std::string test_clock_text(int64_t ns);
// One row of the trade list (monospace columns).
std::string test_trade_row_text(const ResultTrade& t);
// "Recorded data for this chart: N day(s), FIRST to LAST".
std::string recorded_days_text(uint64_t days, uint32_t first, uint32_t last);

// The start row's label when the chart's instrument has no recorded day: on practice data
// it says that practice data is never recorded instead of promising a recording.
std::string nothing_recorded_text(bool practice);

// The equity chart over an area: value and time ranges with their mapping.
struct EquityFrame {
  float left = 0, top = 0, width = 1, height = 1;
  double lo = 0, hi = 0, pad = 0.01;  // the range is [lo - pad, hi + pad]
  int64_t t0 = 0, span = 1;
  float y(double v) const;
  float x(int64_t t) const;
};
// The frame of at least two samples and the starting deposit over an area.
EquityFrame equity_frame(const std::vector<EquityPoint>& samples, double deposit, float left, float top, float width,
                         float height);
// The shaded quads (four points each: x, y) where the curve lies below its running high.
std::vector<std::array<float, 8>> equity_drop_quads(const std::vector<EquityPoint>& samples, const EquityFrame& f);
// The same shading as the screen shows it, a rectangle (x0, y0, x1, y1) a pixel column at
// most: the quads are filled without soft edges, so a pixel is shaded exactly when its
// centre lies in a quad, and the rectangle spans what the quads cover on its column's
// centre line. A run of a million samples is a few hundred rectangles instead of a million
// quads. `pixels_per_point` is the framebuffer's scale.
std::vector<std::array<float, 4>> equity_drop_columns(const std::vector<EquityPoint>& samples, const EquityFrame& f,
                                                      float pixels_per_point);
// The columns of the last list, area and scale asked for, computed again only when one changed.
struct EquityShadeCache {
  const EquityPoint* data = nullptr;
  size_t size = 0;
  EquityFrame frame;
  float pixels_per_point = 0;
  std::vector<std::array<float, 4>> columns;
};
const std::vector<std::array<float, 4>>& equity_drop_columns_cached(EquityShadeCache& cache,
                                                                    const std::vector<EquityPoint>& samples,
                                                                    const EquityFrame& f, float pixels_per_point);
// The curve's points over the area, thinned to its pixel columns (gui::thin_to_columns),
// so that however long the run, the toolkit is handed at most four points a column; computed
// again only when the list, the area or the framebuffer's scale changed. Drawing them thins
// nothing more.
struct EquityLineCache {
  const EquityPoint* data = nullptr;
  size_t size = 0;
  EquityFrame frame;
  float pixels_per_point = 0;
  std::vector<ImVec2> points;
};
std::vector<ImVec2>& equity_line_cached(EquityLineCache& cache, const std::vector<EquityPoint>& samples,
                                        const EquityFrame& f, float pixels_per_point);
// The equity of the last sample not after `t` (the first sample's before it).
double equity_at(const std::vector<EquityPoint>& samples, int64_t t);
// The trade a click at `t` selects: the first whose exit is not before `t`, else the last; none without trades.
std::optional<size_t> trade_for_click(const std::vector<ResultTrade>& trades, int64_t t);

}  // namespace qx::app
