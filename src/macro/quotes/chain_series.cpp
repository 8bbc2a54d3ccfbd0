/*
 * Reads constant-maturity figures off the expiries of an analysed chain: points are collected per
 * expiry, checked to bracket the target, then interpolated. The bracket check keeps a clamped end
 * value from standing in for a maturity outside the listed expiries.
 */
#include "macro/quotes/chain_series.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx::macro {

namespace {

bool brackets(const std::vector<std::pair<double, double>>& pts, double x) {
  // One point is not enough, even when it lies exactly on x.
  if (pts.size() < 2) return false;
  double lo = pts[0].first, hi = pts[0].first;
  for (const auto& p : pts) lo = std::min(lo, p.first), hi = std::max(hi, p.first);
  return lo <= x && x <= hi;
}

}  // namespace

std::optional<double> atm_iv_at_days(const std::vector<ExpiryStats>& expiries, double days) {
  std::vector<std::pair<double, double>> w;
  for (const ExpiryStats& e : expiries) {
    const double d = e.years_to_expiry * 365.25;
    // Total variance is volatility squared times days: 20 % at 20 days gives 8,000 and 30 % at 40
    // days 36,000, so 30 days gets 22,000, which is about 27.1 %.
    if (e.atm_iv && d > 0) w.emplace_back(d, *e.atm_iv * *e.atm_iv * d);
  }
  if (!brackets(w, days)) return std::nullopt;
  const auto v = interp_linear_clamped(w, days);
  return std::sqrt(*v / std::max(days, 0.000000001));
}

std::optional<double> skew25_at_days30(const std::vector<ExpiryStats>& expiries) {
  std::vector<std::pair<double, double>> pts;
  for (const ExpiryStats& e : expiries)
    if (e.skew_25d) pts.emplace_back(e.years_to_expiry * 365.25, *e.skew_25d);
  if (!brackets(pts, 30)) return std::nullopt;
  return interp_linear_clamped(pts, 30);
}

}  // namespace qx::macro
