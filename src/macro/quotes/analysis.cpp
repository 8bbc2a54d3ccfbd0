/*
 * Summarises an option chain per expiry and measures how far the broker's figures lie from the
 * model's. Contracts are first grouped by expiry to build the smile, at-the-money volatility,
 * straddle, skew and expected move; a second pass over all contracts reprices the usable ones and
 * collects six sets of errors. Volatilities, rates and yields are percentages in the chain and the
 * results, but fractions inside the pricing functions, so each crossing scales by 100. A result
 * whose inputs are too thin stays unset.
 */
#include "macro/quotes/analysis.hpp"
#include "macro/core/ranks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

#include "macro/core/dates.hpp"
#include "macro/quotes/pricing.hpp"

namespace qx::macro {

namespace {

// Needs both sides, a positive bid and no crossed market; a bid equal to the ask passes. mid_of
// dereferences both sides, so call it only after this check.
bool valid_quote(const OptionContract& c) {
  return c.bid && c.ask && *c.bid > 0 && *c.bid <= *c.ask;
}
double mid_of(const OptionContract& c) {
  return (*c.bid + *c.ask) / 2.0;
}
bool has_vol(const OptionContract& c) {
  return c.volatility && *c.volatility > 0;
}

// Collects absolute and percentage errors. A broker value near zero adds no percentage, so rel can
// be shorter than abs. Broker 0.50 against model 0.48 adds 0.02 and 4 percent.
struct Errors {
  std::vector<double> abs, rel;
  void add(double broker, double model) {
    const double a = std::fabs(broker - model);
    abs.push_back(a);
    if (std::fabs(broker) > 0.000001) rel.push_back(a / std::fabs(broker) * 100.0);
  }
};

}  // namespace

// Sorts a copy, so callers may pass points in any order. Between (90, 20) and (100, 24), x = 95
// gives 22.
std::optional<double> interp_linear_clamped(std::span<const std::pair<double, double>> points, double x) {
  if (points.empty()) return std::nullopt;
  std::vector<std::pair<double, double>> p(points.begin(), points.end());
  std::stable_sort(p.begin(), p.end(),
                   [](const auto& a, const auto& b) { return total_order_key(a.first) < total_order_key(b.first); });
  if (p.size() == 1 || x <= p.front().first) return p.front().second;
  for (size_t i = 1; i < p.size(); ++i) {
    // The previous point lies below x and this one at or above it, so x1 - x0 is never zero here,
    // even when several points share an x.
    if (!(p[i].first < x)) {
      const auto& [x0, y0] = p[i - 1];
      const auto& [x1, y1] = p[i];
      return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
  }
  return p.back().second;
}

// Both lists are sorted separately and may differ in length; an empty list leaves its figures at
// zero. The median is the upper middle value for an even count.
CheckStat error_stats(std::vector<double> abs_errors, std::vector<double> rel_errors) {
  CheckStat st;
  std::sort(abs_errors.begin(), abs_errors.end());
  std::sort(rel_errors.begin(), rel_errors.end());
  st.count = abs_errors.size();
  if (!abs_errors.empty()) {
    st.median_abs = abs_errors[abs_errors.size() / 2];
    // Picks the nearest rank without interpolating: ten errors give round(9 * 0.9) = 8, the ninth
    // smallest.
    st.p90_abs = abs_errors[static_cast<size_t>(std::round(static_cast<double>(abs_errors.size() - 1) * 0.9))];
  }
  if (!rel_errors.empty()) st.median_rel_pct = rel_errors[rel_errors.size() / 2];
  return st;
}

double years_to_expiry(std::string_view expiry, int64_t retrieved_at_ms) {
  const auto period = macro_parse_date_text(expiry);
  // An expiry that cannot be parsed gets the same floor as one already past, so callers always
  // receive a positive time.
  if (!period) return 0.0001;
  const int64_t day = floor_div(period->start, kNsPerDay);
  int64_t y;
  unsigned m, d;
  civil_from_day_number(day, y, m, d);
  const int64_t offset = us_eastern_utc_offset(y, m, d);
  // 57'600 seconds is 16:00 local time. Subtracting the offset, which is negative for US Eastern,
  // moves it to UTC: -18'000 in winter gives 75'600, or 21:00.
  const int64_t close_ms = day * 86'400'000 + (57'600 - offset) * 1000;
  const double years = static_cast<double>(close_ms - retrieved_at_ms) / 31'557'600'000.0;
  return years < 0.0001 ? 0.0001 : years;
}

namespace {

// Price and vega of one contract at any volatility, with the parts that do not depend on
// it taken once: the same operations in the same order as the pricing functions, so the
// values are theirs bit for bit.
struct Pricer {
  bool put;
  double s, k, t, r, q;
  double ln_sk, rt, dq, dr;
  Pricer(bool put_, double s_, double k_, double t_, double r_, double q_)
      : put(put_),
        s(s_),
        k(k_),
        t(t_),
        r(r_),
        q(q_),
        ln_sk(std::log(s_ / k_)),
        rt(std::sqrt(t_)),
        dq(std::exp(-q_ * t_)),
        dr(std::exp(-r_ * t_)) {}
  // Kept apart from price and vega so that the solver computes it once per step and hands it to
  // both.
  double d1(double sigma) const { return (ln_sk + (r - q + sigma * sigma / 2.0) * t) / (sigma * rt); }
  // d must be d1 of the same sigma. Zero or negative time or volatility goes to the general
  // pricing function, because d1 divides by sigma times the root of t.
  double price(double sigma, double d) const {
    if (t <= 0 || sigma <= 0) return bsm_option_price(put, s, k, t, r, q, sigma);
    const double d2 = d - sigma * rt;
    if (put) return k * dr * norm_cdf(-d2) - s * dq * norm_cdf(-d);
    return s * dq * norm_cdf(d) - k * dr * norm_cdf(d2);
  }
  // Change in price per 1.00 of volatility, the same for calls and puts.
  double vega(double d) const { return s * dq * std::exp(-d * d / 2.0) * 0.3989422804014327 * rt; }
};

}  // namespace

std::optional<double> implied_volatility_solve(bool put, double s, double k, double t, double r, double q, double mid) {
  if (!std::isfinite(s) || !std::isfinite(k) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(q) ||
      !std::isfinite(mid) || !(mid > 0) || !(k > 0))
    return std::nullopt;
  const Pricer pr(put, s, k, t, r, q);
  // The tolerance grows with the price: a mid of 99 must be matched to within 1e-11.
  const double tol = (mid + 1.0) * 1e-13;
  const double low = pr.price(0.000001, pr.d1(0.000001));
  const double high = pr.price(10.0, pr.d1(10.0));
  // A mid within the tolerance of the zero-volatility price would meet the stop at once
  // and report the starting guess as solved.
  if (!(low + tol < mid && mid < high)) return std::nullopt;
  double lo = 0.000001, hi = 10.0, sigma = 0.2;
  for (int evals = 0; evals < 200; ++evals) {
    const double d = pr.d1(sigma);
    const double f = pr.price(sigma, d) - mid;
    if (std::fabs(f) < tol) return sigma;
    // The option price rises with volatility, so a model price above the mid makes sigma the new
    // upper bound, and otherwise the lower one.
    if (f > 0)
      hi = sigma;
    else
      lo = sigma;
    const double vega = pr.vega(d);
    const double next = sigma - f / vega;
    // A Newton step is taken only if vega is not negligible and the step lands strictly inside the
    // bracket; otherwise the bracket is halved. If 0.2 proves too high and the step is rejected,
    // the next guess is about 0.1.
    sigma = (vega > 1e-12 && next > lo && next < hi) ? next : (lo + hi) / 2.0;
    if (hi - lo < 1e-15) return sigma;
  }
  return std::nullopt;
}

std::optional<ChainAnalysis> option_chain_analyse(const OptionChain& chain) {
  if (!chain.underlying_price || !(*chain.underlying_price > 0)) return std::nullopt;
  const double S = *chain.underlying_price;
  ChainAnalysis a;
  a.symbol = chain.symbol;
  a.spot = S;
  a.retrieved_at_ms = chain.retrieved_at_ms;
  a.rate_source = chain.interest_rate ? "venue" : "assumed";
  a.rate_used = chain.interest_rate.value_or(kAssumedRatePercent);
  a.dividend_yield_used = chain.dividend_yield.value_or(0.0);
  const double r = a.rate_used / 100.0, q = a.dividend_yield_used / 100.0;

  // The map orders expiries by their text, which sets the order of the result. Every group has at
  // least one index, so idx.front() below is valid.
  std::map<std::string, std::vector<size_t>> by_expiry;
  for (size_t i = 0; i < chain.contracts.size(); ++i) by_expiry[chain.contracts[i].expiry].push_back(i);

  double call_vol = 0, put_vol = 0, call_oi = 0, put_oi = 0;
  for (const auto& [expiry, idx] : by_expiry) {
    ExpiryStats e;
    e.expiry = expiry;
    e.years_to_expiry = years_to_expiry(expiry, chain.retrieved_at_ms);
    e.days_to_expiration = chain.contracts[idx.front()].days_to_expiration;
    std::vector<std::pair<double, double>> near;
    for (size_t i : idx) {
      const OptionContract& c = chain.contracts[i];
      // Volume and open interest are added before the quote filter, so contracts without a usable
      // quote still count in the put/call ratios.
      if (c.call) {
        e.call_volume += c.total_volume;
        e.call_open_interest += c.open_interest;
      } else {
        e.put_volume += c.total_volume;
        e.put_open_interest += c.open_interest;
      }
      if (!valid_quote(c) || !has_vol(c)) continue;
      // The smile uses the out-of-the-money side: puts below the spot, calls from the spot upward.
      // A strike equal to the spot is taken from the call.
      if ((c.call && c.strike >= S) || (!c.call && c.strike < S))
        e.smile.push_back({c.delta, c.strike, *c.volatility, c.call});
      if (std::fabs(c.strike / S - 1.0) < 0.08) near.emplace_back(c.strike, *c.volatility);
    }
    std::stable_sort(e.smile.begin(), e.smile.end(),
                     [](const SmilePoint& x, const SmilePoint& y) { return x.strike < y.strike; });
    std::stable_sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    // Equal strikes are adjacent after the sort and merge into one point: a call at 20 and a put
    // at 22 become 21.
    std::vector<std::pair<double, double>> folded;
    for (const auto& p : near) {
      if (!folded.empty() && folded.back().first == p.first)
        folded.back().second = (folded.back().second + p.second) / 2.0;
      else
        folded.push_back(p);
    }
    // The strikes must enclose the spot; otherwise the interpolation would return the flat end
    // value as if it were at the money.
    if (folded.size() >= 2 && folded.front().first <= S && S <= folded.back().first)
      e.atm_iv = interp_linear_clamped(folded, S);
    // Straddle: the quoted call/put pair of one strike nearest the spot.
    std::optional<size_t> best_call, best_put;
    for (size_t i : idx) {
      const OptionContract& c = chain.contracts[i];
      if (!c.call || !valid_quote(c)) continue;
      for (size_t j : idx) {
        const OptionContract& p = chain.contracts[j];
        if (p.call || p.strike != c.strike || !valid_quote(p)) continue;
        // The strict comparison keeps the earlier call in chain order on a tie, such as strikes 95
        // and 105 with the spot at 100. Both indexes are set together, so one check covers both
        // below.
        if (!best_call || std::fabs(c.strike - S) < std::fabs(chain.contracts[*best_call].strike - S))
          best_call = i, best_put = j;
        break;
      }
    }
    if (best_call) e.straddle = mid_of(chain.contracts[*best_call]) + mid_of(chain.contracts[*best_put]);
    std::vector<std::pair<double, double>> puts, calls;
    for (const SmilePoint& p : e.smile) {
      if (!p.delta) continue;
      if (p.call)
        calls.emplace_back(*p.delta, p.implied_volatility);
      else
        puts.emplace_back(std::fabs(*p.delta), p.implied_volatility);
    }
    // Requires 0.25 to lie within the quoted deltas, so the skew is never read from a clamped end.
    // Put deltas are stored as absolute values to share that target.
    const auto spans = [](const std::vector<std::pair<double, double>>& v) {
      if (v.size() < 2) return false;
      double mn = v[0].first, mx = v[0].first;
      for (const auto& p : v) mn = std::min(mn, p.first), mx = std::max(mx, p.first);
      return mn <= 0.25 && 0.25 <= mx;
    };
    if (spans(puts) && spans(calls))
      e.skew_25d = *interp_linear_clamped(puts, 0.25) - *interp_linear_clamped(calls, 0.25);
    // Spot 100, volatility 20 percent and a quarter of a year give 100 * 0.2 * 0.5 = 10.
    if (e.atm_iv) e.one_sigma_move = S * (*e.atm_iv / 100.0) * std::sqrt(e.years_to_expiry);
    call_vol += e.call_volume, put_vol += e.put_volume, call_oi += e.call_open_interest, put_oi += e.put_open_interest;
    a.expiries.push_back(std::move(e));
  }
  if (call_vol > 0) a.put_call_volume_ratio = put_vol / call_vol;
  if (call_oi > 0) a.put_call_oi_ratio = put_oi / call_oi;

  // The slots follow CheckKind: delta, gamma, vega, theta, price, implied volatility.
  Errors err[6];
  for (const OptionContract& c : chain.contracts) {
    if (!valid_quote(c) || !has_vol(c)) continue;
    const double T = years_to_expiry(c.expiry, chain.retrieved_at_ms);
    // Leaves out contracts with less than one day to run or a strike more than 35 percent from the
    // spot. The negated form also rejects NaN.
    if (!(T >= 1.0 / 365.25) || !(std::fabs(c.strike / S - 1.0) <= 0.35)) continue;
    const bool put = !c.call;
    const double K = c.strike, sigma = *c.volatility / 100.0;
    const Greeks g = bsm_option_greeks(put, S, K, T, r, q, sigma);
    if (c.delta) err[0].add(*c.delta, g.delta);
    if (c.gamma) err[1].add(*c.gamma, g.gamma);
    // The model's vega is per 1.00 of volatility and its theta per year; they are scaled to one
    // volatility point and one day before the comparison.
    if (c.vega) err[2].add(*c.vega, g.vega / 100.0);
    if (c.theta) err[3].add(*c.theta, g.theta / 365.0);
    const double mid = mid_of(c);
    err[4].add(mid, bsm_option_price(put, S, K, T, r, q, sigma));
    // A mid the solver cannot invert adds no error, so this count can be lower than the price
    // count.
    if (auto iv = implied_volatility_solve(put, S, K, T, r, q, mid)) err[5].add(*c.volatility, 100.0 * *iv);
  }
  for (int i = 0; i < 6; ++i) a.checks[i] = error_stats(std::move(err[i].abs), std::move(err[i].rel));
  return a;
}

}  // namespace qx::macro
