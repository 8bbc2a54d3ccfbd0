/*
 * Estimates how the factors move together, giving recent days more weight, and pulls the
 * correlations toward zero by as much as their own noise suggests. factor_covariance drives the
 * rest: it looks up the columns, picks the complete rows, takes weighted second moments, rescales
 * them to correlations, shrinks those and scales back. Shrinking happens on correlations because
 * the factors have different units, and a basis-point series would otherwise swamp a percent
 * series.
 */
#include "macro/risk/cov.hpp"

#include <algorithm>
#include <cmath>

namespace qx::macro {

// Three rows with lambda 0.5 give 0.25, 0.5 and 1 before scaling, then about 0.14, 0.29 and 0.57.
std::vector<double> ewma_weights(size_t rows, double lambda) {
  std::vector<double> w(rows);
  double sum = 0;
  for (size_t t = 0; t < rows; ++t) sum += w[t] = std::pow(lambda, static_cast<double>(rows - 1 - t));
  for (double& v : w) v /= sum;
  return w;
}

std::optional<EwmaCovariance> ewma_covariance(std::span<const std::vector<double>> rows, double lambda) {
  if (rows.size() < 2 || rows[0].empty()) return std::nullopt;
  const size_t k = rows[0].size();
  for (const auto& r : rows) {
    if (r.size() != k) return std::nullopt;
    for (double v : r)
      if (!std::isfinite(v)) return std::nullopt;
  }
  const std::vector<double> w = ewma_weights(rows.size(), lambda);
  EwmaCovariance e;
  e.k = k;
  e.values.assign(k * k, 0.0);
  // Each pair is summed once and mirrored, so the matrix is symmetric exactly.
  for (size_t i = 0; i < k; ++i)
    for (size_t j = i; j < k; ++j) {
      double s = 0;
      for (size_t t = 0; t < rows.size(); ++t) s += w[t] * rows[t][i] * rows[t][j];
      e.values[i * k + j] = s;
      e.values[j * k + i] = s;
    }
  return e;
}

double scaled_identity_distance(std::span<const double> m, size_t n, double mu) {
  double d2 = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      const double dv = m[i * n + j] - (i == j ? mu : 0.0);
      d2 += dv * dv;
    }
  return d2 / static_cast<double>(n);
}

std::expected<std::vector<const std::vector<double>*>, ExposureError> factor_columns(
    const FactorPanel& panel, std::span<const FactorId> factors) {
  std::vector<const std::vector<double>*> out;
  for (FactorId f : factors) {
    auto it = panel.changes.find(f);
    if (it == panel.changes.end()) return std::unexpected(ExposureError::missing_series(std::string(factor_key(f))));
    // The pointers refer to vectors inside the panel's map, so they are good only while those
    // entries stay in place.
    out.push_back(&it->second);
  }
  return out;
}

std::expected<std::vector<size_t>, ExposureError> last_complete_rows(
    std::span<const std::vector<double>* const> columns, size_t end) {
  if (end == 0) return std::unexpected(ExposureError::insufficient(0, kRiskWindowRows));
  std::vector<size_t> rows;
  // Row 0 is skipped since it has no earlier row to change from.
  for (size_t r = 1; r <= end; ++r) {
    bool ok = true;
    // A column shorter than the cutoff row has nothing there: the row is incomplete.
    for (const auto* c : columns)
      if (r >= c->size() || !std::isfinite((*c)[r])) {
        ok = false;
        break;
      }
    if (ok) rows.push_back(r);
  }
  if (rows.size() < kRiskWindowRows) return std::unexpected(ExposureError::insufficient(rows.size(), kRiskWindowRows));
  // With 1,200 complete rows the oldest 700 are dropped, so exactly 500 remain, though they may
  // span more than 500 calendar rows.
  rows.erase(rows.begin(), rows.end() - static_cast<ptrdiff_t>(kRiskWindowRows));
  return rows;
}

std::expected<FactorCovariance, ExposureError> factor_covariance(const FactorPanel& panel, const SectorModelSet& set,
                                                                 double lambda) {
  auto cols = factor_columns(panel, set.factors);
  if (!cols) return std::unexpected(cols.error());
  auto rows = last_complete_rows(*cols, set.end);
  if (!rows) return std::unexpected(rows.error());
  const size_t n = cols->size();
  std::vector<std::vector<double>> x;
  x.reserve(rows->size());
  for (size_t r : *rows) {
    std::vector<double> row(n);
    for (size_t i = 0; i < n; ++i) row[i] = (*(*cols)[i])[r];
    x.push_back(std::move(row));
  }
  auto e = ewma_covariance(x, lambda);
  if (!e) return std::unexpected(ExposureError::singular());
  std::vector<double> sd(n);
  for (size_t i = 0; i < n; ++i) {
    const double v = e->values[i * n + i];
    sd[i] = std::sqrt(v);
    // A factor that never moved has no correlation, and the division by sd below would fail on it.
    if (v == 0 || !std::isfinite(sd[i])) return std::unexpected(ExposureError::singular());
  }
  std::vector<double> c(n * n);
  double trace = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      c[i * n + j] = e->values[i * n + j] / (sd[i] * sd[j]);
      if (i == j) trace += c[i * n + j];
    }
  const double nd = static_cast<double>(n);
  // The diagonal of a correlation matrix is 1, so mu is 1 up to rounding.
  const double mu = trace / nd;
  const double d2 = scaled_identity_distance(c, n, mu);
  const std::vector<double> w = ewma_weights(x.size(), lambda);
  double b2 = 0;
  // Measures the noise in the correlations: how far each day's own product matrix lies from the
  // average, weighted by the squared day weight.
  for (size_t t = 0; t < x.size(); ++t) {
    double s = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        const double dv = (x[t][i] / sd[i]) * (x[t][j] / sd[j]) - c[i * n + j];
        s += dv * dv;
      }
    b2 += w[t] * w[t] * s;
  }
  // The same division by n as in scaled_identity_distance, so that b2 and d2 can be compared.
  b2 /= nd;
  double delta = 1;
  // With b2 0.03 and d2 0.12 delta is 0.25, and a correlation of 0.8 shrinks to 0.6. When d2 is 0
  // the matrix already equals the target, so delta 1 changes nothing.
  if (d2 > 0) delta = std::clamp(std::min(b2, d2) / d2, 0.0, 1.0);
  FactorCovariance out;
  out.n = n;
  out.shrink_intensity = delta;
  out.values.resize(n * n);
  // Variances survive the shrinkage because both parts of the diagonal blend are 1; only the
  // off-diagonal terms lose size.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      out.values[i * n + j] = sd[i] * sd[j] * ((1 - delta) * c[i * n + j] + (i == j ? delta * mu : 0.0));
  return out;
}

}  // namespace qx::macro
