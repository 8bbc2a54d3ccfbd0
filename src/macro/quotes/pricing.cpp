/*
 * Prices European options and their greeks from closed formulas that share one normal tail
 * function. norm_cdf folds its argument onto the positive side, and both public functions build d1
 * and d2 the same way, so price and greeks agree. Expired or zero-volatility input takes a
 * separate branch, because the formulas divide by sigma times the root of t.
 */
#include "macro/quotes/pricing.hpp"

#include <algorithm>
#include <cmath>

namespace qx::macro {

namespace {

// N(-a) for a >= 0.
double normal_tail(double a) {
  if (a > 37.0) return 0.0;
  const double e = std::exp(-a * a / 2.0);
  // A ratio of polynomials serves the smaller arguments and a continued fraction the far tail;
  // both are scaled by the same exponential.
  if (a < 7.07106781186547) {
    const double p =
        ((((((0.0352624965998911 * a + 0.700383064443688) * a + 6.37396220353165) * a + 33.912866078383) * a +
           112.079291497871) *
              a +
          221.213596169931) *
             a +
         220.206867912376);
    const double q =
        (((((((0.0883883476483184 * a + 1.75566716318264) * a + 16.064177579207) * a + 86.7807322029461) * a +
            296.564248779674) *
               a +
           637.333633378831) *
              a +
          793.826512519948) *
             a +
         440.413735824752);
    return e * p / q;
  }
  return e / (a + 1.0 / (a + 2.0 / (a + 3.0 / (a + 4.0 / (a + 0.65))))) / 2.506628274631;
}

}  // namespace

double norm_cdf(double x) {
  const double tail = normal_tail(std::fabs(x));
  // Reading negative x straight from the tail keeps tiny probabilities exact, where subtracting
  // from 1 would lose their digits.
  return x <= 0 ? tail : 1.0 - tail;
}

double bsm_option_price(bool put, double s, double k, double t, double r, double q, double sigma) {
  // What remains is the discounted payoff on the forward; at t = 0 a call with s = 110 and k = 100
  // is worth 10.
  if (t <= 0 || sigma <= 0) {
    const double tp = std::max(t, 0.0);
    const double f = s * std::exp((r - q) * tp);
    const double disc = std::exp(-r * tp);
    return disc * (put ? std::max(k - f, 0.0) : std::max(f - k, 0.0));
  }
  const double sq = sigma * std::sqrt(t);
  const double d1 = (std::log(s / k) + (r - q + sigma * sigma / 2.0) * t) / sq;
  const double d2 = d1 - sq;
  const double dq = std::exp(-q * t), dr = std::exp(-r * t);
  if (put) return k * dr * norm_cdf(-d2) - s * dq * norm_cdf(-d1);
  return s * dq * norm_cdf(d1) - k * dr * norm_cdf(d2);
}

Greeks bsm_option_greeks(bool put, double s, double k, double t, double r, double q, double sigma) {
  Greeks g;
  if (t <= 0 || sigma <= 0) {
    // At s == k neither test holds and delta stays 0, like the other greeks.
    if (!put && s > k) g.delta = 1.0;
    if (put && s < k) g.delta = -1.0;
    return g;
  }
  const double rt = std::sqrt(t);
  const double sq = sigma * rt;
  const double d1 = (std::log(s / k) + (r - q + sigma * sigma / 2.0) * t) / sq;
  const double d2 = d1 - sq;
  const double phi = std::exp(-d1 * d1 / 2.0) * 0.3989422804014327;
  const double dq = std::exp(-q * t), dr = std::exp(-r * t);
  g.gamma = dq * phi / (s * sq);
  g.vega = s * dq * phi * rt;
  // The time decay is common to calls and puts; only the carry terms added below change sign.
  const double decay = -s * dq * phi * sigma / (2.0 * rt);
  if (put) {
    g.delta = -dq * norm_cdf(-d1);
    g.theta = decay + r * k * dr * norm_cdf(-d2) - q * s * dq * norm_cdf(-d1);
    g.rho = -k * t * dr * norm_cdf(-d2);
  } else {
    g.delta = dq * norm_cdf(d1);
    g.theta = decay - r * k * dr * norm_cdf(d2) + q * s * dq * norm_cdf(d1);
    g.rho = k * t * dr * norm_cdf(d2);
  }
  return g;
}

}  // namespace qx::macro
