// Trailing stops and Ichimoku: Wilder's parabolic stop and reverse, the
// supertrend line, the chandelier exits and the Ichimoku lines and cloud.
#include <cmath>

#include "sdk/indicators/states.hpp"

namespace qx::sdk::ind {

// Carries trailing stops and Ichimoku lines from bar to bar, so bars must come in order. The
// parabolic stop and the supertrend line remember which side of the price they are on and switch
// when it crosses them; the chandelier and Ichimoku values are read from windows of highs and
// lows. A true range is taken before the new close is stored, since it needs the previous one.
void PsarState::step(const BarIn& in, double* v) {
  if (!prev) {
    prev = in;
    return;
  }
  const BarIn& p = *prev;
  if (!started) {
    started = 1;
    is_long = in.close > p.close ? 1 : 0;
    if (is_long) {
      sar = std::fmin(p.low, in.low);
      extreme = std::fmax(p.high, in.high);
    } else {
      sar = std::fmax(p.high, in.high);
      extreme = std::fmin(p.low, in.low);
    }
    factor = step_;
  } else {
    double next = sar + factor * (extreme - sar);
    if (is_long) {
      next = std::fmin(next, p.low);
      if (before) next = std::fmin(next, before->low);
      // Only a low below the stop reverses the trend; touching it does not. The new stop starts at
      // the old trend's extreme.
      if (next > in.low) {
        is_long = 0;
        sar = extreme;
        extreme = in.low;
        factor = step_;
      } else {
        sar = next;
        if (in.high > extreme) {
          extreme = in.high;
          factor = std::fmin(factor + step_, maximum);
        }
      }
    } else {
      next = std::fmax(next, p.high);
      if (before) next = std::fmax(next, before->high);
      if (in.high > next) {
        is_long = 1;
        sar = extreme;
        extreme = in.high;
        factor = step_;
      } else {
        sar = next;
        if (in.low < extreme) {
          extreme = in.low;
          factor = std::fmin(factor + step_, maximum);
        }
      }
    }
  }
  v[0] = sar;
  before = prev;
  prev = in;
}

void SupertrendState::step(const BarIn& in, double* v) {
  double tr = true_range(in.high, in.low, prev_close);
  prev_close = in.close;
  double a = atr.step(tr);
  if (std::isnan(a)) {
    before_close = in.close;
    return;
  }
  // prev_close already holds this bar's close, so the previous one is kept separately, during the
  // warm-up too.
  double c0 = before_close;
  before_close = in.close;
  double mid = (in.high + in.low) * 0.5;
  double bu = mid + multiplier * a, bl = mid - multiplier * a;
  if (std::isnan(upper)) {
    upper = bu;
    lower = bl;
    line = bl;
  } else {
    // The upper band can only fall unless the previous close was above it: with the band at 110
    // and that close at 105, a new 112 is ignored.
    double nu = c0 > upper ? bu : std::fmin(bu, upper);
    double nl = c0 < lower || lower < bl ? bl : lower;
    // The line equals one of the old bands, which tells its side, so this must run before upper
    // and lower are replaced.
    if (line != upper)
      line = in.close < nl ? nu : nl;
    else
      line = in.close > nu ? nl : nu;
    upper = nu;
    lower = nl;
  }
  v[0] = line;
}

ChandelierState chandelier_state_new(uint64_t period, double multiplier) {
  uint64_t n = at_least(period, 1);
  return ChandelierState{std::nullopt, WilderAverage(n), RollingWindow(n), RollingWindow(n), multiplier};
}

void ChandelierState::step(const BarIn& in, double* v) {
  highs.push(in.high);
  lows.push(in.low);
  double tr = true_range(in.high, in.low, prev_close);
  prev_close = in.close;
  double a = atr.step(tr);
  if (std::isnan(a) || !highs.full()) return;
  v[0] = highs.max() - multiplier * a;
  v[1] = lows.min() + multiplier * a;
}

IchimokuState ichimoku_state_new(uint32_t cloud) {
  IchimokuState s;
  s.highs = {RollingWindow(9), RollingWindow(26), RollingWindow(52)};
  s.lows = {RollingWindow(9), RollingWindow(26), RollingWindow(52)};
  // The current bar is pushed before the read, so 27 slots make the oldest value 26 bars old.
  s.delay_a = RollingWindow(27);
  s.delay_b = RollingWindow(27);
  s.cloud = cloud;
  return s;
}

void IchimokuState::step(const BarIn& in, double* v) {
  double mid[3];
  for (int i = 0; i < 3; ++i) {
    highs[i].push(in.high);
    lows[i].push(in.low);
    mid[i] = highs[i].full() ? (highs[i].max() + lows[i].min()) * 0.5 : kNaN;
  }
  if (!cloud) {
    v[0] = mid[0];
    v[1] = mid[1];
    return;
  }
  delay_a.push((mid[0] + mid[1]) * 0.5);
  delay_b.push(mid[2]);
  // Warm-up NaNs take up slots too, which keeps the delay exact: the first edge, known on bar 26,
  // appears on bar 52.
  if (!delay_a.full()) return;
  v[0] = delay_a.oldest();
  v[1] = delay_b.oldest();
}

}  // namespace qx::sdk::ind
