#pragma once
// Vertical mapping of a chart pane: prices in ticks to pixel rows and back,
// linear or logarithmic, optionally inverted.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace qx::scene {

struct PriceScale {
  double top = 0.0;        // y of the pane's top edge, physical pixels
  double height = 0.0;     // pane height, pixels
  double top_value = 0.0;  // price in ticks at `top`
  double density = 1.0;    // pixels per tick (linear) or per unit of ln(price) (log); above 0
  uint8_t log = 0;         // 1: logarithmic
  uint8_t inverted = 0;    // 1: prices grow downward
};

// Lowest price a logarithmic scale maps (ticks).
inline constexpr double kMinLogPrice = 1e-9;

// y of a price in ticks. Inline: series draw it for every point of every line.
inline double price_scale_y(const PriceScale& s, double v) {
  const double d =
      s.log != 0 ? std::log(std::max(s.top_value, kMinLogPrice) / std::max(v, kMinLogPrice)) : s.top_value - v;
  return s.inverted != 0 ? s.top - s.density * d : s.top + s.density * d;
}
// Price in ticks at a y (the inverse of `price_scale_y`).
double price_scale_value_at_y(const PriceScale& s, double y);
// The tick drawn on pixel row y: the price at the row's centre, rounded half up. A price
// beyond the signed 64-bit range gives the range's end; a NaN gives 0.
int64_t price_scale_tick_at_row(const PriceScale& s, float y);
// Pixel rows [y0, y1) covered by ticks first .. first + n - 1; neighbouring
// spans share their edges exactly and a span is never empty.
std::pair<float, float> price_scale_row_span(const PriceScale& s, int64_t first, uint32_t n);

}  // namespace qx::scene
