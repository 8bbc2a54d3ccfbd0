// Smoothed and composite oscillators: true strength index, Chande momentum,
// know sure thing, Coppock curve, detrended price oscillator, percentage price
// oscillator, stochastic RSI, ultimate oscillator and Elder ray.
#include <cmath>

#include "sdk/indicators/states.hpp"

namespace qx::sdk::ind {

// Folds one bar at a time into running averages and windows and writes the oscillator values to v.
// Every step changes its state, so bars must arrive in order. Where closes are compared, the first
// bar only stores its close, and an early return leaves v untouched. Later stages warm up on the
// output of earlier ones, so their warm-ups add up.
void TsiState::step(const BarIn& in, double* v) {
  if (!prev_close) {
    prev_close = in.close;
    return;
  }
  double m = in.close - *prev_close;
  prev_close = in.close;
  double a = m_long.step(m);
  // The second average is never fed NaN, so it starts counting only once the first one has a
  // value.
  double num = std::isnan(a) ? kNaN : m_short.step(a);
  double b = a_long.step(std::fabs(m));
  double den = std::isnan(b) ? kNaN : a_short.step(b);
  if (std::isnan(num) || std::isnan(den) || den == 0) return;
  v[0] = num * 100 / den;
}

CmoState cmo_state_new(uint64_t period) {
  uint64_t n = at_least(period, 1);
  return CmoState{std::nullopt, RollingWindow(n), RollingWindow(n)};
}

void CmoState::step(const BarIn& in, double* v) {
  if (!prev_close) {
    prev_close = in.close;
    return;
  }
  double d = in.close - *prev_close;
  gains.push(d > 0 ? d : 0.0);
  losses.push(-d > 0 ? -d : 0.0);
  prev_close = in.close;
  if (!gains.full()) return;
  double su = gains.sum(), sd = losses.sum();
  // Changes of +2, -1 and +3 give sums of 5 and 1, so (5 - 1) * 100 / 6 = 66.7. A window without
  // any change would divide by 0 and reads 0.
  v[0] = su + sd == 0 ? 0.0 : (su - sd) * 100 / (su + sd);
}

KstState kst_state_new() {
  return KstState{{WindowRoc(10), WindowRoc(15), WindowRoc(20), WindowRoc(30)},
                  {RollingWindow(10), RollingWindow(10), RollingWindow(10), RollingWindow(15)},
                  RollingWindow(9)};
}

void KstState::step(const BarIn& in, double* v) {
  double m[4];
  // window_mean answers NaN for a NaN input without counting it, so each average fills from its
  // own first rate of change. The slowest pair needs 31 closes plus 14 more, so kst starts on bar
  // 45.
  for (int i = 0; i < 4; ++i) m[i] = window_mean(avg[i], roc[i].step(in.close));
  double kst = m[0] + 2 * m[1] + 3 * m[2] + 4 * m[3];
  v[0] = kst;
  v[1] = window_mean(signal, kst);
}

CoppockState coppock_state_new(uint64_t long_period, uint64_t short_period, uint64_t wma) {
  return CoppockState{WindowRoc(long_period), WindowRoc(short_period), RollingWindow(at_least(wma, 1))};
}

void CoppockState::step(const BarIn& in, double* v) {
  double a = long_roc.step(in.close), b = short_roc.step(in.close);
  v[0] = window_wma(wma, a + b);
}

DpoState dpo_state_new(uint64_t period) {
  // One slot holds the current close and period / 2 + 1 the lag: a period of 20 gives 12 slots,
  // the oldest being the close 11 bars back.
  return DpoState{RollingWindow(period / 2 + 2), RollingWindow(at_least(period, 1))};
}

void DpoState::step(const BarIn& in, double* v) {
  lagged.push(in.close);
  double mean = window_mean(avg, in.close);
  if (!std::isnan(mean) && lagged.full()) v[0] = lagged.oldest() - mean;
}

void PpoState::step(const BarIn& in, double* v) {
  double f = fast.step(in.close), s = slow.step(in.close);
  double ppo = std::isnan(f) || std::isnan(s) || s == 0 ? kNaN : (f - s) * 100 / s;
  double sig = std::isnan(ppo) ? kNaN : signal.step(ppo);
  v[0] = ppo;
  v[1] = sig;
  v[2] = ppo - sig;
}

StochRsiState stoch_rsi_state_new(uint64_t rsi_period, uint64_t stoch, uint64_t smooth_k, uint64_t smooth_d) {
  uint64_t p = at_least(rsi_period, 1);
  return StochRsiState{{std::nullopt, WilderAverage(p), WilderAverage(p)},
                       RollingWindow(at_least(stoch, 1)),
                       RollingWindow(at_least(smooth_k, 1)),
                       RollingWindow(at_least(smooth_d, 1))};
}

void StochRsiState::step(const BarIn& in, double* v) {
  double r = rsi.step(in.close);
  if (std::isnan(r)) return;
  rsis.push(r);
  double raw = kNaN;
  if (rsis.full()) {
    double lo = rsis.min(), hi = rsis.max();
    // r is itself in the window, so the result stays within 0 to 100; equal RSIs would divide by 0
    // and read 0.
    raw = hi == lo ? 0.0 : (r - lo) * 100 / (hi - lo);
  }
  double pk = window_mean(k, raw);
  v[0] = pk;
  v[1] = window_mean(d, pk);
}

UltimateState ultimate_state_new() {
  return UltimateState{std::nullopt,
                       {RollingWindow(7), RollingWindow(14), RollingWindow(28)},
                       {RollingWindow(7), RollingWindow(14), RollingWindow(28)}};
}

void UltimateState::step(const BarIn& in, double* v) {
  if (!prev_close) {
    prev_close = in.close;
    return;
  }
  double pc = *prev_close;
  // Stretching the range to the previous close counts gaps: after a close of 90, a bar from 95 to
  // 100 closing at 98 has pressure 8 in a range of 10.
  double low = pc < in.low ? pc : in.low;
  double high = pc > in.high ? pc : in.high;
  double bp = in.close - low, tr = high - low;
  prev_close = in.close;
  for (int i = 0; i < 3; ++i) {
    pressure[i].push(bp);
    range[i].push(tr);
  }
  if (!pressure[2].full()) return;
  double b7 = pressure[0].sum(), b14 = pressure[1].sum(), b28 = pressure[2].sum();
  double t7 = range[0].sum(), t14 = range[1].sum(), t28 = range[2].sum();
  // The weights 4, 2 and 1 add up to 7, hence the divisor.
  v[0] = (b7 / t7 * 4 + b14 / t14 * 2 + b28 / t28) * 100 / 7;
}

void ElderState::step(const BarIn& in, double* v) {
  double e = ema.step(in.close);
  if (std::isnan(e)) return;
  v[0] = in.high - e;
  v[1] = in.low - e;
}

}  // namespace qx::sdk::ind
