#pragma once
// Constant-maturity figures of an analysed chain: at-the-money volatility at a fixed
// number of days (interpolated in total variance) and the 25-delta skew at 30 days.
#include <optional>
#include <vector>

#include "macro/quotes/analysis.hpp"

namespace qx::macro {

// Percent; none unless two expiries with a volatility bracket the days.
std::optional<double> atm_iv_at_days(const std::vector<ExpiryStats>& expiries, double days);
// Volatility points; none unless two expiries with a skew bracket 30 days.
std::optional<double> skew25_at_days30(const std::vector<ExpiryStats>& expiries);

}  // namespace qx::macro
