#pragma once
// The standard normal quantile by Acklam's rational approximation (relative error
// below 1.15e-9, no refinement step): every macro figure that needs a normal quantile
// (value-at-risk, deflated Sharpe ratios, multiple-testing bounds) uses this copy.
namespace qx::macro {

// z with P(Z <= z) = p; -inf for p <= 0, +inf for p >= 1 or NaN.
double norm_inv_cdf(double p);

}  // namespace qx::macro
