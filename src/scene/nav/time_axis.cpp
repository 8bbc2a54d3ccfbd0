/*
 * Maps bar numbers to pixels and moves that mapping by zooming, panning and automatic fitting. The
 * view is a spacing in pixels per bar and an offset in bars between the last bar and the right
 * edge; a positive offset leaves empty space on the right. Functions that change the view finish
 * with the normalise step, which keeps bars on screen. Automatic control remembers the view it
 * left behind and gives up when it finds other values there. The drag functions at the end work
 * apart from the view, turning pointer samples into a release speed.
 */
#include "scene/nav/time_axis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace qx::scene {
namespace {

double round6(double p) {
  return std::round(p * 1e6) / 1e6;
}

void clamp_spacing(TimeAxisView& v) {
  // std::clamp requires ordered limits, so reversed limits switch clamping off.
  if (v.min_spacing <= v.max_spacing) v.spacing = std::clamp(v.spacing, v.min_spacing, v.max_spacing);
}

double clamped(const TimeAxisView& v, double s) {
  return v.min_spacing <= v.max_spacing ? std::clamp(s, v.min_spacing, v.max_spacing) : s;
}

bool same_bits(double a, double b) {
  // Comparing bits detects even a tiny outside change, and a NaN still equals itself.
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

}  // namespace

int64_t time_axis_bar_count(const TimeAxisView& v) {
  int64_t d = 0;
  // Both ends are included, so 10 to 12 is three bars. A difference too large for 64 bits
  // saturates, and a range with last below first gives zero or a negative count, which callers
  // test with <= 0.
  if (__builtin_sub_overflow(v.last, v.first, &d)) return v.last < v.first ? 0 : std::numeric_limits<int64_t>::max();
  if (d == std::numeric_limits<int64_t>::max()) return d;
  return d + 1;
}

double time_axis_bar_x(const TimeAxisView& v, double left, int64_t i) {
  const double p = static_cast<double>(v.last) + v.offset;
  // Gives the centre of the bar, hence the half. With left 0, width 801, spacing 8 and offset 0,
  // the last bar is at 796 and the one before at 788.
  return left + v.width - 1.0 - v.spacing * (p - static_cast<double>(i) + 0.5);
}

void time_axis_normalise(TimeAxisView& v) {
  // Spacing is settled first because the upper offset limit divides by it.
  clamp_spacing(v);
  const int64_t n = time_axis_bar_count(v);
  if (n <= 0) return;
  const double k = static_cast<double>(std::min<int64_t>(n, 2));
  // first - last - 1 + k == k - n, computed without overflow.
  const double lo = k - static_cast<double>(n);
  // The limits keep two bars in view, or one if there is just one. With 100 bars, width 800 and
  // spacing 8, the offset runs from -98 to 98. Taking the larger value keeps the limits ordered
  // when the plot is too narrow.
  const double hi = std::max(v.width / v.spacing - k, lo);
  // NaN bounds (a zero spacing on a zero width) leave the offset as it is.
  if (!std::isnan(lo) && !std::isnan(hi)) v.offset = std::clamp(v.offset, lo, hi);
}

void time_axis_zoom(TimeAxisView& v, double steps) {
  v.spacing *= 1.0 + steps / 10.0;
  time_axis_normalise(v);
}

void time_axis_zoom_at(TimeAxisView& v, double x, double steps) {
  const double s = v.spacing;
  // The offset must be worked out from the spacing that will really apply; with an unclamped one,
  // zooming at a limit would shift the chart.
  const double s2 = clamped(v, s * (1.0 + steps / 10.0));
  const double base = static_cast<double>(v.last) + v.offset;
  // Keeps the bar position under x in place, x being measured from the plot's left edge. At width
  // 801, x 400 and spacing going from 8 to 10, that point goes from 50 to 40 bars back, so the
  // offset drops by 10.
  const double p_old = round6(base - (v.width - 1.0 - x) / s);
  const double p_new = round6(base - (v.width - 1.0 - x) / s2);
  v.offset += p_old - p_new;
  v.spacing = s2;
  time_axis_normalise(v);
}

void time_axis_pan_px(TimeAxisView& v, double dx) {
  // A positive dx lowers the offset and brings older bars in. At spacing 8, 10 pixels move the
  // view by one bar.
  v.offset -= 0.8 * dx / v.spacing;
  time_axis_normalise(v);
}

void time_axis_pan_bars(TimeAxisView& v, double d) {
  v.offset += d;
  time_axis_normalise(v);
}

void time_axis_update_view(TimeAxisAuto& a, TimeAxisView& v, float left_margin_pct, float right_margin_pct, double h,
                           double l, double m) {
  const int64_t count = time_axis_bar_count(v);
  if (count <= 0 || !(v.width >= 2.0) || !std::isfinite(h) || h <= 0.0) return;

  if (a.recorded && (!same_bits(v.spacing, a.recorded_spacing) || !same_bits(v.offset, a.recorded_offset))) {
    // Somebody else moved the view: it is theirs until automatic control is turned on again.
    a.recorded = a.enabled = a.pending = false;
    a.initialised = true;
  }
  if (!a.enabled) return;

  const double n = static_cast<double>(count);
  const double ma = static_cast<double>(left_margin_pct) / 100.0;
  const double mb = static_cast<double>(right_margin_pct) / 100.0;
  // F is the pixel width between the margins, D caps the gap after the last bar, and K is the
  // right margin. Width 1000 with margins of 5 and 10 percent gives 849, 30 and 100.
  const double F = std::max(1.0, (1.0 - ma - mb) * v.width - 1.0);
  const double D = 0.03 * v.width;
  const double K = mb * v.width;
  const double G = F / (l + n);
  const double I = D < l * G ? std::max((F - D) / n, std::numeric_limits<double>::min()) : G;
  // Adjusts h so that a whole number of bars plus the gap fills F: for F = 849, h = 10 and l = 5,
  // 79 bars fit and the spacing becomes 849 / 84, about 10.11.
  const auto snapped = [&] { return clamped(v, F / (std::max(1.0, std::floor(F / h - l)) + l)); };

  enum class Case { Fit, SnapReset, Reset, Keep } which = Case::Keep;
  if (a.recorded || a.pending) {  // recorded here means this function left the view as it is
    if (m > h && I > h)
      which = Case::Fit;
    else if (a.pending)
      which = a.whole_bars ? Case::SnapReset : Case::Reset;
  } else if (I > h && m > h && std::fabs(v.spacing - h) < 1e-9) {
    which = Case::Fit;
  }

  switch (which) {
    case Case::Fit:
      // If m allows the filling spacing, the first bar's left edge is put at the left margin.
      // Otherwise the bars take spacing m and line up at the right, leaving the left empty.
      if (m >= I) {
        v.spacing = clamped(v, I);
        v.offset = ((1.0 - ma) * v.width - 1.0) / v.spacing - n;
      } else {
        v.spacing = clamped(v, m);
        v.offset = K / v.spacing + std::min(l, D / v.spacing);
      }
      time_axis_normalise(v);
      // While pending is set, the first pass that no longer needs fitting does one reset to the
      // normal spacing.
      a.pending = a.initialised = true;
      break;
    case Case::SnapReset:
      v.spacing = snapped();
      v.offset = l + K / v.spacing;
      a.fit_width = v.width;
      time_axis_normalise(v);
      a.pending = false;
      break;
    case Case::Reset:
      v.spacing = clamped(v, h);
      v.offset = l + K / v.spacing;
      time_axis_normalise(v);
      a.pending = false;
      break;
    case Case::Keep:
      if (a.initialised) {
        if (!a.whole_bars || a.fit_width == v.width) return;
        v.spacing = snapped();  // the pane was resized
        v.offset = l + K / v.spacing;
        a.fit_width = v.width;
      } else {
        if (a.whole_bars && std::fabs(v.spacing - h) < 1e-9) {
          v.spacing = snapped();
          a.fit_width = v.width;
        }
        v.offset = l + K / v.spacing;
        a.initialised = true;
      }
      time_axis_normalise(v);
      break;
  }
  // Recorded after normalising, since the next call would otherwise take this function's own
  // clamping for an outside move.
  a.recorded = true;
  a.recorded_spacing = v.spacing;
  a.recorded_offset = v.offset;
}

bool chart_set_margins(ChartMargins& stored, TimeAxisAuto& a, TimeAxisView& v, const ChartMargins& m, double l) {
  if (stored.left == m.left && stored.right == m.right && stored.top == m.top && stored.bottom == m.bottom)
    return false;
  stored = m;
  // Fresh automatic state drops the recorded view, so the offset written below is not mistaken for
  // someone else's move.
  a = TimeAxisAuto{};
  a.enabled = true;
  v.offset = v.width > 0.0 && v.spacing > 0.0 ? static_cast<double>(m.right) / 100.0 * v.width / v.spacing + l : l;
  time_axis_normalise(v);
  return true;
}

void drag_track_push(DragTrack& t, double position, double time_ms) {
  // Noted even when the sample is dropped as too close, so a slow drag still counts as recent.
  t.last_call = time_ms;
  if (t.count > 0) {
    const double last = t.samples[t.count - 1][0];
    if (std::fabs(position - last) < 15.0) return;
    if (t.count >= 2 && (position - last) * (last - t.samples[t.count - 2][0]) < 0.0) {
      // The drag turned back: only its newest leg counts.
      t.samples[0] = t.samples[t.count - 1];
      t.count = 1;
    }
  }
  if (t.count == t.samples.size()) {
    std::shift_left(t.samples.begin(), t.samples.end(), 1);
    --t.count;
  }
  t.samples[t.count++] = {position, time_ms};
}

std::optional<double> drag_track_velocity(const DragTrack& t, double now_ms) {
  if (t.count < 2) return std::nullopt;
  double sum = 0.0;
  double weight = 0.0;
  for (uint8_t i = 1; i < t.count; ++i) {
    const double dp = t.samples[i][0] - t.samples[i - 1][0];
    const double dt = t.samples[i][1] - t.samples[i - 1][1];
    if (!(dt > 0.0)) continue;
    // Weights each step's speed by its distance: 20 units in 10 ms and 40 in 10 ms give (2 * 20 +
    // 4 * 40) / 60, about 3.33 per ms. Steps without elapsed time are skipped to avoid dividing by
    // zero.
    sum += dp / dt * std::fabs(dp);
    weight += std::fabs(dp);
  }
  if (!(weight > 0.0)) return std::nullopt;
  const double vel = sum / weight;
  // A slow drag, or a pause of over 50 ms since the last push, gives no speed; faster ones are
  // capped at 7 with their direction kept.
  if (std::fabs(vel) < 0.2 || now_ms - t.last_call > 50.0) return std::nullopt;
  return std::copysign(std::min(std::fabs(vel), 7.0), vel);
}

}  // namespace qx::scene
