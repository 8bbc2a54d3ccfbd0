/*
 * Approximates erfc(|x|) by a polynomial in t = 1 / (1 + 0.3275911|x|) times exp(-x^2); erf
 * restores the sign, and the two-sided normal p-value is erfc(|z| / sqrt(2)) held within 0 to 1,
 * with NaN passed through.
 */
#include "macro/core/erf.hpp"

#include <cmath>

namespace qx::macro {

double erfc_abs_as7126(double x) {
  const double a = std::fabs(x);
  const double t = 1.0 / (1.0 + 0.3275911 * a);
  return t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) *
         std::exp(-a * a);
}

double erf_as7126(double x) {
  if (std::isnan(x)) return x;
  const double e = 1.0 - erfc_abs_as7126(x);
  return x < 0 ? -e : e;
}

double normal_two_sided_p_as7126(double z) {
  if (std::isnan(z)) return z;
  if (std::isinf(z)) return 0.0;
  const double p = erfc_abs_as7126(std::fabs(z) / 1.4142135623730951);
  return p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
}

}  // namespace qx::macro
