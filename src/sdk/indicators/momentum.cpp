// Momentum oscillators: RSI, stochastic, Williams %R, CCI, rate of change and
// momentum (one state with a percent flag) and the awesome oscillator.
#include <cmath>

#include "sdk/indicators/states.hpp"

namespace qx::sdk::ind {

// Feeds each bar into windows or averages before reading them, so the current bar counts in its
// own result. Steps that wait for a full window leave `v` untouched until then. RSI only stores
// the first close, as a change needs two, and is NaN until the gain average has a value. A zero
// average loss gives 100 without dividing, even when gains are zero too.
double RsiCore::step(double close) {
  if (prev_close) {
    double change = close - *prev_close;
    gain.step(change > 0 ? change : 0.0);
    loss.step(-change > 0 ? -change : 0.0);
  }
  prev_close = close;
  if (std::isnan(gain.value)) return kNaN;
  if (loss.value == 0) return 100;
  return 100 - 100 / (1 + gain.value / loss.value);
}

void RsiState::step(const BarIn& in, double* v) {
  v[0] = rsi.step(in.close);
}

StochasticState stochastic_state_new(uint64_t period, uint64_t smooth) {
  uint64_t n = at_least(period, 1);
  return StochasticState{RollingWindow(n), RollingWindow(n), RollingWindow(at_least(smooth, 1))};
}

void StochasticState::step(const BarIn& in, double* v) {
  highs.push(in.high);
  lows.push(in.low);
  double pk = kNaN;
  if (highs.full()) {
    double hh = highs.max(), ll = lows.min();
    // A flat range would divide by zero, so it reads as the midpoint. Otherwise a low of 10, high
    // of 20 and close of 15 also give 50.
    pk = hh == ll ? 50.0 : (in.close - ll) * 100 / (hh - ll);
  }
  v[0] = pk;
  v[1] = window_mean(k, pk);
}

void WilliamsState::step(const BarIn& in, double* v) {
  a.push(in.high);
  b.push(in.low);
  if (!a.full()) return;
  double hh = a.max(), ll = b.min();
  v[0] = hh == ll ? -50.0 : (hh - in.close) * -100 / (hh - ll);
}

void CciState::step(const BarIn& in, double* v) {
  double typical = (in.close + (in.low + in.high)) / 3;
  w.push(typical);
  if (!w.full()) return;
  double n = double(w.period());
  double mean = w.sum() / n;
  double md = 0;
  bool same = true;
  double first = w.oldest();
  w.each([&](double t) {
    md += std::fabs(t - mean);
    same = same && t == first;
  });
  md /= n;
  // Equal typical prices can leave the mean an ulp away from them, which would
  // turn a flat window into +-66.67 instead of 0.
  if (same || md == 0) {
    v[0] = 0;
    return;
  }
  // Typical prices 1, 2, 6 have mean 3 and mean deviation 2, so the result is 3 / 0.03 = 100.
  v[0] = (typical - mean) / (0.015 * md);
}

ChangeState change_state_new(uint64_t period, uint8_t percent) {
  // One more slot than the period: comparing with the close 10 bars back takes 11 closes.
  return ChangeState{RollingWindow(plus_one(period)), percent};
}

void ChangeState::step(const BarIn& in, double* v) {
  closes.push(in.close);
  if (!closes.full()) return;
  double old = closes.oldest();
  if (percent == 0)
    v[0] = in.close - old;
  else if (old != 0)
    v[0] = (in.close - old) * 100 / old;
}

AwesomeState awesome_state_new() {
  return AwesomeState{RollingWindow(5), RollingWindow(34)};
}

void AwesomeState::step(const BarIn& in, double* v) {
  double mid = (in.high + in.low) * 0.5;
  double a = window_mean(fast, mid);
  double b = window_mean(slow, mid);
  v[0] = a - b;
}

}  // namespace qx::sdk::ind
