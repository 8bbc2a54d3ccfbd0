/*
 * Turns a panel of daily returns and factor changes into regression fits for sector funds, the
 * benchmark and weighted baskets. Each path first picks row indices, by trailing window, VIX
 * regime or override, and ends in sector_fit, which runs the regression and attaches residuals,
 * band model and data provenance. The set builders then pull sector betas toward SPY's, which must
 * wait until the sector fits exist because the spread estimate pools them. SPY has to be fitted on
 * the same factors in the same order.
 */
#include "macro/exposure/model.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "macro/core/dates.hpp"
#include "macro/exposure/ols.hpp"

namespace qx::macro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kBasketMinRows = 20;

// max that takes the other side when one is NaN.
double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// Newey-West cross-covariance of a sector's beta errors with SPY's on shared rows.
std::optional<std::vector<double>> cross_sandwich(const FactorPanel& panel, const SectorFit& fit,
                                                  const SectorFit& spy) {
  // The caller must have checked that both fits share rows and factors, since both residual
  // vectors are read at SPY's row positions. In the result the row index belongs to the sector's
  // beta and the column index to SPY's, so the matrix need not be symmetric.
  const size_t k = spy.factors.size();
  const size_t n = spy.rows.size();
  std::vector<std::vector<double>> x(k, std::vector<double>(n));
  for (size_t a = 0; a < k; ++a) {
    const auto& c = panel.changes.at(spy.factors[a]);
    double mean = 0;
    for (size_t t = 0; t < n; ++t) mean += x[a][t] = c[spy.rows[t]];
    mean /= static_cast<double>(n);
    for (double& v : x[a]) v -= mean;
  }
  std::vector<double> xtx(k * k);
  for (size_t a = 0; a < k; ++a)
    for (size_t b = 0; b < k; ++b) {
      double s = 0;
      for (size_t t = 0; t < n; ++t) s += x[a][t] * x[b][t];
      xtx[a * k + b] = s;
    }
  auto inv = invert_matrix(xtx, k);
  if (!inv) return std::nullopt;
  const auto& e = fit.residuals;
  const auto& f = spy.residuals;
  const uint64_t lag = n == 0 ? 0 : std::min<uint64_t>(fit.nw_lag, n - 1);
  std::vector<double> m(k * k, 0.0);
  for (size_t a = 0; a < k; ++a)
    for (size_t b = 0; b < k; ++b) {
      double s = 0;
      for (size_t t = 0; t < n; ++t) s += x[a][t] * x[b][t] * e[t] * f[t];
      for (uint64_t l = 1; l <= lag; ++l) {
        const double w = 1.0 - static_cast<double>(l) / static_cast<double>(lag + 1);
        double acc = 0;
        for (size_t t = 0; t + l < n; ++t)
          acc += x[a][t] * e[t] * x[b][t + l] * f[t + l] + x[a][t + l] * e[t + l] * x[b][t] * f[t];
        s += w * acc;
      }
      m[a * k + b] = s;
    }
  std::vector<double> left(k * k, 0.0), out(k * k, 0.0);
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < k; ++j)
      for (size_t q = 0; q < k; ++q) left[i * k + j] += (*inv)[i * k + q] * m[q * k + j];
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < k; ++j)
      for (size_t q = 0; q < k; ++q) out[i * k + j] += left[i * k + q] * (*inv)[q * k + j];
  return out;
}

}  // namespace

std::string_view vintage_basis_text(VintageBasis v) {
  switch (v) {
    case VintageBasis::FirstPrint:
      return "first print";
    case VintageBasis::AsKnown:
      return "as known at each date";
    case VintageBasis::LatestVintage:
      return "LATEST VINTAGE (revision-biased)";
  }
  return "as known at each date";
}

// Lower bounds are inclusive: 20 is stressed and 30 is crisis. A NaN fails both comparisons and so
// lands in crisis.
std::string_view vix_regime_of_level(double level) {
  if (level < 20) return kRegimeCalm;
  if (level < 30) return kRegimeStressed;
  return kRegimeCrisis;
}

double residual_variance_ratio(std::span<const double> e) {
  const size_t n = e.size();
  if (n < 20) return 1.0;
  // Equal residuals have no variance; rounding in their mean must not invent one.
  if (std::all_of(e.begin(), e.end(), [&](double v) { return v == e[0]; })) return 1.0;
  const double nd = static_cast<double>(n);
  double m = 0;
  for (double v : e) m += v;
  m /= nd;
  double var = 0;
  for (double v : e) var += (v - m) * (v - m);
  var /= nd;
  if (!(var > 0)) return 1.0;
  const uint64_t lag = newey_west_lag(n);
  double lrv = var;
  // Each autocovariance is doubled to stand for both time directions. Dividing g by n rather than
  // by the n - l pairs keeps the weighted sum from going negative.
  for (uint64_t l = 1; l <= lag; ++l) {
    double g = 0;
    for (size_t t = l; t < n; ++t) g += (e[t] - m) * (e[t - l] - m);
    g /= nd;
    lrv += 2.0 * (1.0 - static_cast<double>(l) / static_cast<double>(lag + 1)) * g;
  }
  return std::clamp(lrv / var, 1.0, 3.0);
}

// y[t] belongs to panel row rows[t]. The name only labels the result, while provenance picks the
// close series whose batches and vintage are recorded. at() throws for an absent factor and c[r]
// is unchecked, so both must be settled beforehand.
std::expected<SectorFit, ExposureError> sector_fit(const FactorPanel& panel, std::string_view name,
                                                   std::string_view provenance, std::span<const double> y,
                                                   std::span<const FactorId> factors, std::span<const size_t> rows,
                                                   uint64_t window, std::optional<uint64_t> nw_lag,
                                                   std::optional<std::string> regime) {
  std::vector<std::vector<double>> cols;
  for (FactorId f : factors) {
    const auto& c = panel.changes.at(f);
    std::vector<double> col;
    col.reserve(rows.size());
    for (size_t r : rows) col.push_back(c[r]);
    cols.push_back(std::move(col));
  }
  auto o = ols_fit(y, cols, nw_lag);
  if (!o) return std::unexpected(o.error());
  SectorFit s;
  s.ticker = std::string(name);
  s.factors.assign(factors.begin(), factors.end());
  s.betas_raw = o->beta;
  s.se_hac = o->se_hac;
  s.t_hac = o->t_hac;
  s.cov_raw = o->cov_hac;
  s.betas = s.betas_raw;
  s.cov = s.cov_raw;
  s.rows.assign(rows.begin(), rows.end());
  s.residuals.resize(rows.size());
  for (size_t t = 0; t < rows.size(); ++t) {
    double v = y[t] - o->alpha;
    for (size_t j = 0; j < cols.size(); ++j) v -= o->beta[j] * cols[j][t];
    s.residuals[t] = v;
  }
  s.band = band_model_fit(s.residuals, cols);
  s.resid_var_ratio = residual_variance_ratio(s.residuals);

  const PanelColumn* close = nullptr;
  if (auto it = panel.closes.find(std::string(provenance)); it != panel.closes.end()) close = &it->second;
  std::vector<const PanelColumn*> lv;
  for (FactorId f : factors)
    if (auto it = panel.levels.find(f); it != panel.levels.end()) lv.push_back(&it->second);
  std::vector<int64_t> ids;
  auto take = [&](const PanelColumn* c, size_t r) {
    if (c && r < c->batch_ids.size()) ids.push_back(c->batch_ids[r]);
  };
  for (size_t r : rows) {
    // A daily change in row r draws on the levels of r - 1 and r, so both rows' batches count.
    // Neighbouring rows repeat ids, which the sort and unique below collapse: rows 5 and 6 visit
    // 4, 5, 5, 6.
    for (size_t q : {r - 1, r}) {
      take(close, q);
      for (const auto* c : lv) take(c, q);
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  s.batch_ids = std::move(ids);
  // One latest-vintage series among those used is enough to mark the fit. This is narrower than
  // s.latest_vintage, which copies the panel-wide flag.
  bool latest = close && close->latest_vintage;
  for (const auto* c : lv) latest = latest || c->latest_vintage;
  s.vintage = latest ? VintageBasis::LatestVintage : VintageBasis::AsKnown;

  s.regime = std::move(regime);
  s.window = window;
  s.n = o->n;
  // front() and back() are valid here because ols_fit has refused fewer than k + 8 observations.
  s.first_day = panel.days[rows.front()];
  s.last_day = panel.days[rows.back()];
  s.r2 = o->r2;
  s.resid_sd = o->resid_sd;
  s.alpha = o->alpha;
  s.nw_lag = o->nw_lag;
  s.panel_cutoff = panel.cutoff_ns;
  s.latest_vintage = panel.latest_vintage;
  return s;
}

std::expected<SectorFit, ExposureError> sector_fit_rows(const FactorPanel& panel, std::string_view ticker,
                                                        std::span<const FactorId> factors, std::span<const size_t> rows,
                                                        uint64_t window, std::optional<uint64_t> nw_lag,
                                                        std::optional<std::string> regime) {
  const auto& ret = panel.returns.at(std::string(ticker));
  std::vector<double> y;
  y.reserve(rows.size());
  for (size_t r : rows) y.push_back(ret[r]);
  return sector_fit(panel, ticker, ticker, y, factors, rows, window, nw_lag, std::move(regime));
}

std::expected<SectorFit, ExposureError> sector_fit_window(const FactorPanel& panel, std::string_view ticker,
                                                          std::span<const FactorId> factors, size_t end,
                                                          uint64_t window, std::optional<uint64_t> nw_lag) {
  auto rows = usable_rows(panel, ticker, factors, end);
  if (!rows) return std::unexpected(rows.error());
  if (rows->size() < window) return std::unexpected(ExposureError::insufficient(rows->size(), window));
  // The window counts usable rows, not calendar days: with 620 usable rows and a window of 500,
  // positions 120 to 619 are kept, and gaps make the fit reach further back.
  const std::span<const size_t> last(rows->data() + rows->size() - window, window);
  return sector_fit_rows(panel, ticker, factors, last, window, nw_lag, std::nullopt);
}

// With fewer than five fits nothing changes, and prior_betas and shrink_weights stay empty. Inputs
// come from the raw fields, so a second call with the same arguments gives the same result. Alpha,
// residuals and the band model stay those of the raw betas.
void shrink_to_spy(const FactorPanel& panel, std::vector<SectorFit>& fits, const SectorFit& spy) {
  const size_t n_fits = fits.size();
  if (n_fits < 5) return;
  const size_t k = spy.factors.size();
  const double nd = static_cast<double>(n_fits);
  std::vector<double> tau2(k);
  for (size_t j = 0; j < k; ++j) {
    double d = 0, s = 0;
    for (const auto& f : fits) {
      const double diff = f.betas_raw[j] - spy.betas_raw[j];
      d += diff * diff;
      s += f.se_hac[j] * f.se_hac[j];
    }
    d /= nd;
    s /= nd;
    // The mean squared gap to SPY includes sampling noise, so the mean squared error is taken off;
    // the floor keeps some spread when noise explains the whole gap. With 10 fits, d = 0.04 and s
    // = 0.01 the result is max(0.03, 0.001) = 0.03.
    tau2[j] = max_ignoring_nan(d - s, s / nd);
  }
  for (auto& f : fits) {
    std::vector<double> w(k);
    for (size_t j = 0; j < k; ++j) {
      const double se2 = f.se_hac[j] * f.se_hac[j];
      const double den = tau2[j] + se2;
      // A noisier beta leans more on SPY: tau2 = 0.03 and se2 = 0.01 give w = 0.25, a quarter of
      // SPY's beta. The 0.5 covers a zero or NaN denominator.
      w[j] = den > 0 ? se2 / den : 0.5;
    }
    std::optional<std::vector<double>> c;
    if (f.rows == spy.rows && f.factors == spy.factors) c = cross_sandwich(panel, f, spy);
    if (!c) {
      // Without matching rows or a usable inverse, the errors are treated as fully correlated:
      // each entry is the product of two standard errors, the largest size a covariance can have.
      c.emplace(k * k);
      for (size_t j = 0; j < k; ++j)
        for (size_t l = 0; l < k; ++l)
          (*c)[j * k + l] =
              std::sqrt(std::max(f.cov_raw[j * k + j], 0.0)) * std::sqrt(std::max(spy.cov_raw[l * k + l], 0.0));
    }
    f.prior_betas = spy.betas_raw;
    f.shrink_weights = w;
    for (size_t j = 0; j < k; ++j) f.betas[j] = (1 - w[j]) * f.betas_raw[j] + w[j] * spy.betas_raw[j];
    // Covariance of the blended betas. The cross terms read c with swapped indices because its
    // rows are the sector's and its columns SPY's. On the diagonal the sector's own part is (1 -
    // w) * se2, which equals tau2 * se2 / (tau2 + se2); w = 0.25 and se2 = 0.01 give 0.0075.
    for (size_t j = 0; j < k; ++j)
      for (size_t l = 0; l < k; ++l)
        f.cov[j * k + l] = (1 - w[l]) * w[j] * (*c)[l * k + j] + (1 - w[j]) * w[l] * (*c)[j * k + l] +
                           w[j] * w[l] * spy.cov_raw[j * k + l] +
                           std::sqrt((1 - w[j]) * (1 - w[l])) * f.cov_raw[j * k + l];
  }
}

std::vector<FitRange> model_set_ranges(const FactorPanel& panel, std::span<const FactorId> factors,
                                       const SectorFit* reference) {
  std::vector<FitRange> out;
  if (!reference) return out;
  for (FactorId f : factors) {
    std::vector<double> x;
    if (auto it = panel.changes.find(f); it != panel.changes.end())
      for (size_t r : reference->rows) x.push_back(it->second[r]);
    out.push_back(fit_range(f, 1, x));
  }
  return out;
}

SectorModelSet sector_models_fit(const FactorPanel& panel, std::span<const FactorId> factors, size_t end,
                                 uint64_t window, std::optional<uint64_t> nw_lag) {
  SectorModelSet set;
  set.factors.assign(factors.begin(), factors.end());
  set.window = window;
  set.end = end;
  // A failed sector goes to errors and the others carry on, so positions in fits need not match
  // SECTORS. A failed SPY fit is not listed in errors; it only leaves set.spy empty.
  for (const auto& s : SECTORS) {
    auto f = sector_fit_window(panel, s.ticker, factors, end, window, nw_lag);
    if (f)
      set.fits.push_back(std::move(*f));
    else
      set.errors.emplace_back(std::string(s.ticker), exposure_error_text(f.error()));
  }
  if (auto spy = sector_fit_window(panel, kBenchmarkTicker, factors, end, window, nw_lag)) set.spy = std::move(*spy);
  // This points into set, so spy and fits must not be replaced or grown until the ranges are
  // built. Without SPY there is no shrinkage and the first fitted sector supplies the rows.
  const SectorFit* reference = nullptr;
  if (set.spy) {
    shrink_to_spy(panel, set.fits, *set.spy);
    reference = &*set.spy;
  } else if (!set.fits.empty()) {
    reference = &set.fits.front();
  }
  set.ranges = model_set_ranges(panel, factors, reference);
  return set;
}

std::expected<SectorFit, ExposureError> basket_fit(const FactorPanel& panel,
                                                   std::span<const std::pair<std::string, double>> members,
                                                   std::span<const FactorId> factors, size_t end, uint64_t window,
                                                   std::optional<uint64_t> nw_lag, const RowOverride* override_rows) {
  double total = 0;
  // Members with zero, negative or NaN weight are ignored here and again below, and the rest are
  // rescaled to sum to one: weights 3 and 1 become 0.75 and 0.25.
  for (const auto& [t, w] : members)
    if (w > 0) total += w;
  if (members.empty() || !(total > 0)) return std::unexpected(ExposureError::shape());
  std::vector<std::pair<const std::vector<double>*, double>> kept;
  std::vector<size_t> candidates;
  if (override_rows) {
    for (size_t r : override_rows->rows)
      if (r <= end) candidates.push_back(r);
  } else {
    auto rows = usable_rows(panel, kBenchmarkTicker, factors, end);
    if (!rows) return std::unexpected(rows.error());
    candidates = std::move(*rows);
  }
  for (const auto& [t, w] : members) {
    if (!(w > 0)) continue;
    auto it = panel.returns.find(t);
    if (it == panel.returns.end()) return std::unexpected(ExposureError::missing_series(t));
    kept.emplace_back(&it->second, w / total);
  }
  std::vector<size_t> rows;
  for (size_t r : candidates) {
    bool ok = true;
    for (const auto& [ret, w] : kept)
      if (r >= ret->size() || !std::isfinite((*ret)[r])) ok = false;
    if (ok) rows.push_back(r);
  }
  if (!override_rows) {
    if (window == 0) return std::unexpected(ExposureError::insufficient(0, kBasketMinRows));
    if (rows.size() < window) return std::unexpected(ExposureError::insufficient(rows.size(), window));
    rows.erase(rows.begin(), rows.end() - static_cast<ptrdiff_t>(window));
  }
  if (rows.size() < kBasketMinRows) return std::unexpected(ExposureError::insufficient(rows.size(), kBasketMinRows));
  std::vector<double> y;
  y.reserve(rows.size());
  // Log returns do not add across holdings, so each is turned into a simple return, weighted and
  // turned back. Two halves at +10% and -10% give log(1 + 0) = 0, where averaging the logs would
  // give about -0.005.
  for (size_t r : rows) {
    double s = 0;
    for (const auto& [ret, w] : kept) s += w * (std::exp((*ret)[r]) - 1);
    y.push_back(std::log(1 + s));
  }
  std::optional<std::string> regime = override_rows ? override_rows->regime : std::nullopt;
  return sector_fit(panel, kBasketName, kBenchmarkTicker, y, factors, rows, rows.size(), nw_lag, std::move(regime));
}

std::vector<size_t> vix_regime_rows(const FactorPanel& panel, std::string_view ticker,
                                    std::span<const FactorId> factors, size_t end, std::string_view regime) {
  std::vector<size_t> out;
  auto rows = usable_rows(panel, ticker, factors, end);
  if (!rows) return out;
  for (size_t r : *rows) {
    // The label comes from the level before the row's move, so a jump on the day itself does not
    // decide its own regime. r - 1 cannot wrap because usable_rows starts at 1.
    auto level = factor_level_asof(panel.levels, FactorId::VixChg, r - 1);
    if (level && vix_regime_of_level(*level) == regime) out.push_back(r);
  }
  return out;
}

std::optional<SectorFit> regime_fit_one(const FactorPanel& panel, std::span<const FactorId> factors, size_t end,
                                        std::string_view regime, const RiskConfig& config, std::string_view ticker) {
  const auto rows = vix_regime_rows(panel, ticker, factors, end, regime);
  if (rows.size() < config.min_regime_rows || rows.empty()) return std::nullopt;
  // Regime rows can be scattered days, so neighbours in the list need not be consecutive dates.
  // Lag 0 drops the cross-day terms that would pair them and keeps the correction for changing
  // variance.
  auto f = sector_fit_rows(panel, ticker, factors, rows, rows.size(), 0, std::string(regime));
  if (!f) return std::nullopt;
  return std::move(*f);
}

std::optional<SectorModelSet> regime_models_fit(const FactorPanel& panel, std::span<const FactorId> factors, size_t end,
                                                std::string_view regime, const RiskConfig& config) {
  auto spy = regime_fit_one(panel, factors, end, regime, config, kBenchmarkTicker);
  if (!spy) return std::nullopt;
  SectorModelSet set;
  set.factors.assign(factors.begin(), factors.end());
  for (const auto& s : SECTORS)
    if (auto f = regime_fit_one(panel, factors, end, regime, config, s.ticker)) set.fits.push_back(std::move(*f));
  // Five is also the minimum shrink_to_spy needs, so a returned regime set is always shrunk.
  if (set.fits.size() < 5) return std::nullopt;
  shrink_to_spy(panel, set.fits, *spy);
  set.ranges = model_set_ranges(panel, factors, &*spy);
  set.window = spy->n;
  set.end = end;
  // Moved last, because the shrinkage, the ranges and the window above read from spy.
  set.spy = std::move(*spy);
  return set;
}

std::optional<int64_t> parse_iso_day(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // Pieces have no fixed width, so 2024-1-5 gives the same day as 2024-01-05. A leading minus adds
  // an empty first piece and makes four, so negative years are refused.
  if (parts.size() != 3) return std::nullopt;
  auto number = [](std::string_view s, uint64_t limit) -> std::optional<uint64_t> {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The pointer test refuses trailing characters, as in 12x. The 32-bit limit on month and day
    // keeps the later casts to unsigned from dropping bits, which could turn an absurd month into
    // a valid one.
    if (ec != std::errc() || p != s.data() + s.size() || v > limit) return std::nullopt;
    return v;
  };
  auto y = number(parts[0], static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  auto m = number(parts[1], std::numeric_limits<uint32_t>::max());
  auto d = number(parts[2], std::numeric_limits<uint32_t>::max());
  if (!y || !m || !d) return std::nullopt;
  // The instant saturates for years far from 1970; the day number is taken from the
  // calendar itself once the date is known to exist.
  if (!civil_date_days_checked(static_cast<int64_t>(*y), static_cast<int64_t>(*m), static_cast<int64_t>(*d)))
    return std::nullopt;
  return days_from_civil(static_cast<int64_t>(*y), static_cast<unsigned>(*m), static_cast<unsigned>(*d));
}

}  // namespace qx::macro
