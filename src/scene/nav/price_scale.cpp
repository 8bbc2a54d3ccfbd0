#include "scene/nav/price_scale.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::scene {
namespace {

// Rounded pixel edge as a whole number: saturating, NaN as 0.
float whole_pixel(double y) {
  if (std::isnan(y)) return 0.0f;
  constexpr double lo = static_cast<double>(std::numeric_limits<int64_t>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<int64_t>::max());
  return static_cast<float>(static_cast<int64_t>(std::clamp(y, lo, hi - 1024.0)));
}

}  // namespace

double price_scale_value_at_y(const PriceScale& s, double y) {
  double u = (y - s.top) / s.density;
  if (s.inverted != 0) u = -u;
  return s.log != 0 ? std::max(s.top_value, kMinLogPrice) * std::exp(-u) : s.top_value - u;
}

int64_t price_scale_tick_at_row(const PriceScale& s, float y) {
  const double v = std::floor(price_scale_value_at_y(s, std::floor(y) + 0.5) + 0.5);
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v < -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::pair<float, float> price_scale_row_span(const PriceScale& s, int64_t first, uint32_t n) {
  n = std::max<uint32_t>(n, 1);
  double c = s.density;
  if (s.log != 0) {
    const double half = s.height / 2.0 / s.density;
    const double mid = s.top_value * std::exp(s.inverted != 0 ? half : -half);
    c = s.density / std::max(mid, kMinLogPrice);
  }
  if (c * n < 1.0) {
    // Thinner than a pixel: one row at the span's middle, never none.
    const double y = std::floor(price_scale_y(s, static_cast<double>(first) + (n - 1) / 2.0));
    const float y0 = whole_pixel(y);
    return {y0, whole_pixel(y + 1.0)};
  }
  int64_t last = 0;
  if (__builtin_add_overflow(first, static_cast<int64_t>(n - 1), &last)) last = std::numeric_limits<int64_t>::max();
  // Each edge is rounded once, so the row above and the row below agree on it.
  const float lower_edge = whole_pixel(std::floor(price_scale_y(s, static_cast<double>(first) - 0.5) + 0.5));
  const float upper_edge = whole_pixel(std::floor(price_scale_y(s, static_cast<double>(last) + 0.5) + 0.5));
  return s.inverted != 0 ? std::pair{lower_edge, upper_edge} : std::pair{upper_edge, lower_edge};
}

}  // namespace qx::scene
