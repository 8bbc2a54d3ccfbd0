/*
 * Turns pointer pixels into chart time and price, moves drawings by a pixel delta and finds what
 * lies under the pointer. Two helpers invert the frame's axes; picking and moving both go through
 * them, so a dragged anchor is sent to pixels, shifted and read back. Hit-testing rebuilds each
 * drawing it tries into one reused geometry. Nothing is kept between calls, and a time that can't
 * be mapped comes back as an error.
 */
#include "scene/nav/drawing_hit.hpp"

#include <algorithm>
#include <cmath>

#include "scene/nav/drawing_geometry.hpp"

namespace qx::scene {
namespace {

// u is the distance below the top in price units, or in log units on a log scale. With top 100,
// density 2 and top_value 500, y = 110 gives u = 5 and price 495, or 505 when inverted.
double price_at_y(const ChartFrame& f, double y) {
  const auto& sc = f.scale;
  double u = (y - sc.top) / sc.density;
  if (sc.inverted) u = -u;
  return sc.log ? sc.top_value * std::exp(-u) : sc.top_value - u;
}

std::expected<int64_t, FrameError> time_at_x(const ChartFrame& f, double x) {
  if (f.time_mode == 1) {
    const double r = std::round((f.ref_x - x) * f.time_per_px);
    // The double t serves only the range check; the result is subtracted in integers, since times
    // near 1e18 have more digits than a double holds.
    const double t = static_cast<double>(f.ref_time) - r;
    if (!std::isfinite(t) || std::fabs(t) >= 9e18) return std::unexpected(FrameError::Unmapped);
    return f.ref_time - static_cast<int64_t>(r);
  }
  return slot_to_time(f, frame_x_slot(f, x));
}

// Distance from (px, py) to the segment, its projection clamped to the ends.
double segment_distance(const DrawingSegment& s, double px, double py) {
  const double dx = static_cast<double>(s.x1) - s.x0, dy = static_cast<double>(s.y1) - s.y0;
  const double len2 = dx * dx + dy * dy;
  // A segment of almost no length keeps t at 0 and is measured from its start point, which avoids
  // dividing by zero.
  double t = 0.0;
  if (len2 > 1.1920929e-7) t = std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / len2, 0.0, 1.0);
  return std::hypot(px - (s.x0 + t * dx), py - (s.y0 + t * dy));
}

}  // namespace

std::expected<ChartPoint, FrameError> chart_point_at(const ChartFrame& f, double x, double y, uint8_t magnet) {
  auto t = time_at_x(f, x);
  if (!t) return std::unexpected(t.error());
  ChartPoint p{*t, price_at_y(f, y)};
  if (f.time_mode == 1 || magnet == 0) return p;
  const double s = frame_x_slot(f, x);
  // A slot boundary belongs to the bar on its left: s = 7.3 and s = 8.0 both give 7. The search
  // needs anchors in ascending slot order, and a slot without a bar leaves the point unsnapped.
  const double want = std::ceil(s - 1.0);
  const auto it = std::lower_bound(f.anchors.begin(), f.anchors.end(), want,
                                   [](const BarAnchor& a, double v) { return static_cast<double>(a.slot) < v; });
  if (it == f.anchors.end() || static_cast<double>(it->slot) != want) return p;
  const BarAnchor& bar = *it;
  double cand[5] = {static_cast<double>(bar.open), static_cast<double>(bar.high), static_cast<double>(bar.low),
                    static_cast<double>(bar.close), 0.0};
  size_t n = 4;
  if (f.row_ticks > 0) {
    const double rows = static_cast<double>(f.row_ticks);
    // Centre of the price row under the pointer: with 5 ticks a row, 503.2 rounds to 503, falls in
    // row 500 to 504 and gives 502.
    const double c = rows * std::floor(std::round(p.price) / rows) + (rows - 1.0) / 2.0;
    if (c >= static_cast<double>(bar.low) - 0.5 && c <= static_cast<double>(bar.high) + 0.5) cand[n++] = c;
  }
  const auto y_of = [&](double v) { return frame_price_y(f, f.scale.log ? std::max(v, 1e-9) : v); };
  size_t best = 0;
  double best_d = std::fabs(y_of(cand[0]) - y);
  for (size_t i = 1; i < n; ++i) {
    const double dd = std::fabs(y_of(cand[i]) - y);
    if (dd < best_d) {
      best_d = dd;
      best = i;
    }
  }
  // Negated so that a NaN distance also returns the unsnapped point.
  if (magnet == 1 && !(best_d <= 16.0 * f.ui_scale)) return p;
  auto mid = slot_to_time(f, static_cast<double>(bar.slot) + 0.5);
  if (!mid) return std::unexpected(mid.error());
  return ChartPoint{*mid, cand[best]};
}

// The shift is equal in pixels, so on a log scale the two anchors may change by different price
// amounts.
std::expected<DrawingAnchors, FrameError> drawing_moved(const Drawing& d, const ChartFrame& f, double dx, double dy) {
  const auto move = [&](int64_t t, double price) -> std::expected<ChartPoint, FrameError> {
    auto x = frame_time_x(f, t);
    if (!x) return std::unexpected(x.error());
    const auto px = static_cast<float>(*x), py = static_cast<float>(frame_price_y(f, price));
    auto nt = time_at_x(f, static_cast<double>(px) + dx);
    if (!nt) return std::unexpected(nt.error());
    return ChartPoint{*nt, price_at_y(f, static_cast<double>(py) + dy)};
  };
  auto a = move(d.t0, d.p0);
  if (!a) return std::unexpected(a.error());
  const bool one = d.kind == DrawingKind::HLine || d.kind == DrawingKind::VLine || d.kind == DrawingKind::Text ||
                   d.kind == DrawingKind::HRay;
  if (one) return DrawingAnchors{a->time, a->price, a->time, a->price};
  auto b = move(d.t1, d.p1);
  if (!b) return std::unexpected(b.error());
  return DrawingAnchors{a->time, a->price, b->time, b->price};
}

DrawingHit drawings_hit_test(std::span<const Drawing> drawings, std::optional<uint64_t> selected, const ChartFrame& f,
                             const core::Instrument* inst, double x, double y) {
  const double s = f.ui_scale;
  DrawingGeometry g;
  if (selected) {
    for (const Drawing& d : drawings) {
      if (d.id != *selected) continue;
      drawing_geometry_into(g, d, f, inst, f.ui_scale);
      // Tested before the plot bounds and all bodies, so a handle outside the plot or under
      // another drawing can still be grabbed.
      for (size_t i = 0; i < g.handles.size(); ++i) {
        if (std::fabs(g.handles[i].x - x) <= 7.5 * s && std::fabs(g.handles[i].y - y) <= 7.5 * s)
          return DrawingHit{d.id, 0, static_cast<uint32_t>(i)};
      }
      break;
    }
  }
  const bool in_plot = x >= f.plot.x && x < static_cast<double>(f.plot.x) + f.plot.w && y >= f.plot.y &&
                       y < static_cast<double>(f.plot.y) + f.plot.h;
  if (!in_plot) return DrawingHit{};
  // Runs backwards so that of overlapping drawings the later one in the list wins.
  for (size_t k = drawings.size(); k-- > 0;) {
    const Drawing& d = drawings[k];
    drawing_geometry_into(g, d, f, inst, f.ui_scale);
    // Half the line width plus 6 px of slack: width 2 at scale 1 reaches 7 px.
    const double reach = (static_cast<double>(d.style.width) / 2.0 + 6.0) * s;
    bool hit = std::any_of(g.segments.begin(), g.segments.end(),
                           [&](const DrawingSegment& seg) { return segment_distance(seg, x, y) <= reach; });
    hit = hit || std::any_of(g.areas.begin(), g.areas.end(), [&](const Rect& r) {
            return x >= r.x && x <= static_cast<double>(r.x) + r.w && y >= r.y && y <= static_cast<double>(r.y) + r.h;
          });
    if (hit) return DrawingHit{d.id, 1, 0};
  }
  return DrawingHit{};
}

}  // namespace qx::scene
