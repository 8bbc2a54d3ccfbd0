/*
 * Approximates the standard normal quantile with two ratios of polynomials. norm_inv_cdf uses one
 * ratio for the middle of the range and lower_tail for both ends, the upper end by symmetry.
 */
#include "macro/core/quantile.hpp"

#include <cmath>
#include <limits>

namespace qx::macro {

namespace {

// Coefficients run from the highest power down, as the nested evaluation reads them. kA over kB
// serves the middle, kC over kD the tails; both denominators end in a constant 1.
constexpr double kA[6] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                          1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
constexpr double kB[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02, 6.680131188771972e+01,
                          -1.328068155288572e+01};
constexpr double kC[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                          -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
constexpr double kD[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00, 3.754408661907416e+00};
constexpr double kLow = 0.02425;
constexpr double kHigh = 0.97575;

double lower_tail(double p) {
  const double q = std::sqrt(-2 * std::log(p));
  return (((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5]) /
         ((((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1);
}

}  // namespace

double norm_inv_cdf(double p) {
  // Written as a negation so that NaN enters this branch too.
  if (!(p > 0 && p < 1))
    return p <= 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (p < kLow) return lower_tail(p);
  // The upper tail mirrors the lower one: 0.99 gives minus the value for 0.01.
  if (p > kHigh) return -lower_tail(1 - p);
  const double q = p - 0.5, r = q * q;
  return (((((kA[0] * r + kA[1]) * r + kA[2]) * r + kA[3]) * r + kA[4]) * r + kA[5]) * q /
         (((((kB[0] * r + kB[1]) * r + kB[2]) * r + kB[3]) * r + kB[4]) * r + 1);
}

}  // namespace qx::macro
