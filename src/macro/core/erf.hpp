#pragma once
// The error function by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7): the
// macro statistics print p values and scores with this approximation, so every caller
// uses this one copy and their texts agree.
namespace qx::macro {

// erfc(|x|) = t (a1 + t (a2 + t (a3 + t (a4 + t a5)))) exp(-x^2), t = 1 / (1 + p |x|).
double erfc_abs_as7126(double x);
// erf(x) with the sign of x; NaN gives NaN.
double erf_as7126(double x);
// Two-sided normal tail of z, erfc(|z| / sqrt 2), clamped to [0, 1]; NaN stays NaN and
// an infinite z gives 0.
double normal_two_sided_p_as7126(double z);

}  // namespace qx::macro
