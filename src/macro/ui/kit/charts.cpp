/*
 * Paints small marks and two charts by mapping data values to points inside a plot rectangle and
 * adding shapes in back-to-front order. Both charts first find the range of their data, widen it
 * so nothing sits on the edge and no scale divides by zero, and then draw grid, data and labels.
 * They keep no state between frames: hover effects are worked out again from the painter's
 * pointer, and hit areas for the charts exist only while something is hovered. Each chart notes
 * the operation count at its start so that clipping reaches its own shapes alone.
 */
#include "macro/ui/kit/charts.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"

namespace qx::macro_ui {

namespace {

constexpr int64_t kNsPerDay = 86'400'000'000'000;

// Floor division puts an instant before day zero on the earlier day: one nanosecond before it is
// day -1, where plain integer division would give day 0.
std::string date_text(int64_t ns) {
  return macro::format_day_iso(macro::floor_div(ns, kNsPerDay));
}

// All four edges count as inside; a NaN coordinate fails every comparison and so is outside.
bool inside(const std::array<float, 2>& q, float l, float t, float r, float b) {
  return q[0] >= l && q[0] <= r && q[1] >= t && q[1] <= b;
}

}  // namespace

// The width is measured once and handed on with the text. For text 30 wide at x = 100 the left
// edge is 100, 85 or 70 for `align` 0, 1 and 2; any value other than 0 or 1 aligns right.
float macro_text_anchored(MacroPainter& p, float x, float ym, std::string_view t, float size, Rgba c, int align,
                          FontFamily f) {
  const float w = p.measure(t, size, f);
  const float left = align == 0 ? x : align == 1 ? x - w / 2 : x - w;
  p.text_measured(left, ym - macro_line_height(size) / 2, t, w, size, c, f);
  return w;
}

void macro_help_ring(MacroPainter& p, float x, float y, std::string id, std::string_view help,
                     const MacroPalette& pal) {
  // Tests the same 16-point square that becomes the hit area, so the colour and the tooltip
  // respond to the same place, corners outside the ring included.
  const bool hovered = p.pointer && inside(*p.pointer, x, y, x + 16, y + 16);
  const Rgba c = hovered ? pal.blue : pal.weak_text;
  p.circle(x + 8, y + 8, 7, c, 1.2f);
  macro_text_anchored(p, x + 8, y + 8, "?", 11.0f, c, 1);
  p.hit(std::move(id), {x, y, 16, 16}, std::string(help));
  p.hits.back().tooltip_width = kHelpTooltipWidth;
}

void macro_spinner(MacroPainter& p, float cx, float cy, float radius, const MacroPalette& pal) {
  p.circle(cx, cy, radius, macro_fade(pal.blue, 0.35f), 2);
  // A quarter and a half of the ring, one turn a second.
  const double now = std::isfinite(p.now_s) ? p.now_s : 0.0;
  // Only the fraction of the second matters, so the angle stays within one turn however long the
  // clock has run: at 7.25 s it is a quarter turn. A clock that is not finite holds the arc at its
  // starting angle.
  const double a0 = std::fmod(now, 1.0) * 2 * M_PI;
  std::vector<std::array<float, 2>> arc;
  arc.reserve(9);
  // Nine points give eight straight pieces of 16.875 degrees, 135 degrees in all.
  for (int i = 0; i <= 8; ++i) {
    const double a = a0 + i * (M_PI * 0.75) / 8;
    arc.push_back({float(cx + radius * std::cos(a)), float(cy + radius * std::sin(a))});
  }
  p.line(std::move(arc), pal.blue, 2);
  // The request covers one repaint, so every paint makes it again; the turning stops once the mark
  // is no longer painted. At 100 ms a step is 36 degrees.
  p.repaint_after(kSpinnerRepaintNs);
}

// Aims at about four intervals, then rounds the step to a readable number. For 0 to 10 the raw
// step is 2.5, its power of ten is 1, the factor is 2, and the ticks are 0, 2, 4, 6, 8 and 10.
ChartTicks chart_ticks(float lo, float hi) {
  ChartTicks out;
  const double range = double(hi) - double(lo);
  // Keeps the logarithm away from zero and negative numbers when the range is empty or reversed.
  const double raw = std::max(range * 0.25, std::numeric_limits<double>::min());
  const double base = std::pow(10.0, std::floor(std::log10(raw)));
  const double m = raw / base;
  const double factor = m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10;
  out.step = double(float(factor * base));
  // Rounding to float turns the tiny step of an empty range into 0, and infinite bounds give an
  // infinite step. Those and NaN, which the negated comparison catches, leave the list of ticks
  // empty.
  if (!(out.step > 0) || !std::isfinite(out.step)) return out;
  // Each tick from the first by multiplication, so a step below the values' spacing
  // cannot stall the loop, and never more than the cap.
  const double first = std::ceil(double(lo) / out.step) * out.step;
  for (size_t i = 0; i < kChartMaxTicks; ++i) {
    const double v = first + double(i) * out.step;
    if (!(v <= double(hi))) break;
    out.values.push_back(v);
  }
  return out;
}

namespace {

// Works in stages: frame, value range, scales, grid, date labels, series, legend and finally the
// crosshair. It may return early at several points, which is why the clipping is left to the
// caller.
void line_chart_body(MacroPainter& p, float x0, float y0, float width, float height, std::span<const int64_t> dates,
                     std::span<const LineSeries> series, std::optional<float> baseline, std::string_view unit,
                     const MacroPalette& pal, std::string_view id) {
  p.fill({x0, y0, width, height}, macro_fade(pal.card_fill, 0.6f), 6);
  p.stroke({x0, y0, width, height}, pal.card_border, 1, 6);
  // Two dates are the least the horizontal scale can use, since it divides by `n - 1`.
  if (dates.size() < 2 || series.empty()) {
    macro_text_anchored(p, x0 + width / 2, y0 + height / 2, kChartNoHistory, 13, pal.weak_text, 1);
    return;
  }
  // Starting from reversed infinities lets the first finite value set both ends. If there is none,
  // and no finite baseline, the ends stay infinite and only the empty frame is shown.
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (const auto& s : series)
    for (float v : s.values)
      if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  // The baseline takes part in the range so that it stays in view even when every value lies to
  // one side of it.
  if (baseline) lo = std::min(lo, *baseline), hi = std::max(hi, *baseline);
  if (!std::isfinite(lo) || !std::isfinite(hi)) return;

  // The plot inside the frame: 46 points on the left hold the value labels and 22 below hold the
  // dates.
  const float L = x0 + 46, T = y0 + 8, R = x0 + width - 10, B = y0 + height - 22;
  // Six percent of the range is added at each end, so 100 to 200 becomes 94 to 206. For a flat
  // series at 5 the small minimum is lost in float rounding, and the next check widens it to 4 to
  // 6; otherwise `ymap` would divide by zero.
  const float head = std::max(0.06f * (hi - lo), 1.1920929e-7f);
  lo -= head;
  hi += head;
  // Values equal at float precision leave no range: widen it to one either side.
  if (!(hi - lo > 0)) lo -= 1, hi += 1;
  const float range = hi - lo;
  const size_t n = dates.size();
  // Screen y grows downwards, so `lo` lands on `B` and `hi` on `T`.
  auto ymap = [&](double v) { return float(double(B) - (v - double(lo)) * double(B - T) / double(range)); };
  // Places dates by index, not by time: neighbours stand equally far apart whether a day or a
  // month lies between them.
  auto xmap = [&](size_t i) { return L + float(i) * (R - L) / float(n - 1); };

  for (double v : chart_ticks(lo, hi).values) {
    const float yy = ymap(v);
    p.line({{L, yy}, {R, yy}}, pal.card_border, 0.5f);
    macro_text_anchored(p, L - 5, yy, macro::format_fixed(v, 1), 11.5f, pal.weak_text, 2);
  }
  // The first, last and two inner dates at about thirds: ten dates give indices 0, 3, 6 and 9.
  const size_t idx[4] = {0, (n - 1) / 3, 2 * (n - 1) / 3, n - 1};
  for (int k = 0; k < 4; ++k) {
    const std::string d = date_text(dates[idx[k]]);
    const float w = p.measure(d, 11.5f, FontFamily::Proportional);
    const float xx = xmap(idx[k]);
    // The first label starts at its date and the last ends at its date, so neither sticks out past
    // the plot; the inner ones are centred.
    p.text(k == 0 ? xx : k == 3 ? xx - w : xx - w / 2, B + 4, d, 11.5f, pal.weak_text);
  }
  if (baseline) p.line({{L, ymap(*baseline)}, {R, ymap(*baseline)}}, macro_fade(pal.weak_text, 0.7f), 1);
  for (const auto& s : series) {
    std::vector<std::array<float, 2>> pts;
    pts.reserve(s.values.size());
    // Values that are not finite are left out and their neighbours joined by a straight line. A
    // series must not be longer than `dates`, since `xmap` puts later indices to the right of the
    // plot.
    for (size_t i = 0; i < s.values.size(); ++i)
      if (std::isfinite(s.values[i])) pts.push_back({xmap(i), ymap(s.values[i])});
    p.line(std::move(pts), s.colour, 1.8f);
  }
  float lx = L + 6;
  for (const auto& s : series) {
    p.line({{lx, T + 8}, {lx + 14, T + 8}}, s.colour, 2.5f);
    const float w = p.text(lx + 18, T + 1, s.name, 12, pal.text);
    // The 28 is the 18 from the sample's start to the name plus a gap of 10, so a name 40 wide
    // moves the next entry by 68.
    lx += w + 28;
  }

  // Away from the plot the chart ends here and adds no hit area. The crosshair comes last so that
  // it lies over the lines.
  if (!p.pointer || !inside(*p.pointer, x0, y0, x0 + width, y0 + height) || !inside(*p.pointer, L, T, R, B)) return;
  const double kf = double((*p.pointer)[0] - L) / double(R - L) * double(n - 1);
  // Snaps to the nearest date: with 11 dates, a pointer 26 percent of the way across gives 2.6 and
  // so index 3.
  const size_t k = size_t(std::clamp<double>(std::round(kf), 0, double(n - 1)));
  p.line({{xmap(k), T}, {xmap(k), B}}, pal.weak_text, 1);
  std::string tip = date_text(dates[k]);
  std::vector<Rgba> colours;
  for (const auto& s : series) {
    // A series that ends before this date gets neither a tooltip line nor a colour, which keeps
    // the two lists in step. A value that is not finite keeps its line but gets no dot.
    if (k >= s.values.size()) continue;
    const float v = s.values[k];
    if (std::isfinite(v)) {
      p.fill({xmap(k) - 3.5f, ymap(v) - 3.5f, 7, 7}, s.colour, 3.5f);
    }
    tip += "\n" + std::string(s.name) + ": " + macro::format_fixed(v, 2) + " " + std::string(unit);
    colours.push_back(s.colour);  // each series' line in its own colour
  }
  p.hit(std::string(id), {L, T, R - L, B - T}, std::move(tip));
  // The date on the first line is the heading, so the colours start with the second line.
  p.hits.back().tooltip_heading = true;
  p.hits.back().tooltip_colours = std::move(colours);
}

}  // namespace

void macro_line_chart(MacroPainter& p, float x0, float y0, float width, float height, std::span<const int64_t> dates,
                      std::span<const LineSeries> series, std::optional<float> baseline, std::string_view unit,
                      const MacroPalette& pal, std::string_view id) {
  // Everything is cut to the chart's rectangle: a legend of long names runs off the right
  // edge rather than over the card around it.
  const size_t first_op = p.ops.size();
  line_chart_body(p, x0, y0, width, height, dates, series, baseline, unit, pal, id);
  macro_clip_ops(p, first_op, {x0, y0, width, height});
}

// A farthest distance of 10 gives 11.8, which puts that point about 85 percent of the way from
// centre to edge. The lower bound keeps the scale from dividing by zero when there are no points
// or all lie on the centre; NaN coordinates fail the comparisons and are ignored.
std::pair<double, double> quadrant_half_ranges(std::span<const QuadrantSeries> series, double cx, double cy) {
  double dx = 0, dy = 0;
  for (const auto& s : series)
    for (const auto& [x, y] : s.points) {
      if (std::fabs(x - cx) > dx) dx = std::fabs(x - cx);
      if (std::fabs(y - cy) > dy) dy = std::fabs(y - cy);
    }
  return {std::max(1.18 * dx, 0.000001), std::max(1.18 * dy, 0.000001)};
}

std::optional<size_t> quadrant_scatter_chart(MacroPainter& p, float x0, float y0, float width, float height,
                                             const QuadrantChartSpec& spec, std::span<const QuadrantSeries> series,
                                             const MacroPalette& pal, std::string_view id_prefix) {
  // Everything the chart paints is cut to its rectangle: a head dot's name near the edge
  // must not run over the card around it.
  const size_t first_op = p.ops.size();
  p.fill({x0, y0, width, height}, macro_fade(pal.card_fill, 0.6f), 6);
  p.stroke({x0, y0, width, height}, pal.card_border, 1, 6);
  const float L = x0 + 28, T = y0 + 10, R = x0 + width - 12, B = y0 + height - 26;
  const float mx = (L + R) / 2, my = (T + B) / 2;
  const float tint = pal.dark ? 0.14f : 0.12f;
  // The order must match `spec.labels` and `spec.colours`: from top right anticlockwise. The label
  // placement below relies on it too, with 0 and 3 on the right and 0 and 1 at the top.
  const std::array<float, 4> quarters[4] = {
      {mx, T, R - mx, my - T}, {L, T, mx - L, my - T}, {L, my, mx - L, B - my}, {mx, my, R - mx, B - my}};
  for (int q = 0; q < 4; ++q) {
    p.fill(quarters[q], macro_fade(spec.colours[q], tint));
    const std::string_view t = spec.labels[q];
    const float w = p.measure(t, 13, FontFamily::Proportional), h = macro_line_height(13);
    const float lx = q == 0 || q == 3 ? R - 6 - w : L + 6;
    const float ly = q < 2 ? T + 5 : B - 5 - h;
    p.text(lx, ly, t, 13, spec.colours[q]);
  }
  p.line({{L, my}, {R, my}}, pal.weak_text, 1);
  p.line({{mx, T}, {mx, B}}, pal.weak_text, 1);
  {
    const float w = p.measure(spec.x_axis, 12, FontFamily::Proportional);
    p.text(mx - w / 2, y0 + height - 3 - macro_line_height(12), spec.x_axis, 12, pal.weak_text);
    const float wy = p.measure(spec.y_axis, 12, FontFamily::Proportional);
    // The text runs upwards from its start, so it starts half its length below the middle to be
    // centred.
    p.text_upward(x0 + 3, my + wy / 2, spec.y_axis, 12, pal.weak_text);
  }
  const auto [hx, hy] = quadrant_half_ranges(series, spec.cx, spec.cy);
  auto map = [&](double x, double y) -> std::array<float, 2> {
    // Half the plot stands for one half range, so the centre value lands on the crossing of the
    // axes; y is subtracted because larger values go up.
    return {float(mx + (x - spec.cx) / hx * (R - L) / 2), float(my - (y - spec.cy) / hy * (B - T) / 2)};
  };
  const bool hovering = p.pointer && inside(*p.pointer, L, T, R, B);
  std::optional<size_t> best;
  float best_d = 0;
  for (size_t si = 0; si < series.size(); ++si) {
    const auto& s = series[si];
    const size_t n = s.points.size();
    // An empty series has no head for `pts.back()`, yet it still keeps its index.
    if (n == 0) continue;
    std::vector<std::array<float, 2>> pts;
    pts.reserve(n);
    for (const auto& [x, y] : s.points) pts.push_back(map(x, y));
    // Pieces grow more opaque towards the head: with four points they are at 0.4375, 0.625 and
    // 0.8125.
    for (size_t k = 1; k < n; ++k)
      p.line({pts[k - 1], pts[k]}, macro_fade(s.colour, 0.25f + 0.75f * float(k) / float(n)),
             s.emphasised ? 2.4f : 1.4f);
    // Small dots mark every point but the head. Writing the test as `l + 1 < n` avoids an unsigned
    // subtraction.
    for (size_t l = 0; l + 1 < n; ++l) {
      const Rgba c = macro_fade(s.colour, 0.3f + 0.5f * float(l) / float(n));
      p.fill({pts[l][0] - 2, pts[l][1] - 2, 4, 4}, c, 2);
    }
    const auto h = pts.back();
    const float r = s.emphasised ? 7 : 5.5f;
    p.fill({h[0] - r, h[1] - r, 2 * r, 2 * r}, s.colour, r);
    p.circle(h[0], h[1], r, pal.text, 1.5f);
    macro_text_anchored(p, h[0] + 8, h[1] - 2, s.name, 12.5f, pal.text, 0);
    if (hovering) {
      const float d = std::hypot((*p.pointer)[0] - h[0], (*p.pointer)[1] - h[1]);
      // The strict comparison keeps the earlier series on a tie, and a pointer exactly 16 points
      // away does not count.
      if (d < 16 && (!best || d < best_d)) best = si, best_d = d;
    }
  }
  macro_clip_ops(p, first_op, {x0, y0, width, height});
  if (best) {
    const auto h = map(series[*best].points.back().first, series[*best].points.back().second);
    // The 32-point square encloses the 16-point circle of the hover test, so the pointer is always
    // inside it. The number in the id is the index in `series`, empty ones counted, so it can be
    // used to look the series up again.
    p.hit(std::string(id_prefix) + std::to_string(*best), {h[0] - 16, h[1] - 16, 32, 32},
          series[*best].name + "\n" + series[*best].detail);
    p.hits.back().tooltip_heading = true;
  }
  return best;
}

}  // namespace qx::macro_ui
