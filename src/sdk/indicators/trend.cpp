// Trend oscillators: MACD, TRIX, Wilder's directional movement (ADX) and Aroon.
#include <cmath>

#include "sdk/indicators/states.hpp"

namespace qx::sdk::ind {

// Turns a bar series into trend values one bar at a time, folding each bar into running state and
// writing results to the slots of v. Bars must arrive once and in time order, because averages,
// windows and previous values carry over. MACD writes its three slots on every bar, NaN during
// warm-up; the other steps leave v untouched until they have something to report.
MacdState macd_state_new(uint64_t fast, uint64_t slow, uint64_t signal) {
  return MacdState{SeededEma(fast), SeededEma(slow), SeededEma(signal)};
}

void MacdState::step(const BarIn& in, double* v) {
  double f = fast.step(in.close), s = slow.step(in.close);
  double m = f - s;
  // Skipping the step while m is NaN keeps the warm-up bars out of the signal average.
  double sig = std::isnan(m) ? kNaN : signal.step(m);
  v[0] = m;
  v[1] = sig;
  v[2] = m - sig;
}

void TrixState::step(const BarIn& in, double* v) {
  double a = e1.step(in.close);
  double b = std::isnan(a) ? kNaN : e2.step(a);
  double c = std::isnan(b) ? kNaN : e3.step(b);
  if (std::isnan(c)) {
    prev = kNaN;
    return;
  }
  double old = prev;
  prev = c;
  if (!std::isnan(old) && old != 0) v[0] = (c - old) * 100 / old;
}

void AdxState::step(const BarIn& in, double* v) {
  if (!prev) {
    prev = std::array<double, 3>{in.high, in.low, in.close};
    return;
  }
  auto [ph, pl, pc] = *prev;
  ++count;
  double up = in.high - ph, down = pl - in.low;
  // Only the larger move counts: up 3 and down 1 give pdm 3 and mdm 0, and equal moves give 0 for
  // both.
  double pdm = up > down && up > 0 ? up : 0.0;
  double mdm = down > up && down > 0 ? down : 0.0;
  double tr = true_range(in.high, in.low, pc);
  prev = std::array<double, 3>{in.high, in.low, in.close};
  if (count < n) {
    sum_tr += tr;
    sum_pdm += pdm;
    sum_mdm += mdm;
    return;
  }
  double dn = double(n);
  if (count == n) {
    s_tr = sum_tr + tr;
    s_pdm = sum_pdm + pdm;
    s_mdm = sum_mdm + mdm;
  } else {
    // Wilder smoothing: with n = 14, a sum of 140 and a new range of 12 become 140 - 10 + 12 =
    // 142.
    s_tr = s_tr - s_tr / dn + tr;
    s_pdm = s_pdm - s_pdm / dn + pdm;
    s_mdm = s_mdm - s_mdm / dn + mdm;
  }
  double pdi = s_tr == 0 ? 0.0 : 100 * s_pdm / s_tr;
  double mdi = s_tr == 0 ? 0.0 : 100 * s_mdm / s_tr;
  double dx = pdi + mdi == 0 ? 0.0 : 100 * std::fabs(pdi - mdi) / (pdi + mdi);
  // DX starts at change n, so the first ADX, a plain mean, falls on change 2n - 1: the 27th for n
  // = 14.
  ++dx_count;
  if (dx_count < n)
    dx_sum += dx;
  else if (dx_count == n)
    adx = (dx_sum + dx) / dn;
  else
    adx = (adx * double(n - 1) + dx) / dn;
  v[0] = pdi;
  v[1] = mdi;
  v[2] = adx;
}

AroonState aroon_state_new(uint64_t period) {
  return AroonState{RollingWindow(plus_one(period)), RollingWindow(plus_one(period)), at_least(period, 1)};
}

void AroonState::step(const BarIn& in, double* v) {
  highs.push(in.high);
  lows.push(in.low);
  if (!highs.full()) return;
  // Ties go to the latest bar, hence >= and <=.
  size_t ihi = 0, ilo = 0, i = 0;
  double hi = highs.oldest(), lo = lows.oldest();
  highs.each([&](double h) {
    if (h >= hi) hi = h, ihi = i;
    ++i;
  });
  i = 0;
  lows.each([&](double l) {
    if (l <= lo) lo = l, ilo = i;
    ++i;
  });
  // The window spans one bar more than the period, so with n = 14 the newest bar has index 14 and
  // scores 100, the oldest 0.
  double up = 100 * double(ihi) / double(n), down = 100 * double(ilo) / double(n);
  v[0] = up;
  v[1] = down;
  v[2] = up - down;
}

}  // namespace qx::sdk::ind
