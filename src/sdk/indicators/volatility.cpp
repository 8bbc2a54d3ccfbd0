// Volume and volatility measures drawn in panes of their own: ease of
// movement, Chaikin oscillator, volume oscillator, volume average, historical
// volatility, z-score, mass index and the vortex indicator.
#include <cmath>

#include "sdk/indicators/states.hpp"

namespace qx::sdk::ind {

// Computes volume and volatility measures bar by bar, each step updating its own state and writing
// v once its windows or averages are filled. Measures that compare with the bar before spend their
// first bar on storing it and produce nothing. Periods are raised to a minimum where a smaller one
// would leave an empty window or a zero divisor.
EomState eom_state_new(uint64_t period) {
  return EomState{std::nullopt, RollingWindow(at_least(period, 1))};
}

void EomState::step(const BarIn& in, double* v) {
  double mid = (in.high + in.low) * 0.5;
  if (!prev_mid) {
    prev_mid = mid;
    return;
  }
  // A mid price up 2 on volume 1000 and range 4 gives 2 / (1000 / 4) = 0.008. Zero volume or a
  // flat bar would divide by zero, so it counts as 0 and still takes a place in the window.
  double emv = in.volume == 0 || in.high == in.low ? 0.0 : (mid - *prev_mid) / (in.volume / (in.high - in.low));
  prev_mid = mid;
  v[0] = window_mean(w, emv);
}

void ChaikinOscState::step(const BarIn& in, double* v) {
  double mfv = in.high == in.low ? 0.0 : ((in.close - in.high) + (in.close - in.low)) / (in.high - in.low) * in.volume;
  // The running total is never reset; both averages smooth this one line, so the result depends on
  // where the series began.
  total += mfv;
  double f = fast.step(total), s = slow.step(total);
  v[0] = f - s;
}

void VolOscState::step(const BarIn& in, double* v) {
  double f = fast.step(in.volume), s = slow.step(in.volume);
  if (std::isnan(f) || std::isnan(s) || s == 0) return;
  v[0] = (f - s) * 100 / s;
}

void VolSmaState::step(const BarIn& in, double* v) {
  v[0] = window_mean(w, in.volume);
}

HistVolState hist_vol_state_new(uint64_t period) {
  // Two returns are the least that work, because the sample variance in step divides by n - 1.
  return HistVolState{std::nullopt, RollingWindow(at_least(period, 2))};
}

void HistVolState::step(const BarIn& in, double* v) {
  if (!prev_close) {
    prev_close = in.close;
    return;
  }
  returns.push(std::log(in.close / *prev_close));
  prev_close = in.close;
  if (!returns.full()) return;
  double n = double(returns.period());
  double mean = returns.sum() / n;
  double q = 0;
  returns.each([&](double r) { q += (r - mean) * (r - mean); });
  // Sample deviation of log returns, in percent per bar and not annualized.
  v[0] = std::sqrt(q / (n - 1)) * 100;
}

void ZscoreState::step(const BarIn& in, double* v) {
  w.push(in.close);
  if (!w.full()) return;
  double sd = window_stddev(w);
  double mean = w.sum() / double(w.period());
  v[0] = sd == 0 ? 0.0 : (in.close - mean) / sd;
}

MassIndexState mass_index_state_new(uint64_t ema, uint64_t sum) {
  return MassIndexState{RollingWindow(at_least(sum, 1)), SeededEma(ema), SeededEma(ema)};
}

void MassIndexState::step(const BarIn& in, double* v) {
  double m1 = e1.step(in.high - in.low);
  // The second average smooths the first one's output, so it must wait until that output is a
  // number.
  if (std::isnan(m1)) return;
  double m2 = e2.step(m1);
  if (std::isnan(m2) || m2 == 0) return;
  ratios.push(m1 / m2);
  if (ratios.full()) v[0] = ratios.sum();
}

VortexState vortex_state_new(uint64_t period) {
  uint64_t n = at_least(period, 1);
  return VortexState{std::nullopt, RollingWindow(n), RollingWindow(n), RollingWindow(n)};
}

void VortexState::step(const BarIn& in, double* v) {
  if (!prev) {
    prev = in;
    return;
  }
  up.push(std::fabs(in.high - prev->low));
  down.push(std::fabs(in.low - prev->high));
  range.push(true_range(in.high, in.low, prev->close));
  // Replaced only after the three pushes above, which need the previous bar's high, low and close.
  prev = in;
  if (!up.full()) return;
  double tr = range.sum();
  v[0] = up.sum() / tr;
  v[1] = down.sum() / tr;
}

}  // namespace qx::sdk::ind
