#pragma once
// Book statistics on monthly returns (Sharpe without a risk-free deduction, annualised
// by sqrt 12, Lo's interval, a circular block bootstrap) and the drawdown of the daily
// marks; the deflated Sharpe ratio against the best of N trials.
#include <cstdint>

#include "macro/backtest/engine.hpp"

namespace qx::macro {

inline constexpr double kSqrt12 = 3.4641016151377544;
inline constexpr uint64_t kBootstrapSeed = 1592590337;  // 0x5EED0001
inline constexpr size_t kBootstrapResamples = 2000;

struct VariantStats {
  BookRun run;
  double lo_low = 0, lo_high = 0;
  double boot_low = 0, boot_high = 0;
  uint64_t months = 0;
  double cagr = 0, vol = 0, sharpe = 0, t_mean = 0, hit = 0, skew = 0, kurtosis = 3;
  double max_drawdown = 0;
  uint64_t max_drawdown_days = 0;
  double turnover_per_year = 0, cost_bp_per_year = 0, borrow_bp_per_year = 0;
  double dsr = 0;
};

// `bootstrap` false leaves the bootstrap interval NaN (its 2,000 resamples are most of
// the work), for a caller that reads the other figures only.
VariantStats book_stats(BookRun run, bool bootstrap = true);

// The probability that a monthly Sharpe `sr` over T months beats the expected best of N
// trials whose monthly Sharpes spread by `sr_sd`; NaN below 3 months.
double deflated_sharpe(double sr, double sr_sd, uint64_t trials, uint64_t months, double skew, double kurtosis);

// The annualised Sharpe of monthly returns: 0 with one value or no spread.
double annual_sharpe(const double* r, size_t n);

}  // namespace qx::macro
