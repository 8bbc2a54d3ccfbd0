// Volume indicators: on-balance volume, accumulation / distribution, Chaikin
// money flow, money flow index and the force index.
#include <cmath>

#include "sdk/indicators/states.hpp"

namespace qx::sdk::ind {

namespace {
// Where the close sits in the bar's range, -1 to 1; 0 for a bar without range.
double money_flow_multiplier(const BarIn& in) {
  if (in.high == in.low) return 0;
  return ((in.close - in.high) + (in.close - in.low)) / (in.high - in.low);
}
}  // namespace

void ObvState::step(const BarIn& in, double* v) {
  if (prev_close) {
    if (in.close > *prev_close) total += in.volume;
    if (in.close < *prev_close) total -= in.volume;
  }
  prev_close = in.close;
  v[0] = total;
}

void AdlState::step(const BarIn& in, double* v) {
  total += money_flow_multiplier(in) * in.volume;
  v[0] = total;
}

void CmfState::step(const BarIn& in, double* v) {
  a.push(money_flow_multiplier(in) * in.volume);
  b.push(in.volume);
  if (!a.full()) return;
  double vol = b.sum();
  v[0] = vol == 0 ? 0.0 : a.sum() / vol;
}

MfiState mfi_state_new(uint64_t period) {
  uint64_t n = at_least(period, 1);
  return MfiState{std::nullopt, RollingWindow(n), RollingWindow(n), n};
}

void MfiState::step(const BarIn& in, double* v) {
  double typical = (in.close + (in.low + in.high)) / 3;
  if (prev_typical) {
    double flow = typical * in.volume;
    pos.push(typical > *prev_typical ? flow : 0.0);
    neg.push(typical < *prev_typical ? flow : 0.0);
  }
  prev_typical = typical;
  if (!pos.full()) return;
  double sp = pos.sum(), sn = neg.sum();
  v[0] = sn == 0 ? 100.0 : 100 - 100 / (1 + sp / sn);
}

void ForceState::step(const BarIn& in, double* v) {
  if (prev_close) v[0] = ema.step((in.close - *prev_close) * in.volume);
  prev_close = in.close;
}

}  // namespace qx::sdk::ind
