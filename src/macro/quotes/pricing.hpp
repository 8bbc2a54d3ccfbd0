#pragma once
// European option prices and greeks under Black-Scholes-Merton with a continuous
// dividend yield. Rates and volatility are fractions per year, times in years.
namespace qx::macro {

// The five greeks: vega per 1.00 of volatility, theta per year, rho per 1.00 of rate.
struct Greeks {
  double delta = 0;
  double gamma = 0;
  double vega = 0;
  double theta = 0;
  double rho = 0;
};

// Standard normal distribution function (Hart's double-precision algorithm).
double norm_cdf(double x);

double bsm_option_price(bool put, double s, double k, double t, double r, double q, double sigma);
Greeks bsm_option_greeks(bool put, double s, double k, double t, double r, double q, double sigma);

}  // namespace qx::macro
