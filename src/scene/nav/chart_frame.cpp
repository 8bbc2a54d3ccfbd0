/*
 * Converts between bar slots, times and pixels by picking the last anchor at or before the input
 * and moving from it in proportion to that bar's length. The binary searches need anchors sorted
 * ascending by slot and by time. chart_frame_new must run first, since it sets the bar duration
 * used wherever no adjacent later anchor gives a length.
 */
#include "scene/nav/chart_frame.hpp"

#include <algorithm>
#include <cmath>

namespace qx::scene {
namespace {

// Length of the anchor at index i: the gap to its neighbour when that is the next
// slot and later, else the frame's bar duration.
double anchor_len(const ChartFrame& f, size_t i) {
  const auto& a = f.anchors;
  if (i + 1 < a.size() && a[i + 1].slot == a[i].slot + 1 && a[i + 1].time > a[i].time)
    return static_cast<double>(a[i + 1].time - a[i].time);
  return static_cast<double>(f.bar_duration);
}

}  // namespace

ChartFrame chart_frame_new(const ChartFrame& fields, std::span<const BarAnchor> anchors) {
  ChartFrame f = fields;
  f.anchors = anchors;
  const size_t n = anchors.size();
  // At most 17 anchors give 16 gaps. The smallest wins, so a session break between adjacent slots
  // doesn't stretch the duration: gaps of 60, 60 and 3600 s give 60 s.
  const size_t from = n - std::min<size_t>(n, 17);
  int64_t best = 0;
  for (size_t i = from; i + 1 < n; ++i) {
    if (anchors[i + 1].slot != anchors[i].slot + 1) continue;
    if (anchors[i + 1].time <= anchors[i].time) continue;
    const int64_t d = anchors[i + 1].time - anchors[i].time;
    if (best == 0 || d < best) best = d;
  }
  if (best == 0) best = fields.bar_interval >= 1 ? fields.bar_interval : 60'000'000'000;
  f.bar_duration = best;
  return f;
}

std::expected<int64_t, FrameError> slot_to_time(const ChartFrame& f, double s) {
  if (f.anchors.empty() || !std::isfinite(s)) return std::unexpected(FrameError::Unmapped);
  const auto it = std::upper_bound(f.anchors.begin(), f.anchors.end(), s,
                                   [](double v, const BarAnchor& a) { return v < static_cast<double>(a.slot); });
  // Input before the first anchor uses index 0 and extrapolates backwards; input past the last
  // extrapolates forwards.
  const size_t i = it == f.anchors.begin() ? 0 : static_cast<size_t>(it - f.anchors.begin()) - 1;
  const double r =
      static_cast<double>(f.anchors[i].time) + anchor_len(f, i) * (s - static_cast<double>(f.anchors[i].slot));
  // Checked before the cast, because converting a double outside the int64 range is undefined.
  if (!std::isfinite(r) || std::fabs(r) >= 9e18) return std::unexpected(FrameError::Unmapped);
  return static_cast<int64_t>(r);
}

std::expected<double, FrameError> time_to_slot(const ChartFrame& f, int64_t t) {
  if (f.time_mode == 1 || f.anchors.empty()) return std::unexpected(FrameError::Unmapped);
  const auto it =
      std::upper_bound(f.anchors.begin(), f.anchors.end(), t, [](int64_t v, const BarAnchor& a) { return v < a.time; });
  const size_t i = it == f.anchors.begin() ? 0 : static_cast<size_t>(it - f.anchors.begin()) - 1;
  const double d = anchor_len(f, i);
  if (!(d > 0)) return std::unexpected(FrameError::Unmapped);
  return static_cast<double>(f.anchors[i].slot) + (static_cast<double>(t) - static_cast<double>(f.anchors[i].time)) / d;
}

double frame_slot_x(const ChartFrame& f, double s) {
  const double p = static_cast<double>(f.view.last) + f.view.offset;
  // With last 100, offset 0, width 801 and spacing 8, slot 100 lands at 792 and slot 99 at 784.
  return f.view.width - 1.0 - f.view.spacing * (p - s + 1.0);
}

double frame_x_slot(const ChartFrame& f, double x) {
  const double p = static_cast<double>(f.view.last) + f.view.offset;
  const double s = p + 1.0 - (f.view.width - 1.0 - x) / f.view.spacing;
  return std::round(s * 1'000'000.0) / 1'000'000.0;
}

std::expected<double, FrameError> frame_time_x(const ChartFrame& f, int64_t t) {
  // The linear axis needs no anchors; the floor keeps the divisor above zero.
  if (f.time_mode == 1)
    return f.ref_x - (static_cast<double>(f.ref_time) - static_cast<double>(t)) / std::max(f.time_per_px, 1e-9);
  auto s = time_to_slot(f, t);
  if (!s) return std::unexpected(s.error());
  return frame_slot_x(f, *s);
}

double frame_price_y(const ChartFrame& f, double price) {
  const auto& sc = f.scale;
  // The log branch clamps both values to stay positive, so a zero or negative price still gives a
  // finite y.
  double u = sc.log ? std::log(std::max(sc.top_value, 1e-9) / std::max(price, 1e-9)) : sc.top_value - price;
  if (sc.inverted) u = -u;
  return sc.top + u * sc.density;
}

}  // namespace qx::scene
