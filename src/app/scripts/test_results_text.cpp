/*
 * Formats a test run's money, times and trades as text, and turns its equity samples into shapes
 * to draw. equity_frame fixes the value and time ranges first; its x and y then place the curve
 * and the shading of drops below the running high. The shading goes from quads to one rectangle
 * per pixel column, and the cached variants keep the last result so that an unchanged chart costs
 * only a comparison. The samples are expected in time order, as the frame and the lookup by time
 * rely on it.
 */
#include "app/scripts/test_results_text.hpp"
#include "core/helpers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "gui/polyline.hpp"

namespace qx::app {

std::string format_signed_amount(double v) {
  if (std::isnan(v)) v = 0;
  const char* sign = v > 0 ? "+" : v < 0 ? "-" : "";
  // Wide enough for the largest finite double, which has 309 digits before the point.
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.2f", std::fabs(v));
  std::string s(digits);
  const size_t dot = s.find('.');
  std::string whole = s.substr(0, dot), out;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: in 1234 that is before the 2,
    // giving 1,234.
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  // The sign is the value's own: a loss of a tenth of a cent reads -0.00.
  return sign + out + s.substr(dot);
}

namespace {
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Plain division rounds toward zero, which would put times before 1970 on the wrong day: -1 /
// 86400 is 0, while this gives -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Civil date of a day count since 1970-01-01 (Howard Hinnant's algorithm).
void civil(int64_t z, int& month, int& day) {
  // Shifts day 0 to 1 March of year 0, so a leap day comes last in its year. Day 0 of 1970 becomes
  // 719468: era 4, year 369 of the era, day 306 of the year, mp 10, which is 1 January.
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
}
}  // namespace

std::string test_clock_text(int64_t ns) {
  const int64_t sec = floor_div(ns, 1'000'000'000);
  // Stays within 0 to 86399 for negative times too: one nanosecond before 1970 is second -1, which
  // reads 23:59:59.
  const int64_t in_day = sec - floor_div(sec, 86'400) * 86'400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(in_day / 3600), int(in_day / 60 % 60), int(in_day % 60));
  return buf;
}

std::string test_time_text(int64_t ns) {
  const int64_t sec = floor_div(ns, 1'000'000'000);
  int month = 1, day = 1;
  civil(floor_div(sec, 86'400), month, day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d %s ", day, kMonths[month - 1]);
  return buf + test_clock_text(ns);
}

std::string test_trade_row_text(const ResultTrade& t) {
  // to_chars writes no terminator, so one byte is held back for the zero set after it.
  char size[32];
  // Plain decimals however small: a one-unit fill reads 0.00000001, never 1e-08.
  const auto r = std::to_chars(size, size + sizeof size - 1, t.size, std::chars_format::fixed);
  *r.ptr = 0;
  const std::string number = "#" + std::to_string(t.n);
  char buf[256];
  std::snprintf(buf, sizeof buf, "%-4s%-6s%s -> %s   %10.2f -> %-10.2f size %-6s %9s  fees %.2f", number.c_str(),
                t.long_side ? "long" : "short", test_time_text(t.entry_t).c_str(), test_clock_text(t.exit_t).c_str(),
                t.entry_price_units, t.exit_price_units, size, format_signed_amount(t.pnl).c_str(), t.fees);
  return buf;
}

std::string recorded_days_text(uint64_t days, uint32_t first, uint32_t last) {
  return "Recorded data for this chart: " + core::count_text(days, "day", "day(s)") + ", " + std::to_string(first) +
         " to " + std::to_string(last);
}

std::string nothing_recorded_text(bool practice) {
  if (practice)
    return "Nothing recorded for this chart: practice data is never recorded (the app records the exchanges' data "
           "while it is open). You can test on the 3 sample days (synthetic) now.";
  return "Nothing recorded yet for this chart. The app records while it is open; you can also test on the 3 sample "
         "days (synthetic) now.";
}

// Screen y grows downward: lo - pad lands on the bottom edge and hi + pad on the top edge.
float EquityFrame::y(double v) const {
  return float(double(top + height) - (v - (lo - pad)) / (hi - lo + 2 * pad) * double(height));
}
float EquityFrame::x(int64_t t) const {
  return float(double(left) + double(t - t0) / double(span) * double(width));
}

EquityFrame equity_frame(const std::vector<EquityPoint>& samples, double deposit, float left, float top, float width,
                         float height) {
  EquityFrame f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  // Starting from the deposit keeps its level inside the range even when no sample comes near it.
  f.lo = f.hi = deposit;
  for (const EquityPoint& p : samples) {
    f.lo = std::min(f.lo, p.equity);
    f.hi = std::max(f.hi, p.equity);
  }
  // The floor of 0.01 keeps the range above zero for a flat curve, as y divides by it. With lo 950
  // and hi 1050 the pad is 8.
  f.pad = std::max((f.hi - f.lo) * 0.08, 0.01);
  if (!samples.empty()) {
    f.t0 = samples.front().t;
    // At least 1, because x divides by the span and all samples may share one time.
    f.span = std::max<int64_t>(1, samples.back().t - f.t0);
  }
  return f;
}

std::vector<std::array<float, 8>> equity_drop_quads(const std::vector<EquityPoint>& samples, const EquityFrame& f) {
  std::vector<std::array<float, 8>> out;
  double high = -std::numeric_limits<double>::infinity();
  for (size_t i = 1; i < samples.size(); ++i) {
    const EquityPoint& p = samples[i - 1];
    const EquityPoint& c = samples[i];
    // h1 and h2 are the running high at the two ends of this stretch. The corners follow the high
    // from left to right, then the curve back. For 100, 90, 95 both stretches are shaded under
    // 100.
    const double h1 = std::max(high, p.equity);
    const double h2 = std::max(h1, c.equity);
    if (p.equity < h1 || c.equity < h2)
      out.push_back({f.x(p.t), f.y(h1), f.x(c.t), f.y(h2), f.x(c.t), f.y(c.equity), f.x(p.t), f.y(p.equity)});
    high = h1;
  }
  return out;
}

namespace {

// pad is left out because equity_frame derives it from lo and hi.
bool same_frame(const EquityFrame& c, const EquityFrame& f) {
  return c.left == f.left && c.top == f.top && c.width == f.width && c.height == f.height && c.lo == f.lo &&
         c.hi == f.hi && c.t0 == f.t0 && c.span == f.span;
}

}  // namespace

std::vector<std::array<float, 4>> equity_drop_columns(const std::vector<EquityPoint>& samples, const EquityFrame& f,
                                                      float pixels_per_point) {
  // A scale that is zero, negative or not finite counts as 1.
  const double s = pixels_per_point > 0 && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0;
  std::vector<std::array<float, 4>> out;
  for (const std::array<float, 8>& q : equity_drop_quads(samples, f)) {
    // In framebuffer pixels across, the column centres k + 0.5 within [xp, xc) see the
    // quad's top and bottom edges at one height each.
    const double xp = double(q[0]) * s, xc = double(q[2]) * s;
    // Two samples at the same time have no width, and u below would divide by zero.
    if (!(xc > xp)) continue;
    // Starts at the first column whose centre is not left of xp. From 2.3 to 4.5 these are columns
    // 2 and 3; centre 4.5 falls to the next quad, so neighbours never shade a column twice.
    for (double k = std::ceil(xp - 0.5); k + 0.5 < xc; k += 1) {
      const double u = (k + 0.5 - xp) / (xc - xp);
      const double top = q[1] + (q[3] - q[1]) * u, bottom = q[7] + (q[5] - q[7]) * u;
      if (bottom > top) out.push_back({float(k / s), float(top), float((k + 1) / s), float(bottom)});
    }
  }
  return out;
}

const std::vector<std::array<float, 4>>& equity_drop_columns_cached(EquityShadeCache& cache,
                                                                    const std::vector<EquityPoint>& samples,
                                                                    const EquityFrame& f, float pixels_per_point) {
  // A list is recognised by its address and length; its values are not compared.
  const bool same = cache.data == samples.data() && cache.size == samples.size() && same_frame(cache.frame, f) &&
                    cache.pixels_per_point == pixels_per_point;
  if (!same) {
    cache.columns = equity_drop_columns(samples, f, pixels_per_point);
    cache.data = samples.data();
    cache.size = samples.size();
    cache.frame = f;
    cache.pixels_per_point = pixels_per_point;
  }
  return cache.columns;
}

std::vector<ImVec2>& equity_line_cached(EquityLineCache& cache, const std::vector<EquityPoint>& samples,
                                        const EquityFrame& f, float pixels_per_point) {
  const bool same = cache.data == samples.data() && cache.size == samples.size() && same_frame(cache.frame, f) &&
                    cache.pixels_per_point == pixels_per_point;
  if (!same) {
    cache.points.clear();
    cache.points.reserve(samples.size());
    for (const EquityPoint& p : samples) cache.points.emplace_back(f.x(p.t), f.y(p.equity));
    // The full-length buffer is needed only while thinning, so its spare capacity is given up
    // afterwards.
    cache.points.resize(gui::thin_to_columns(cache.points, pixels_per_point));
    cache.points.shrink_to_fit();
    cache.data = samples.data();
    cache.size = samples.size();
    cache.frame = f;
    cache.pixels_per_point = pixels_per_point;
  }
  return cache.points;
}

double equity_at(const std::vector<EquityPoint>& samples, int64_t t) {
  if (samples.empty()) return 0;
  // Finds the first sample after t, so the one before it is wanted; among samples with equal times
  // the last one counts.
  auto it =
      std::upper_bound(samples.begin(), samples.end(), t, [](int64_t v, const EquityPoint& p) { return v < p.t; });
  return it == samples.begin() ? samples.front().equity : std::prev(it)->equity;
}

std::optional<size_t> trade_for_click(const std::vector<ResultTrade>& trades, int64_t t) {
  if (trades.empty()) return std::nullopt;
  // With exits at 10, 20 and 30, a click at 15 selects index 1 and a click at 35 index 2.
  for (size_t i = 0; i < trades.size(); ++i)
    if (trades[i].exit_t >= t) return i;
  return trades.size() - 1;
}

}  // namespace qx::app
