// Bands and channels: Bollinger bands and the two numbers derived from them,
// envelopes, the standard deviation of the closes, the average true range,
// the Keltner channel and the Donchian channel.
#include <cmath>

#include "sdk/indicators/states.hpp"

namespace qx::sdk::ind {

namespace {
// Middle, upper and lower Bollinger band after pushing x; NaN until n closes are held.
void bollinger_bands_step(RollingWindow& w, double k, double x, double* mid, double* up, double* lo) {
  w.push(x);
  if (!w.full()) {
    *mid = *up = *lo = kNaN;
    return;
  }
  double mean = w.sum() / double(w.period());
  double sd = window_stddev(w);
  *mid = mean;
  *up = mean + k * sd;
  *lo = mean - k * sd;
}
}  // namespace

BandState band_state_new(uint64_t period, double width) {
  return BandState{RollingWindow(at_least(period, 1)), width};
}

void BollingerState::step(const BarIn& in, double* v) {
  bollinger_bands_step(w, width, in.close, &v[0], &v[1], &v[2]);
}

void EnvelopesState::step(const BarIn& in, double* v) {
  double mid = window_mean(w, in.close);
  if (std::isnan(mid)) return;
  double g = width / 100;
  v[0] = mid;
  v[1] = (1 + g) * mid;
  v[2] = (1 - g) * mid;
}

BollingerRatioState bollinger_ratio_state_new(uint64_t period, double deviations, uint8_t width_flag) {
  return BollingerRatioState{RollingWindow(at_least(period, 1)), deviations, width_flag};
}

void BollingerRatioState::step(const BarIn& in, double* v) {
  double mid, up, lo;
  bollinger_bands_step(w, deviations, in.close, &mid, &up, &lo);
  if (std::isnan(mid)) return;
  if (width_flag == 0) {
    if (up != lo) v[0] = (in.close - lo) / (up - lo);
  } else if (mid != 0) {
    v[0] = (up - lo) / mid * 100;
  }
}

void StddevState::step(const BarIn& in, double* v) {
  w.push(in.close);
  if (w.full()) v[0] = window_stddev(w);
}

void AtrState::step(const BarIn& in, double* v) {
  double tr = true_range(in.high, in.low, prev_close);
  prev_close = in.close;
  v[0] = atr.step(tr);
}

void KeltnerState::step(const BarIn& in, double* v) {
  double m = mid.step(in.close);
  double tr = true_range(in.high, in.low, prev_close);
  prev_close = in.close;
  double r = atr.step(tr);
  if (std::isnan(m) || std::isnan(r)) return;
  v[0] = m;
  v[1] = m + multiplier * r;
  v[2] = m - multiplier * r;
}

void DonchianState::step(const BarIn& in, double* v) {
  a.push(in.high);
  b.push(in.low);
  if (!a.full()) return;
  double hi = a.max(), lo = b.min();
  v[0] = hi;
  v[1] = lo;
  v[2] = (hi + lo) * 0.5;
}

}  // namespace qx::sdk::ind
