/*
 * Regresses a ticker's returns on factor changes in several forms, and finds past days that
 * resemble a shock. The convexity and Dimson fits take row numbers from usable_rows, copy those
 * rows into parallel columns and pass them to ols_fit, whose errors go back to the caller
 * unchanged. Column order decides which coefficient lands in which output field. The analogue
 * search runs no regression and returns an empty set where nothing matches.
 */
#include "macro/exposure/fits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "macro/exposure/ols.hpp"

namespace qx::macro {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

std::expected<SlopeFit, ExposureError> signed_slope_fit(std::span<const double> x, std::span<const double> y,
                                                        SlopeSide side) {
  std::vector<double> xs, ys;
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    // A change of exactly 0 or NaN belongs to neither side, so the up and down counts can add up
    // to less than the input.
    const bool keep = side == SlopeSide::Up ? x[i] > 0 : x[i] < 0;
    if (!keep) continue;
    xs.push_back(x[i]);
    ys.push_back(y[i]);
  }
  const std::vector<std::vector<double>> cols{std::move(xs)};
  auto f = ols_fit(ys, cols);
  if (!f) return std::unexpected(f.error());
  return SlopeFit{f->beta[0], f->t_hac[0], f->n};
}

std::expected<ConvexityFit, ExposureError> convexity_fit(const FactorPanel& panel, std::string_view ticker,
                                                         size_t end) {
  const FactorId vix[] = {FactorId::VixChg};
  auto rows = usable_rows(panel, ticker, vix, end);
  if (!rows) return std::unexpected(rows.error());
  const auto& ret = panel.returns.at(std::string(ticker));
  const auto& chg = panel.changes.at(FactorId::VixChg);
  std::vector<double> y, x, lvl;
  for (size_t r : *rows) {
    // The level is looked up as of the row before the change. r has to be at least 1 because the
    // index is unsigned. A row without a level is left out of y, x and lvl together, which keeps
    // them aligned.
    auto level = factor_level_asof(panel.levels, FactorId::VixChg, r - 1);
    if (!level) continue;
    y.push_back(ret[r]);
    x.push_back(chg[r]);
    lvl.push_back(*level);
  }
  ConvexityFit out;
  out.ticker = std::string(ticker);
  double mean = 0;
  for (double v : lvl) mean += v;
  mean = lvl.empty() ? kNaN : mean / static_cast<double>(lvl.size());
  out.level_mean = mean;
  // The columns are the change, its square, and the change times the centred level. With a mean
  // level of 20, a level of 25 and a change of 2 give 2, 4 and 10. Centring makes b the linear
  // coefficient at the mean level.
  std::vector<std::vector<double>> cols(3, std::vector<double>(x.size()));
  for (size_t i = 0; i < x.size(); ++i) {
    cols[0][i] = x[i];
    cols[1][i] = x[i] * x[i];
    cols[2][i] = (lvl[i] - mean) * x[i];
  }
  auto f = ols_fit(y, cols);
  if (!f) return std::unexpected(f.error());
  out.n = f->n;
  out.b = f->beta[0], out.t_b = f->t_hac[0];
  out.c = f->beta[1], out.t_c = f->t_hac[1];
  out.d = f->beta[2], out.t_d = f->t_hac[2];
  // If either one-sided fit fails, the whole result is an error even though the main regression
  // succeeded.
  auto up = signed_slope_fit(x, y, SlopeSide::Up);
  if (!up) return std::unexpected(up.error());
  auto down = signed_slope_fit(x, y, SlopeSide::Down);
  if (!down) return std::unexpected(down.error());
  out.up = *up;
  out.down = *down;
  return out;
}

std::expected<DimsonFit, ExposureError> dimson_fit(const FactorPanel& panel, std::string_view ticker,
                                                   std::span<const FactorId> factors, size_t end) {
  // Holds positions within factors, not rows; these factors also get a next-day column.
  std::vector<size_t> lead;
  for (size_t p = 0; p < factors.size(); ++p)
    if (is_lead_factor(factors[p])) lead.push_back(p);
  auto rows = usable_rows(panel, ticker, factors, end);
  if (!rows) return std::unexpected(rows.error());
  std::vector<const std::vector<double>*> chg;
  for (FactorId f : factors) chg.push_back(&panel.changes.at(f));
  std::vector<size_t> kept;
  for (size_t r : *rows) {
    // The next row must exist and lie within the cutoff.
    if (r + 1 >= panel.days.size() || r + 1 > end) continue;
    bool ok = true;
    for (size_t p : lead)
      if (r + 1 >= chg[p]->size() || !std::isfinite((*chg[p])[r + 1])) ok = false;
    if (ok) kept.push_back(r);
  }
  // This check must come before the span below, whose start would wrap around with fewer rows. The
  // fit then uses the latest kDimsonRows rows.
  if (kept.size() < kDimsonRows) return std::unexpected(ExposureError::insufficient(kept.size(), kDimsonRows));
  const std::span<const size_t> last(kept.data() + kept.size() - kDimsonRows, kDimsonRows);
  const auto& ret = panel.returns.at(std::string(ticker));
  const size_t m = factors.size();
  std::vector<double> y;
  // Same-day columns come first, then one next-day column per lead factor. With three factors and
  // only position 1 leading, column 3 holds that factor's change on row r + 1.
  std::vector<std::vector<double>> cols(m + lead.size());
  for (size_t r : last) {
    y.push_back(ret[r]);
    for (size_t p = 0; p < m; ++p) cols[p].push_back((*chg[p])[r]);
    for (size_t j = 0; j < lead.size(); ++j) cols[m + j].push_back((*chg[lead[j]])[r + 1]);
  }
  auto f = ols_fit(y, cols);
  if (!f) return std::unexpected(f.error());
  DimsonFit out;
  out.ticker = std::string(ticker);
  out.factors.assign(factors.begin(), factors.end());
  out.beta_same_day.assign(f->beta.begin(), f->beta.begin() + static_cast<ptrdiff_t>(m));
  out.beta_summed = out.beta_same_day;
  const size_t k = f->k;
  const auto& v = f->cov_hac;
  out.se_summed.resize(m);
  for (size_t p = 0; p < m; ++p) out.se_summed[p] = std::sqrt(std::max(v[p * k + p], 0.0));
  for (size_t j = 0; j < lead.size(); ++j) {
    const size_t p = lead[j], q = m + j;
    out.beta_summed[p] += f->beta[q];
    // The variance of a sum includes twice the covariance: 0.04 + 0.01 - 2 * 0.01 = 0.03. The
    // clamp at 0 keeps a slightly negative result from turning into NaN.
    out.se_summed[p] = std::sqrt(std::max(v[p * k + p] + v[q * k + q] + 2 * v[p * k + q], 0.0));
  }
  out.n = kDimsonRows;
  return out;
}

AnalogueSet analogue_days(const FactorPanel& panel, FactorId factor, double shock, size_t end) {
  AnalogueSet out;
  out.shock = shock;
  out.factor = factor;
  auto it = panel.changes.find(factor);
  if (it == panel.changes.end() || it->second.size() < 2) return out;
  const auto& v = it->second;
  const size_t last = std::min(v.size() - 1, end);
  std::vector<std::pair<double, size_t>> cand;
  for (size_t h = 1; h <= last; ++h) {
    const double c = v[h];
    // A match has the shock's sign and at least 80% of its size, with no upper limit: a shock of
    // 10 accepts 8 and 40 but not -10. A zero or NaN shock matches nothing.
    if (!std::isfinite(c) || !(shock * c > 0) || !(std::fabs(c) >= 0.8 * std::fabs(shock))) continue;
    // Distance is measured by ratio, so 8 and 12.5 are equally far from 10.
    cand.emplace_back(std::fabs(std::log(std::fabs(c) / std::fabs(shock))), h);
  }
  out.candidates = cand.size();
  std::vector<std::pair<double, size_t>> nearest = cand;
  std::stable_sort(nearest.begin(), nearest.end(), [](const auto& a, const auto& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
  });
  std::vector<size_t> chosen;
  for (size_t i = 0; i < nearest.size() && i < 3; ++i) chosen.push_back(nearest[i].second);
  // After the three nearest, the most recent other candidates fill the set up to five. cand is in
  // row order, so walking it backwards starts with the newest.
  for (size_t i = cand.size(); i-- > 0 && chosen.size() < 5;)
    if (std::find(chosen.begin(), chosen.end(), cand[i].second) == chosen.end()) chosen.push_back(cand[i].second);
  std::sort(chosen.begin(), chosen.end());
  for (size_t r : chosen) {
    AnalogueDay d;
    d.date = panel_day_text(panel.days, r);
    d.factor_change = v[r];
    double sum = 0;
    for (const auto& s : SECTORS) {
      auto rit = panel.returns.find(std::string(s.ticker));
      if (rit == panel.returns.end() || r >= rit->second.size() || !std::isfinite(rit->second[r])) continue;
      // Returns are logarithmic, so 0.05 becomes about 5.13 percent. Sectors without a finite
      // return on the day are left out of the mean as well.
      const double pct = (std::exp(rit->second[r]) - 1) * 100;
      d.sector_moves.emplace_back(std::string(s.ticker), pct);
      sum += pct;
    }
    d.mean_move = d.sector_moves.empty() ? kNaN : sum / static_cast<double>(d.sector_moves.size());
    out.days.push_back(std::move(d));
  }
  return out;
}

}  // namespace qx::macro
