#include "macro/ui/kit/heat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qx::macro_ui {

Rgba macro_heat_colour(double v, double scale, const MacroPalette& pal) {
  if (!(scale > 0) || !std::isfinite(v)) return pal.card_fill;
  const double r = std::clamp(v / scale, -1.0, 1.0);
  // The lift is taken in single precision: its last bits decide a channel that lands on
  // a half, and the colours are to match to the byte.
  const double e = double(std::pow(float(std::fabs(r)), 0.8f));
  static constexpr uint8_t kDark[2][3] = {{22, 150, 112}, {214, 92, 34}};
  static constexpr uint8_t kLight[2][3] = {{70, 190, 150}, {240, 150, 100}};
  const uint8_t* target = (pal.dark ? kDark : kLight)[v >= 0 ? 0 : 1];
  auto ch = [&](int i) {
    const double m = double(target[i]) * e + double(rgba_channel(pal.card_fill, i)) * (1 - e);
    return uint8_t(std::clamp(std::round(m), 0.0, 255.0));
  };
  return rgba(ch(0), ch(1), ch(2), 255);
}

Rgba macro_text_on_fill(Rgba fill) {
  const double y = 0.299 * rgba_channel(fill, 0) + 0.587 * rgba_channel(fill, 1) + 0.114 * rgba_channel(fill, 2);
  return y > 140 ? rgba(16, 20, 28) : rgba(240, 244, 250);
}

void macro_sparkline(MacroPainter& p, std::array<float, 4> ltrb, std::span<const float> values,
                     std::optional<Rgba> colour, const MacroPalette& pal) {
  const size_t n = values.size();
  if (n < 2) return;
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (float v : values) {
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const float span = std::max(hi - lo, 1.1920929e-7f);
  const float w = ltrb[2] - ltrb[0], h = ltrb[3] - ltrb[1];
  std::vector<std::array<float, 2>> pts;
  pts.reserve(n);
  for (size_t i = 0; i < n; ++i)
    pts.push_back({ltrb[0] + float(i) * w / float(n - 1), ltrb[3] - (values[i] - lo) * h / span});
  const Rgba c = colour ? *colour : values[n - 1] >= values[0] ? pal.green : pal.orange;
  const auto last = pts.back();
  const size_t first = p.ops.size();
  p.line(std::move(pts), c, 1.5f);
  p.fill({last[0] - 2.5f, last[1] - 2.5f, 5, 5}, c, 2.5f);
  // The stroke and the end dot may overhang the rectangle by 2 points, never more.
  macro_clip_ops(p, first, {ltrb[0] - 2, ltrb[1] - 2, w + 4, h + 4});
}

}  // namespace qx::macro_ui
