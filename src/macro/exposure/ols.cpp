/*
 * Fits ordinary least squares with an intercept and gives the betas standard errors that allow for
 * changing variance and serial correlation. ols_fit centres the data, solves the normal equations
 * through invert_matrix, then reuses that inverse on both sides of the weighted residual sum. It
 * refuses non-finite input outright, so usable_rows comes first: it lists the panel rows where the
 * return and the requested factor changes are all finite.
 */
#include "macro/exposure/ols.hpp"

#include <cmath>
#include <limits>

namespace qx::macro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool all_finite(std::span<const double> v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

double mean(std::span<const double> v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// c = a * b for k x k row-major matrices.
std::vector<double> mat_mul(const std::vector<double>& a, const std::vector<double>& b, size_t k) {
  std::vector<double> c(k * k, 0.0);
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < k; ++j) {
      double s = 0;
      for (size_t m = 0; m < k; ++m) s += a[i * k + m] * b[m * k + j];
      c[i * k + j] = s;
    }
  return c;
}

}  // namespace

// Floor of 4 * (n / 100)^(2/9), held below n: 100 rows give 4, 500 give 5 and a single row gives
// 0. Zero is handled apart because n - 1 would wrap.
uint64_t newey_west_lag(uint64_t n) {
  const double raw = std::floor(4.0 * std::pow(static_cast<double>(n) / 100.0, 0.2222222222222222));
  uint64_t lag = 0;
  if (raw >= 18446744073709551615.0)
    lag = std::numeric_limits<uint64_t>::max();
  else if (raw > 0)
    lag = static_cast<uint64_t>(raw);
  return n == 0 ? 0 : std::min(lag, n - 1);
}

std::optional<std::vector<double>> invert_matrix(std::span<const double> a, size_t n) {
  if (a.size() != n * n) return std::nullopt;
  double m = 0;
  bool any = false;
  // NaN entries are passed over so that the scale comes from real numbers. An empty matrix, one of
  // only NaN or zeros, or one with an infinity is refused below.
  for (double x : a) {
    if (std::isnan(x)) continue;
    const double ax = std::fabs(x);
    if (!any || ax > m) m = ax;
    any = true;
  }
  if (!any || !std::isfinite(m) || !(m > 0)) return std::nullopt;
  std::vector<double> w(a.begin(), a.end());
  std::vector<double> inv(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) inv[i * n + i] = 1.0;
  for (size_t i = 0; i < n; ++i) {
    size_t r = i;
    for (size_t q = i + 1; q < n; ++q)
      if (std::fabs(w[q * n + i]) > std::fabs(w[r * n + i])) r = q;
    // The limit is relative to the largest entry, so scaling the whole matrix does not change the
    // verdict: with m = 4 a pivot below 4e-13 counts as zero.
    const double pivot = w[r * n + i];
    // A NaN pivot fails this test too: such a matrix has no usable inverse.
    if (!(std::fabs(pivot) >= 1e-13 * m)) return std::nullopt;
    if (r != i)
      for (size_t c = 0; c < n; ++c) {
        std::swap(w[i * n + c], w[r * n + c]);
        std::swap(inv[i * n + c], inv[r * n + c]);
      }
    for (size_t c = 0; c < n; ++c) {
      w[i * n + c] /= pivot;
      inv[i * n + c] /= pivot;
    }
    for (size_t q = 0; q < n; ++q) {
      if (q == i) continue;
      // Copied first, because the loop overwrites this entry when c reaches i. Clearing the rows
      // above the pivot as well as below leaves inv finished without back substitution.
      const double f = w[q * n + i];
      if (f == 0) continue;
      for (size_t c = 0; c < n; ++c) {
        w[q * n + c] -= f * w[i * n + c];
        inv[q * n + c] -= f * inv[i * n + c];
      }
    }
  }
  return inv;
}

std::expected<OlsFit, ExposureError> ols_fit(std::span<const double> y, std::span<const std::vector<double>> columns,
                                             std::optional<uint64_t> nw_lag) {
  const size_t k = columns.size();
  const size_t n = y.size();
  if (k == 0) return std::unexpected(ExposureError::shape());
  for (const auto& c : columns)
    if (c.size() != n) return std::unexpected(ExposureError::shape());
  // Leaves at least 7 degrees of freedom, so n - k - 1 below can neither wrap nor be zero.
  if (n < k + 8) return std::unexpected(ExposureError::insufficient(n, k + 8));
  if (!all_finite(y)) return std::unexpected(ExposureError::non_finite());
  for (const auto& c : columns)
    if (!all_finite(c)) return std::unexpected(ExposureError::non_finite());

  // Centring takes the intercept out of the system, so only a k x k matrix is inverted and alpha
  // is recovered from the means afterwards.
  const double ybar = mean(y);
  std::vector<double> yc(n);
  for (size_t t = 0; t < n; ++t) yc[t] = y[t] - ybar;
  std::vector<double> xbar(k);
  std::vector<std::vector<double>> xc(k, std::vector<double>(n));
  for (size_t j = 0; j < k; ++j) {
    xbar[j] = mean(columns[j]);
    for (size_t t = 0; t < n; ++t) xc[j][t] = columns[j][t] - xbar[j];
  }

  std::vector<double> a(k * k), b(k);
  for (size_t i = 0; i < k; ++i) {
    for (size_t j = i; j < k; ++j) {
      double s = 0;
      for (size_t t = 0; t < n; ++t) s += xc[i][t] * xc[j][t];
      a[i * k + j] = s;
      a[j * k + i] = s;
    }
    double s = 0;
    for (size_t t = 0; t < n; ++t) s += xc[i][t] * yc[t];
    b[i] = s;
  }
  auto inv_opt = invert_matrix(a, k);
  if (!inv_opt) return std::unexpected(ExposureError::singular());
  const std::vector<double>& ainv = *inv_opt;

  OlsFit f;
  f.n = n;
  f.k = k;
  f.beta.assign(k, 0.0);
  for (size_t i = 0; i < k; ++i) {
    double s = 0;
    for (size_t j = 0; j < k; ++j) s += ainv[i * k + j] * b[j];
    f.beta[i] = s;
  }
  f.alpha = ybar;
  for (size_t j = 0; j < k; ++j) f.alpha -= f.beta[j] * xbar[j];

  std::vector<double> e(n);
  double ssr = 0, sst = 0;
  for (size_t t = 0; t < n; ++t) {
    double r = yc[t];
    for (size_t j = 0; j < k; ++j) r -= f.beta[j] * xc[j][t];
    e[t] = r;
    ssr += r * r;
    sst += yc[t] * yc[t];
  }
  const double s2 = ssr / static_cast<double>(n - k - 1);
  f.se.resize(k);
  for (size_t j = 0; j < k; ++j) f.se[j] = std::sqrt(ainv[j * k + j] * s2);
  f.resid_sd = std::sqrt(s2);

  const uint64_t lag = std::min<uint64_t>(nw_lag ? *nw_lag : newey_west_lag(n), n - 1);
  f.nw_lag = lag;

  std::vector<double> s(k * k, 0.0);
  // Only the upper triangle is summed, then mirrored. Lag l has weight 1 - l / (lag + 1), so a lag
  // of 4 gives 0.8, 0.6, 0.4 and 0.2; a lag of 0 skips the inner sum and corrects for changing
  // variance only.
  for (size_t i = 0; i < k; ++i)
    for (size_t j = i; j < k; ++j) {
      double v = 0;
      for (size_t t = 0; t < n; ++t) v += e[t] * e[t] * xc[i][t] * xc[j][t];
      for (uint64_t l = 1; l <= lag; ++l) {
        const double w = 1.0 - static_cast<double>(l) / static_cast<double>(lag + 1);
        double acc = 0;
        for (size_t t = l; t < n; ++t) acc += e[t] * e[t - l] * (xc[i][t] * xc[j][t - l] + xc[i][t - l] * xc[j][t]);
        v += w * acc;
      }
      s[i * k + j] = v;
      s[j * k + i] = v;
    }
  f.cov_hac = mat_mul(mat_mul(ainv, s, k), ainv, k);
  f.se_hac.resize(k);
  f.t_hac.resize(k);
  for (size_t j = 0; j < k; ++j) {
    // Rounding can push a diagonal entry slightly below zero, which would make the root NaN. A
    // zero error leaves t undefined rather than infinite.
    f.se_hac[j] = std::sqrt(std::max(f.cov_hac[j * k + j], 0.0));
    f.t_hac[j] = f.se_hac[j] > 0 ? f.beta[j] / f.se_hac[j] : kNaN;
  }
  f.r2 = sst > 0 ? 1.0 - ssr / sst : 0.0;
  return f;
}

// An absent series is an error, while a gap in one only drops that row. Fewer than two days gives
// an empty list, and end is inclusive.
std::expected<std::vector<size_t>, ExposureError> usable_rows(const FactorPanel& panel, std::string_view ticker,
                                                              std::span<const FactorId> factors, size_t end) {
  auto rit = panel.returns.find(std::string(ticker));
  if (rit == panel.returns.end()) return std::unexpected(ExposureError::missing_series(std::string(ticker)));
  std::vector<const std::vector<double>*> cols;
  cols.reserve(factors.size());
  for (FactorId f : factors) {
    auto cit = panel.changes.find(f);
    if (cit == panel.changes.end()) return std::unexpected(ExposureError::missing_series(std::string(factor_key(f))));
    cols.push_back(&cit->second);
  }
  std::vector<size_t> rows;
  const size_t count = panel.days.size();
  if (count < 2) return rows;
  const size_t last = std::min(count - 1, end);
  const std::vector<double>& ret = rit->second;
  // Row 0 has no day before it, and vix_regime_rows relies on this start when it reads r - 1.
  for (size_t r = 1; r <= last; ++r) {
    if (r >= ret.size() || !std::isfinite(ret[r])) continue;
    bool ok = true;
    for (const auto* c : cols)
      if (r >= c->size() || !std::isfinite((*c)[r])) {
        ok = false;
        break;
      }
    if (ok) rows.push_back(r);
  }
  return rows;
}

}  // namespace qx::macro
