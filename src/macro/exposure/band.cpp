/*
 * Measures how large a factor's changes were over a window, and models residual variance as a base
 * plus a slope times the size of a shock. band_model_fit sets the scales that band_move_size and
 * band_variance later divide by, so a shock must list its factors in the order of the fitted
 * columns.
 */
#include "macro/exposure/band.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::macro {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

FitRange fit_range(FactorId factor, uint64_t horizon_days, std::span<const double> changes) {
  FitRange r;
  r.factor = factor;
  r.horizon_days = horizon_days;
  for (double x : changes)
    if (std::isfinite(x)) r.abs_sorted.push_back(std::fabs(x));
  r.n = r.abs_sorted.size();
  if (r.n == 0) {
    r.rms = r.max_abs = r.p99_abs = kNaN;
    return r;
  }
  std::sort(r.abs_sorted.begin(), r.abs_sorted.end());
  double ss = 0;
  for (double a : r.abs_sorted) ss += a * a;
  r.rms = std::sqrt(ss / static_cast<double>(r.n));
  r.max_abs = r.abs_sorted.back();
  // The rank is rounded up, so short samples give their maximum: with n = 50, ceil(48.51) = 49 is
  // the last index.
  const size_t idx = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(r.n - 1)));
  r.p99_abs = r.abs_sorted[std::min(idx, r.abs_sorted.size() - 1)];
  return r;
}

BandModel band_model_fit(std::span<const double> residuals, std::span<const std::vector<double>> columns) {
  BandModel m;
  const size_t n = residuals.size();
  const size_t k = columns.size();
  const double nd = static_cast<double>(n);
  m.scales.resize(k);
  for (size_t j = 0; j < k; ++j) {
    double ss = 0;
    for (size_t t = 0; t < n && t < columns[j].size(); ++t) ss += columns[j][t] * columns[j][t];
    m.scales[j] = std::sqrt(ss / nd);
  }
  // Scales squared residuals up for the k slopes and an intercept: n = 100 and k = 3 give 100/96.
  // The test also keeps the unsigned subtraction from wrapping or giving zero.
  const double g = n > k + 1 ? nd / static_cast<double>(n - k - 1) : nd;
  std::vector<double> u(n), d(n, 0.0);
  double ubar = 0, dbar = 0;
  for (size_t t = 0; t < n; ++t) {
    u[t] = residuals[t] * residuals[t] * g;
    for (size_t j = 0; j < k; ++j)
      if (m.scales[j] > 0 && t < columns[j].size()) {
        const double z = columns[j][t] / m.scales[j];
        d[t] += z * z;
      }
    ubar += u[t];
    dbar += d[t];
  }
  ubar /= nd;
  dbar /= nd;
  double var = 0, cov = 0;
  for (size_t t = 0; t < n; ++t) {
    var += (d[t] - dbar) * (d[t] - dbar);
    cov += (u[t] - ubar) * (d[t] - dbar);
  }
  // A negative or undefined slope stays 0, so a larger shock never narrows the band.
  m.slope = 0;
  if (var > 0) {
    const double q = cov / var;
    if (q > 0) m.slope = q;
  }
  const double c = ubar - m.slope * dbar;
  // The base is held at a tenth of the mean squared residual or more, since a steep slope can push
  // the intercept below zero.
  const double floor = 0.1 * ubar;
  if (std::isnan(c))
    m.base = floor;
  else if (std::isnan(floor))
    m.base = c;
  else
    m.base = std::max(c, floor);
  return m;
}

double band_move_size(const BandModel& m, std::span<const double> shock) {
  double d = 0;
  for (size_t j = 0; j < m.scales.size() && j < shock.size(); ++j)
    if (m.scales[j] > 0) {
      const double z = shock[j] / m.scales[j];
      d += z * z;
    }
  return d;
}

double band_variance(const BandModel& m, std::span<const double> shock) {
  return m.base + m.slope * band_move_size(m, shock);
}

}  // namespace qx::macro
