/*
 * Builds a strategy's legs from its kind, then values the whole position over a range of spots to
 * get its curve, break-evens and extremes. Each option leg takes its volatility from the chain's
 * smile once and keeps it, so the curve shows a spot move with time and volatility held still.
 * Profit is measured against the value at the current spot, which must therefore be known before
 * the curve is filled.
 */
#include "macro/quotes/strategy.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "macro/core/numbers.hpp"
#include "macro/quotes/pricing.hpp"

namespace qx::macro {

std::string shortest_number_text(double v) {
  return format_shortest(v);
}

std::pair<std::string, std::vector<OptionLeg>> option_leg_label(bool put, double strike1, double strike2,
                                                                double years) {
  std::string label = std::string(put ? "put vertical " : "call vertical ") + shortest_number_text(strike1) + "/" +
                      shortest_number_text(strike2);
  std::vector<OptionLeg> legs = {{false, put, strike1, years, 1.0}, {false, put, strike2, years, -1.0}};
  return {std::move(label), std::move(legs)};
}

double smile_iv_at(const ChainAnalysis& analysis, double years, double strike) {
  const ExpiryStats* best = nullptr;
  for (const ExpiryStats& e : analysis.expiries) {
    if (e.smile.empty()) continue;
    // The strict comparison keeps the earlier expiry when two are equally near.
    if (!best || std::fabs(e.years_to_expiry - years) < std::fabs(best->years_to_expiry - years)) best = &e;
  }
  if (!best) return 0.2;
  std::vector<std::pair<double, double>> pts;
  pts.reserve(best->smile.size());
  for (const SmilePoint& p : best->smile) pts.emplace_back(p.strike, p.implied_volatility);
  // The chosen smile has at least one point, so there is a value to dereference; smile
  // volatilities are in percent, hence the division.
  return *interp_linear_clamped(pts, strike) / 100.0;
}

std::optional<OptionStrategy> option_strategy_build(const ChainAnalysis& analysis, uint8_t kind, double k1, double k2,
                                                    size_t expiry_index, size_t second_expiry_index) {
  // The second index is checked only by the calendar, so other kinds accept any value there.
  if (expiry_index >= analysis.expiries.size()) return std::nullopt;
  const double t1 = analysis.expiries[expiry_index].years_to_expiry;
  OptionStrategy st;
  const std::string a = shortest_number_text(k1), b = shortest_number_text(k2);
  switch (kind) {
    case 1: {
      // The strikes are swapped: k1 = 95 and k2 = 105 give "put vertical 105/95", long the 105 put
      // and short the 95.
      auto [label, legs] = option_leg_label(true, k2, k1, t1);
      st.label = std::move(label), st.legs = std::move(legs);
      break;
    }
    case 2:
      st.label = "risk reversal " + a + "/" + b;
      st.legs = {{false, true, k1, t1, -1.0}, {false, false, k2, t1, 1.0}};
      break;
    case 3:
      st.label = "collar " + a + "/" + b;
      st.legs = {{true, false, 0, 0, 1.0}, {false, true, k1, t1, 1.0}, {false, false, k2, t1, -1.0}};
      break;
    case 4:
      if (second_expiry_index >= analysis.expiries.size()) return std::nullopt;
      st.label = "calendar " + a;
      // The calendar sells the call of the first expiry and buys the same strike in the second.
      st.legs = {{false, false, k1, t1, -1.0},
                 {false, false, k1, analysis.expiries[second_expiry_index].years_to_expiry, 1.0}};
      break;
    default: {
      auto [label, legs] = option_leg_label(false, k1, k2, t1);
      st.label = std::move(label), st.legs = std::move(legs);
      break;
    }
  }
  const double S = analysis.spot, r = analysis.rate_used / 100.0, q = analysis.dividend_yield_used / 100.0;
  // The volatility depends on maturity and strike only, so it is read once per leg.
  std::vector<double> vols;
  for (const OptionLeg& l : st.legs)
    vols.push_back(l.stock ? 0.0 : smile_iv_at(analysis, std::max(l.years, 0.0), l.strike));
  const auto value_at = [&](double x) {
    double v = 0;
    for (size_t i = 0; i < st.legs.size(); ++i) {
      const OptionLeg& l = st.legs[i];
      v += l.stock ? l.quantity * x
                   : l.quantity * bsm_option_price(l.put, x, l.strike, std::max(l.years, 0.0), r, q, vols[i]);
    }
    return v;
  };
  st.value_now = value_at(S);
  // With a spot of 100 the grid runs from 80 to 120 in steps of 0.5, and point 40 falls on the
  // spot.
  const double lo = 0.8 * S, step = (1.2 * S - 0.8 * S) / 80.0;
  for (int i = 0; i <= 80; ++i) {
    const double x = lo + i * step;
    st.curve.emplace_back(x, value_at(x) - st.value_now);
  }
  for (int i = 0; i < 80; ++i) {
    const auto [x0, p0] = st.curve[static_cast<size_t>(i)];
    const auto [x1, p1] = st.curve[static_cast<size_t>(i + 1)];
    // An interval that ends on an exact zero has a product of 0 and adds nothing, so the zero is
    // recorded once, by the interval it starts. Otherwise a sign change is interpolated: -1 at 100
    // and +1 at 100.5 give 100.25.
    if (p0 == 0)
      st.break_evens.push_back(x0);
    else if (p0 * p1 < 0)
      st.break_evens.push_back(x0 - p0 * (x1 - x0) / (p1 - p0));
  }
  // These are extremes of the sampled range, not theoretical limits: a loss that keeps growing is
  // cut off at 1.2 times the spot.
  st.max_pnl = st.min_pnl = st.curve.front().second;
  for (const auto& [x, p] : st.curve) st.max_pnl = std::max(st.max_pnl, p), st.min_pnl = std::min(st.min_pnl, p);
  return st;
}

}  // namespace qx::macro
