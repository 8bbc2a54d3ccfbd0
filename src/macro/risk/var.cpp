/*
 * Turns a window of log returns and a set of holdings into one-day loss figures for the basket.
 * var_window picks the days on which the tickers have complete data and lays them out one row per
 * day. var_report converts those rows to simple returns, builds sample, Ledoit-Wolf, exponentially
 * weighted and constant-correlation covariances, and reduces each to a basket sigma. The normal
 * tails scale the larger of the last two sigmas, while the historical tails come from the basket's
 * own sorted returns.
 */
#include "macro/risk/var.hpp"

#include <algorithm>
#include <cmath>

#include "macro/core/numbers.hpp"
#include "macro/core/quantile.hpp"
#include "macro/risk/cov.hpp"

namespace qx::macro {

namespace {

// Square root of w'mw for a row-major n x n matrix, so m needs at least n * n values. The floor at
// 0 keeps a tiny negative sum from rounding out of the square root.
double quad_form(const std::vector<double>& w, const std::vector<double>& m) {
  const size_t n = w.size();
  double s = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) s += w[i] * m[i * n + j] * w[j];
  return std::sqrt(std::max(0.0, s));
}

double phi(double z) {
  return std::exp(-z * z / 2) / 2.5066282746310002;
}

}  // namespace

double normal_quantile(double p) {
  return norm_inv_cdf(p);
}

// The pointers lead into the panel's own series, in the order of the tickers, so the panel must
// outlive them. The first ticker without a series fails the whole call.
std::expected<std::vector<const std::vector<double>*>, ExposureError> ticker_columns(
    const FactorPanel& panel, std::span<const std::string> tickers) {
  std::vector<const std::vector<double>*> out;
  for (const auto& t : tickers) {
    auto it = panel.returns.find(t);
    if (it == panel.returns.end()) return std::unexpected(ExposureError::missing_series(t));
    out.push_back(&it->second);
  }
  return out;
}

std::expected<VarWindow, ExposureError> var_window(const FactorPanel& panel, size_t end,
                                                   std::span<const std::string> tickers) {
  auto cols = ticker_columns(panel, tickers);
  if (!cols) return std::unexpected(cols.error());
  auto rows = last_complete_rows(*cols, end);
  if (!rows) return std::unexpected(rows.error());
  VarWindow w;
  w.tickers.assign(tickers.begin(), tickers.end());
  // Turns one column per ticker into one row per day; row[i] belongs to tickers[i], which
  // var_report relies on.
  for (size_t r : *rows) {
    std::vector<double> row;
    for (const auto* c : *cols) row.push_back((*c)[r]);
    w.rows.push_back(std::move(row));
  }
  w.first_date = panel_day_text(panel.days, rows->front());
  w.last_date = panel_day_text(panel.days, rows->back());
  return w;
}

// Gives no figure for fewer than 20 returns or for any NaN or infinity, since one bad value would
// spoil the ranking or the mean.
std::optional<HistoricalTail> historical_var_es(std::span<const double> returns, double confidence) {
  if (returns.size() < 20) return std::nullopt;
  for (double v : returns)
    if (!std::isfinite(v)) return std::nullopt;
  std::vector<double> s(returns.begin(), returns.end());
  total_order_sort(s);
  const double nd = static_cast<double>(s.size());
  // Number of worst returns in the tail, at least 1. The 1e-9 absorbs rounding: 500 returns at
  // 0.95 give slightly more than 25, which ceil alone would lift to 26.
  size_t k = static_cast<size_t>(std::max(1.0, std::ceil(nd * (1 - confidence) - 1e-9)));
  k = std::min(k, s.size());
  double sum = 0;
  for (size_t i = 0; i < k; ++i) sum += s[i];
  // With ascending order, s[k - 1] is the k-th worst return and the shortfall is the mean of the k
  // worst. Signs are flipped so that a loss is positive.
  return HistoricalTail{confidence, -s[k - 1], -(sum / static_cast<double>(k))};
}

// Reads the lower triangle only, so m is taken as symmetric. The negated test rejects a NaN pivot
// as well as one at or below 0: {1, 2, 2, 1} gives a second pivot of 1 - 4 = -3 and fails.
bool cholesky_ok(std::span<const double> m, size_t n) {
  std::vector<double> l(n * n, 0.0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j <= i; ++j) {
      double s = m[i * n + j];
      for (size_t q = 0; q < j; ++q) s -= l[i * n + q] * l[j * n + q];
      if (i == j) {
        if (!(s > 0)) return false;
        l[i * n + i] = std::sqrt(s);
      } else {
        l[i * n + j] = s / l[j * n + j];
      }
    }
  return true;
}

std::optional<VarReport> var_report(const VarWindow& window, std::span<const std::pair<std::string, double>> holdings) {
  double total = 0;
  for (const auto& h : holdings) total += h.second;
  if (holdings.empty() || !(total > 0)) return std::nullopt;
  VarReport rep;
  const size_t n = window.tickers.size();
  // Weights are shares of all holdings, including any whose ticker is not in the window: 60 of A
  // and 40 of B with only A in the window give A 0.6. A window ticker with no holding keeps weight
  // 0 but still shapes the shrinkage.
  std::vector<double> w(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (const auto& h : holdings)
      if (h.first == window.tickers[i]) {
        w[i] = h.second / total;
        break;
      }
    rep.weights.emplace_back(window.tickers[i], w[i]);
  }
  const auto& raw = window.rows;
  if (raw.size() < 2 || raw[0].empty()) return std::nullopt;
  const size_t k = raw[0].size();
  std::vector<std::vector<double>> r;
  r.reserve(raw.size());
  for (const auto& row : raw) {
    if (row.size() != k) return std::nullopt;
    std::vector<double> simple(k);
    for (size_t i = 0; i < k; ++i) {
      if (!std::isfinite(row[i])) return std::nullopt;
      // Simple returns add up across holdings by weight, log returns do not. A log return of -0.10
      // becomes about -0.0952.
      simple[i] = std::exp(row[i]) - 1;
    }
    r.push_back(std::move(simple));
  }
  // From here on n indexes both the weights and the row columns, so the two counts must agree.
  if (k != n) return std::nullopt;
  auto e = ewma_covariance(r, kVarLambda);
  if (!e) return std::nullopt;
  const std::vector<double>& ev = e->values;
  const size_t t_rows = r.size();
  const double td = static_cast<double>(t_rows), nd = static_cast<double>(n);

  // Sample covariance over T, and the Ledoit-Wolf reference toward a scaled identity.
  std::vector<double> mean(n, 0.0), s(n * n, 0.0);
  for (const auto& row : r)
    for (size_t i = 0; i < n; ++i) mean[i] += row[i];
  for (double& m : mean) m /= td;
  for (const auto& row : r)
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) s[i * n + j] += (row[i] - mean[i]) * (row[j] - mean[j]);
  for (double& v : s) v /= td;
  double trace = 0, s_frob = 0;
  for (size_t i = 0; i < n; ++i) trace += s[i * n + i];
  for (double v : s) s_frob += v * v;
  const double mu = trace / nd;
  const double d2 = scaled_identity_distance(s, n, mu);
  double b2 = 0;
  std::vector<double> v(n);
  for (const auto& row : r) {
    double norm2 = 0;
    for (size_t i = 0; i < n; ++i) {
      v[i] = row[i] - mean[i];
      norm2 += v[i] * v[i];
    }
    double vsv = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) vsv += v[i] * s[i * n + j] * v[j];
    // Squared Frobenius distance between the day's outer product vv' and s, expanded so that no n
    // x n matrix is built per day.
    b2 += norm2 * norm2 - 2 * vsv + s_frob;
  }
  b2 /= td * td * nd;
  // Capping b2 at d2 keeps the intensity within 0 to 1. A zero d2 means s already equals the
  // target, so full shrinkage changes nothing and the division is avoided.
  rep.lw_intensity = d2 > 0 ? std::clamp(std::min(b2, d2) / d2, 0.0, 1.0) : 1.0;
  std::vector<double> lw(n * n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      lw[i * n + j] = (1 - rep.lw_intensity) * s[i * n + j] + (i == j ? rep.lw_intensity * mu : 0.0);

  // Constant-correlation shrink of the weighted covariance.
  std::vector<double> cc = ev;
  rep.cc_intensity = 0;
  // A single ticker has no correlations to average and nd * (nd - 1) would be 0, so cc stays equal
  // to the weighted covariance.
  if (n > 1) {
    std::vector<double> sd(n);
    for (size_t i = 0; i < n; ++i) {
      sd[i] = std::sqrt(ev[i * n + i]);
      if (!(sd[i] > 0) || !std::isfinite(sd[i])) return std::nullopt;
    }
    std::vector<double> rho(n * n);
    double rbar = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        rho[i * n + j] = ev[i * n + j] / (sd[i] * sd[j]);
        if (i != j) rbar += rho[i * n + j];
      }
    rbar /= nd * (nd - 1);
    double a = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        if (i != j) a += (rho[i * n + j] - rbar) * (rho[i * n + j] - rbar);
    const std::vector<double> wt = ewma_weights(t_rows, kVarLambda);
    double b = 0;
    for (size_t t = 0; t < t_rows; ++t) {
      double sum = 0;
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
          if (i != j) {
            const double dv = r[t][i] * r[t][j] / (sd[i] * sd[j]) - rho[i * n + j];
            sum += dv * dv;
          }
      b += wt[t] * wt[t] * sum;
    }
    // A zero spread means the correlations all equal their mean, as with two tickers; full
    // shrinkage then leaves them as they were.
    rep.cc_intensity = a > 0 && b / a < 1 ? b / a : 1.0;
    // The variances are kept and only the correlations move toward rbar.
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        cc[i * n + j] = i == j ? sd[i] * sd[i]
                               : sd[i] * sd[j] * ((1 - rep.cc_intensity) * rho[i * n + j] + rep.cc_intensity * rbar);
  }

  // Applies the current weights to every past day, as if the basket had been held at these
  // proportions throughout.
  std::vector<double> port(t_rows, 0.0);
  for (size_t t = 0; t < t_rows; ++t)
    for (size_t i = 0; i < n; ++i) port[t] += w[i] * r[t][i];
  rep.sigma_ewma = quad_form(w, ev);
  rep.sigma_cc = quad_form(w, cc);
  rep.sigma_lw = quad_form(w, lw);
  rep.sigma_sample = quad_form(w, s);
  if (std::isnan(rep.sigma_ewma))
    rep.sigma_used = rep.sigma_cc;
  else if (std::isnan(rep.sigma_cc))
    rep.sigma_used = rep.sigma_ewma;
  else
    rep.sigma_used = std::max(rep.sigma_ewma, rep.sigma_cc);

  const double z95 = 1.644853625133699;
  // Both tails assume a zero mean: the shortfall is density(z) / (1 - confidence) times sigma,
  // here with the density already worked out. A sigma of 1% gives a VaR of about 1.64% and a
  // shortfall of about 2.06%.
  rep.normal95 = {0.95, z95 * rep.sigma_used, 0.10313564068374396 * rep.sigma_used / 0.050000000000000044};
  const double z99 = normal_quantile(0.99);
  rep.normal99 = {0.99, z99 * rep.sigma_used, phi(z99) * rep.sigma_used / (1 - 0.99)};
  rep.hist95 = historical_var_es(port, 0.95);
  rep.hist99 = historical_var_es(port, 0.99);
  // Reported only; a failed factorisation does not stop the report or change sigma_used.
  rep.cc_positive_definite = cholesky_ok(cc, n);
  rep.ewma_binds = rep.sigma_ewma > rep.sigma_cc;
  rep.first_date = window.first_date;
  rep.last_date = window.last_date;
  rep.rows = t_rows;
  return rep;
}

}  // namespace qx::macro
