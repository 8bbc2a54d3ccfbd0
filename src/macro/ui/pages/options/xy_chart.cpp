#include "macro/ui/pages/options/xy_chart.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {

namespace {

constexpr float kLabelPt = 9.5f;

bool counts(const XyPoint& q) {
  return std::isfinite(q.first) && std::isfinite(q.second);
}

// Text whose box ends at y (bottom-aligned), `align` as macro_text_anchored.
void text_bottom(MacroPainter& p, float x, float bottom, std::string_view t, float size, Rgba c, int align) {
  macro_text_anchored(p, x, bottom - macro_line_height(size) / 2, t, size, c, align);
}

// The four grid lines are labelled with one decimal. Over a range of differing values
// whose thirds are under a tenth, two lines at different heights would read the same
// number (25.1 and 25.1), so such a range is widened to four lines a whole number of
// tenths apart, each label the line's exact value; of the two smallest steps that hold
// the range, the one whose middle lies nearest the data's middle is taken. A flat
// series is left alone: its tiny range says every value is the same, and its four
// labels all read that value.
void widen_to_tenths(double& ylo, double& yhi) {
  bool alike = false;
  std::string prev;
  for (int k = 0; k < 4; ++k) {
    std::string t = macro::format_fixed(ylo + k * (yhi - ylo) / 3, 1);
    alike = alike || (k > 0 && t == prev);
    prev = std::move(t);
  }
  if (!alike) return;
  const double lo = ylo * 10, hi = yhi * 10, mid = (lo + hi) / 2;
  auto fit = [&](double n) {
    double a = std::round(mid - 1.5 * n);
    if (a > lo) a = std::floor(lo);
    while (a + 3 * n < hi) ++n;  // only when flooring moved the start down
    return std::array<double, 2>{a, n};
  };
  const double n0 = std::max(1.0, std::ceil((hi - lo) / 3 - 1e-9));
  std::array<double, 2> best = fit(n0);
  const std::array<double, 2> next = fit(n0 + 1);
  if (std::fabs(next[0] + 1.5 * next[1] - mid) < std::fabs(best[0] + 1.5 * best[1] - mid) - 1e-9) best = next;
  ylo = best[0] / 10, yhi = (best[0] + 3 * best[1]) / 10;
}

}  // namespace

std::string opt_number_text(std::optional<double> v, unsigned decimals) {
  if (!v) return "-";
  return macro::format_fixed(*v, int(decimals));
}

void macro_xy_chart(MacroPainter& p, float x, float y, float width, float height, std::span<const ChartSeries> series,
                    std::optional<ChartMarker> marker, bool sign_colours, std::string_view x_title,
                    std::string_view y_title, std::string_view caption, const MacroPalette& pal, std::string_view id) {
  const float L = x, T = y, R = x + width, B = y + height;
  p.fill({L, T, width, height}, pal.card_fill, 4);
  p.stroke({L, T, width, height}, pal.card_border, 1, 4);

  double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
  for (const ChartSeries& s : series)
    for (const XyPoint& q : s.points)
      if (counts(q)) {
        xmin = std::min(xmin, q.first), xmax = std::max(xmax, q.first);
        ymin = std::min(ymin, q.second), ymax = std::max(ymax, q.second);
      }
  if (!(xmin < xmax)) {
    macro_text_anchored(p, L + width / 2, T + height / 2, kChartNotEnoughData, 12.5f, pal.amber, 1);
    p.hit(std::string(id), {L, T, width, height}, std::string(caption));
    return;
  }
  const double head = std::max((ymax - ymin) * 0.1, 1e-9);
  double ylo = ymin - head, yhi = ymax + head;
  if (ymin < ymax) widen_to_tenths(ylo, yhi);
  const double span = yhi - ylo;
  const float px0 = L + 40, py0 = B - 18, pw = width - 48, ph = height - 26;
  auto map = [&](const XyPoint& q) -> std::array<float, 2> {
    return {float(px0 + (q.first - xmin) / (xmax - xmin) * pw), float(py0 - (q.second - ylo) / span * ph)};
  };

  // The border's colour scaled by a half: the same hue, half as opaque, so the grid stays
  // fainter than the frame.
  const Rgba grid = macro_scale_colour(pal.card_border, 0.5f);
  for (int k = 0; k < 4; ++k) {
    const double v = ylo + k * span / 3;
    const float gy = map({xmin, v})[1];
    p.line({{px0, gy}, {R - 8, gy}}, grid, 1);
    macro_text_anchored(p, L + 37, gy, macro::format_fixed(v, 1), kLabelPt, pal.weak_text, 2);
  }
  text_bottom(p, L + 40, B - 2, macro::format_fixed(xmin, 1), kLabelPt, pal.weak_text, 0);
  text_bottom(p, R - 8, B - 2, macro::format_fixed(xmax, 1), kLabelPt, pal.weak_text, 2);
  text_bottom(p, L + width / 2, B - 2, x_title, kLabelPt, pal.weak_text, 1);
  if (ylo < 0 && 0 < yhi) {
    const float zy = map({xmin, 0.0})[1];
    p.line({{px0, zy}, {px0 + pw, zy}}, macro_scale_colour(pal.weak_text, 0.8f), 1.2f);
  }
  if (marker && xmin <= marker->x && marker->x <= xmax) {
    const float mx = map({marker->x, ylo})[0];
    p.line({{mx, py0}, {mx, py0 - ph}}, marker->colour, 1.2f);
  }

  for (const ChartSeries& s : series) {
    std::vector<XyPoint> kept;
    kept.reserve(s.points.size());
    for (const XyPoint& q : s.points)
      if (counts(q)) kept.push_back(q);
    if (s.dots) {
      for (const XyPoint& q : kept) {
        const auto m = map(q);
        p.fill({m[0] - 2.2f, m[1] - 2.2f, 4.4f, 4.4f}, s.colour, 2.2f);
      }
    } else if (!sign_colours) {
      std::vector<std::array<float, 2>> line;
      line.reserve(kept.size());
      for (const XyPoint& q : kept) line.push_back(map(q));
      p.line(std::move(line), s.colour, 2);
    } else {
      // Segment i joins the i-th and next counting points and takes its colour from the
      // mean of stored points i and i + 1 (a profit stretch green, a loss orange).
      for (size_t i = 0; i + 1 < s.points.size() && i + 1 < kept.size(); ++i) {
        const bool up = (s.points[i].second + s.points[i + 1].second) / 2 >= 0;
        p.line({map(kept[i]), map(kept[i + 1])}, up ? pal.green : pal.orange, 2);
      }
    }
  }

  std::string tip(caption);
  if (p.pointer) {
    const auto [mx, my] = *p.pointer;
    if (mx >= L && mx < R && my >= T && my < B) {
      const XyPoint* best = nullptr;
      float best_d = 0;
      for (const ChartSeries& s : series)
        for (const XyPoint& q : s.points) {
          if (!counts(q)) continue;
          const float d = std::fabs(map(q)[0] - mx);
          if (!best || d < best_d) best = &q, best_d = d;
        }
      if (best) {
        const auto m = map(*best);
        p.circle(m[0], m[1], 5, pal.text, 1.5f);
        tip = macro_format("{} {:.2f}: {} {:.2f}\n{}", x_title, best->first, y_title, best->second, caption);
      }
    }
  }
  p.hit(std::string(id), {L, T, width, height}, std::move(tip));
}

}  // namespace qx::macro_ui
