// Price levels: the least-squares line over the last closes (end point,
// channel or slope), floor pivots from the previous bar, and VWAP with a
// one-deviation band restarted every UTC day or running from an anchor.
#include <cmath>

#include "sdk/indicators/states.hpp"

namespace qx::sdk::ind {

// Fits lines, derives pivots and accumulates VWAP one bar at a time, each step updating its state
// and filling `v`. A step that returns early leaves `v` untouched. The line needs at least two
// closes, since a single one would make the divisor sxx zero.
LinregState linreg_state_new(uint64_t period, double deviations, uint32_t slope) {
  return LinregState{RollingWindow(at_least(period, 2)), deviations, slope};
}

void LinregState::step(const BarIn& in, double* v) {
  w.push(in.close);
  if (!w.full()) return;
  size_t n = w.size();
  double dn = double(n);
  double xm = (dn - 1) * 0.5;
  double ym = w.sum() / dn;
  double sxx = 0, sxy = 0, x = 0;
  w.each([&](double y) {
    double dx = x - xm;
    sxx += dx * dx;
    sxy += (y - ym) * dx;
    x += 1;
  });
  // Closes 1, 2, 4 give sxx 2 and sxy 3, so the slope is 1.5 and the end point 3.83.
  double b = sxy / sxx;
  if (slope) {
    v[0] = b;
    return;
  }
  double a = ym - xm * b;
  double e = a + (dn - 1) * b;
  double q = 0;
  x = 0;
  w.each([&](double y) {
    double r = y - (a + b * x);
    q += r * r;
    x += 1;
  });
  double r = std::sqrt(q / dn) * deviations;
  v[0] = e;
  v[1] = e + r;
  v[2] = e - r;
}

void PivotState::step(const BarIn& in, double* v) {
  if (prev) {
    double h = prev->high, l = prev->low, c = prev->close;
    double p = (h + l + c) / 3;
    v[0] = p;
    if (fib) {
      v[1] = p + 0.382 * (h - l);
      v[2] = p - 0.382 * (h - l);
    } else {
      v[1] = 2 * p - l;
      v[2] = 2 * p - h;
    }
  }
  // Stored last, so the levels above come from the bar before this one.
  prev = in;
}

namespace {
constexpr int64_t kDayNs = 86400000000000;
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Rounds down, not toward zero: a start of -1 ns belongs to day -1, not day 0.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
}  // namespace

void VwapBandState::step(const BarIn& in, double* v) {
  if (kind == 0) {
    int64_t d = floor_div(in.start, kDayNs);
    if (d != day) {
      day = d;
      pv = vol = mean = m2 = 0;
    }
  } else if (in.start < anchor) {
    return;
  }
  double typical = (in.high + in.low + in.close) / 3;
  double w = in.volume;
  pv += w * typical;
  double before = vol;
  vol += w;
  if (vol != 0) {
    double delta = typical - mean;
    mean += delta * (w / vol);
    // Uses the mean from before and after the update. Prices 10 (volume 1) and 20 (volume 3) give
    // mean 17.5, m2 75 and variance 18.75.
    m2 += w * delta * (typical - mean);
  } else if (before != 0) {
    mean = m2 = 0;
  }
  if (vol == 0) return;
  double vwap = pv / vol;
  double var = m2 / vol;
  double sd = std::sqrt(var > 0 ? var : 0.0);
  v[0] = vwap;
  v[1] = vwap + sd;
  v[2] = vwap - sd;
}

}  // namespace qx::sdk::ind
