// Averages of the close drawn over the price: the weighted, double, triple and
// Hull averages (one state with a kind), Tillson's T3, the zero-lag average,
// Kaufman's adaptive average, the McGinley dynamic, the Arnaud Legoux average,
// and the volume-weighted, middle-price and cumulative VWAP averages.
#include <cmath>

#include "sdk/indicators/states.hpp"

namespace qx::sdk::ind {

MovingAverageState moving_average_state_new(MovingAverageKind kind, uint64_t period) {
  MovingAverageState s;
  s.kind = kind;
  s.n = at_least(period, 1);
  uint64_t h = s.n == 1 ? 1 : s.n / 2;
  uint64_t r = uint64_t(std::sqrt(double(s.n)));
  while (r * r > s.n) --r;
  while ((r + 1) * (r + 1) <= s.n) ++r;
  s.full = RollingWindow(s.n);
  s.half = RollingWindow(h);
  s.root = RollingWindow(at_least(r, 1));
  s.e1 = s.e2 = s.e3 = SeededEma(s.n);
  return s;
}

void MovingAverageState::step(const BarIn& in, double* v) {
  double x = in.close;
  switch (kind) {
    case MovingAverageKind::Wma:
      v[0] = window_wma(full, x);
      return;
    case MovingAverageKind::Dema: {
      double a = e1.step(x);
      double b = std::isnan(a) ? kNaN : e2.step(a);
      v[0] = 2 * a - b;
      return;
    }
    case MovingAverageKind::Tema: {
      double a = e1.step(x);
      double b = std::isnan(a) ? kNaN : e2.step(a);
      double c = std::isnan(b) ? kNaN : e3.step(b);
      v[0] = 3 * a - 3 * b + c;
      return;
    }
    case MovingAverageKind::Hma: {
      double a = window_wma(full, x);
      double b = window_wma(half, x);
      v[0] = window_wma(root, 2 * b - a);
      return;
    }
  }
}

T3State t3_state_new(uint64_t period, double f) {
  T3State s;
  double f2 = f * f, f3 = f2 * f;
  s.c1 = -f3;
  s.c2 = 3 * f2 + 3 * f3;
  s.c3 = -6 * f2 - 3 * f - 3 * f3;
  s.c4 = 1 + 3 * f + 3 * f2 + f3;
  s.e.fill(SeededEma(period));
  return s;
}

void T3State::step(const BarIn& in, double* v) {
  double x = in.close;
  double r[6];
  for (int i = 0; i < 6; ++i) {
    r[i] = std::isnan(x) ? kNaN : e[i].step(x);
    x = r[i];
  }
  if (!std::isnan(r[5])) v[0] = c1 * r[5] + c2 * r[4] + c3 * r[3] + c4 * r[2];
}

ZlemaState zlema_state_new(uint64_t period) {
  ZlemaState s;
  s.n = at_least(period, 1);
  s.lag = (s.n - 1) / 2;
  s.lagged = RollingWindow(s.lag + 1);
  s.ema = SeededEma(s.n);
  return s;
}

void ZlemaState::step(const BarIn& in, double* v) {
  lagged.push(in.close);
  if (!lagged.full()) return;
  v[0] = ema.step(2 * in.close - lagged.oldest());
}

KamaState kama_state_new(uint64_t period, uint64_t fast, uint64_t slow) {
  KamaState s;
  s.closes = RollingWindow(plus_one(period));
  s.n = at_least(period, 1);
  s.fast = 2.0 / (double(fast) + 1.0);
  s.slow = 2.0 / (double(slow) + 1.0);
  return s;
}

void KamaState::step(const BarIn& in, double* v) {
  double x = in.close;
  closes.push(x);
  if (!closes.full()) return;
  size_t last = closes.size() - 1;
  double change = std::fabs(closes.newest() - closes.oldest());
  double volatility = 0, before = closes.oldest();
  bool first = true;
  closes.each([&](double c) {
    if (!first) volatility += std::fabs(c - before);
    first = false;
    before = c;
  });
  double ratio = volatility == 0 ? 0.0 : change / volatility;
  double sc = ratio * (fast - slow) + slow;
  double prev = !std::isnan(value) ? value : last > 0 ? closes[last - 1] : x;
  value = prev + (x - prev) * (sc * sc);
  v[0] = value;
}

McGinleyState mcginley_state_new(uint64_t period) {
  McGinleyState s;
  s.n = at_least(period, 1);
  return s;
}

void McGinleyState::step(const BarIn& in, double* v) {
  double x = in.close;
  ++count;
  if (std::isnan(value)) {
    value = x;
  } else if (std::isfinite(value) && x != 0 && (value == 0 || x / value < 0)) {
    // Close and line on opposite sides of 0 (prices crossing it), or a line on 0:
    // (x / value)^4 is then far from 1 and the step throws the line out by orders of
    // magnitude (period 14: 5 then -1 draws -441, then 2e12) or holds it on 0 for good, so it
    // starts again from the close. A close of 0 takes the dynamic's own step: the
    // value is not finite, is not drawn, and the line starts again two bars on.
    value = x;
  } else {
    const double ratio = x / value;
    value = value + (x - value) / (0.6 * double(n) * std::pow(ratio, 4.0));
  }
  if (count >= n) v[0] = value;
}

AlmaState alma_state_new(uint64_t period, double offset, double sigma) {
  AlmaState s;
  uint64_t n = at_least(period, 1);
  double m = offset * double(n - 1);
  double q = double(n) / sigma;
  s.weights.resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    double d = double(i) - m;
    s.weights[i] = std::exp(-(d * d) / (2 * q * q));
    s.weight_sum += s.weights[i];
  }
  s.closes = RollingWindow(n);
  return s;
}

void AlmaState::step(const BarIn& in, double* v) {
  closes.push(in.close);
  if (!closes.full()) return;
  double num = 0;
  size_t i = 0;
  closes.each([&](double c) { num += weights[i++] * c; });
  v[0] = num / weight_sum;
}

TwoWindowState two_window_state_new(uint64_t period) {
  uint64_t n = at_least(period, 1);
  return TwoWindowState{RollingWindow(n), RollingWindow(n)};
}

WindowState window_state_new(uint64_t period) {
  return WindowState{RollingWindow(at_least(period, 1))};
}

void VwmaState::step(const BarIn& in, double* v) {
  a.push(in.close * in.volume);
  b.push(in.volume);
  if (!a.full()) return;
  double vol = b.sum();
  if (vol != 0) v[0] = a.sum() / vol;
}

void MedianAvgState::step(const BarIn& in, double* v) {
  v[0] = window_mean(w, (in.high + in.low) * 0.5);
}

void VwapState::step(const BarIn& in, double* v) {
  double typical = ((in.high + in.low) + in.close) / 3;
  pv += typical * in.volume;
  vol += in.volume;
  if (vol != 0) v[0] = pv / vol;
}

}  // namespace qx::sdk::ind
