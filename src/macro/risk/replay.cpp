/*
 * Grades the factor models on past market episodes: the betas are fitted on rows up to the
 * window's base, then fed the factor moves that really followed, and the result is set against
 * realised sector returns. replay_window goes from dates to rows, fits, rates each factor move
 * against its history, scores every sector with prices, totals the scores and repeats the test for
 * an equal-weight basket. Two inputs carry the factor data: x, the net move over the window, gives
 * the prediction, and v, the daily changes, gives the band width. Both follow the order of
 * set.factors, which the betas depend on.
 */
#include "macro/risk/replay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "macro/core/dates.hpp"
#include "macro/core/erf.hpp"
#include "macro/core/ranks.hpp"
#include "macro/exposure/band.hpp"
#include "macro/exposure/ols.hpp"

namespace qx::macro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The base date is the starting level, so the first counted day is the one after it: a base of
// 2021-12-31 makes the window begin with the first session of 2022.
constexpr ReplayWindow kWindows[] = {
    {"lehman_2008", "Sep-Nov 2008 (Lehman)", "2008-09-12", "2008-11-20"},
    {"us_downgrade_2011", "Jul-Oct 2011 (US downgrade)", "2011-07-22", "2011-10-03"},
    {"aug_2015", "Aug 2015 (China deval)", "2015-08-17", "2015-08-25"},
    {"q4_2018", "Q4 2018 (Fed selloff)", "2018-09-28", "2018-12-24"},
    {"mar_2020", "Mar 2020 (COVID crash)", "2020-02-19", "2020-03-23"},
    {"year_2022", "Calendar 2022 (rates shock)", "2021-12-31", "2022-12-30"},
    {"apr_2025", "Apr 2025 (tariffs)", "2025-04-02", "2025-04-08"},
};

constexpr CompositionBreak kBreaks[] = {
    {"2016-09-19", "real estate left XLF for XLRE"},
    {"2018-09-21", "GOOGL / META moved from XLK / XLY into XLC"},
};

// The last row whose day is on or before `day`.
std::optional<size_t> row_on_or_before(std::span<const int64_t> days, int64_t day) {
  // Needs ascending days. With days 10, 11, 14 and a request for 12, the search stops at 14 and
  // the step back gives row 1, so a date on a weekend or holiday uses the previous session.
  const auto it = std::upper_bound(days.begin(), days.end(), day);
  if (it == days.begin()) return std::nullopt;
  return static_cast<size_t>(it - days.begin()) - 1;
}

// A factor's move between two levels in its own unit; NaN when it cannot be formed.
double change_rule(FactorId f, double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return kNaN;
  switch (f) {
    case FactorId::VixChg:
      return b - a;
    case FactorId::Us10yChgBp:
    case FactorId::Curve2s10sChgBp:
    case FactorId::HyOasChgBp: {
      // Levels are in percent and the move is in basis points: 4.00 to 4.25 gives 25.
      const double v = (b - a) * 0.01 / 0.0001;
      return std::isfinite(v) ? v : kNaN;
    }
    case FactorId::UsdBroadPct:
    case FactorId::BrentPct:
      // A log change in percent, so 80 to 88 gives 9.53; a level at or below zero has no
      // logarithm.
      return a <= 0 || b <= 0 ? kNaN : 100 * std::log(b / a);
  }
  return kNaN;
}

double dot(std::span<const double> b, std::span<const double> x) {
  double s = 0;
  for (size_t j = 0; j < b.size() && j < x.size(); ++j) s += b[j] * x[j];
  return s;
}

// Summed conditional residual variance of the window's days under one band model.
double window_band_variance(const BandModel& band, const std::vector<std::vector<double>>& v) {
  // Daily variances are added, which treats the days' residuals as uncorrelated. Because each
  // day's own move size counts, a window that swings widely and ends where it began still gets a
  // wide band.
  double c = 0;
  for (const auto& day : v) c += band.base + band.slope * band_move_size(band, day);
  return c;
}

// Sign hits and rank correlation are filled only for ranked baselines; the zero forecast is the
// same for every sector, so it has no order to compare.
BaselineScore score(std::string name, const std::vector<ReplayRow>& rows, const std::vector<double>& pred,
                    bool ranked) {
  BaselineScore s;
  s.name = std::move(name);
  std::vector<double> real;
  double sq = 0;
  uint64_t hits = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    real.push_back(rows[i].realised);
    sq += (rows[i].realised - pred[i]) * (rows[i].realised - pred[i]);
    // Zero counts as not positive, so two moves agree when both are above zero or neither is.
    if ((pred[i] > 0) == (rows[i].realised > 0)) ++hits;
  }
  s.rmse = std::sqrt(sq / static_cast<double>(rows.size()));
  if (ranked) {
    s.sign_hits = hits;
    s.spearman = spearman_rho(pred, real);
  }
  return s;
}

}  // namespace

std::span<const ReplayWindow> replay_windows() {
  return kWindows;
}

std::span<const CompositionBreak> etf_composition_breaks() {
  return kBreaks;
}

// Scores the whole forecast distribution in the units of sigma, lower being better. A perfect
// centre still costs something for its width: z 0 with sigma 0.05 gives about 0.0117.
double normal_crps(double z, double sigma) {
  const double phi = (erf_as7126(z / 1.4142135623730951) + 1) * 0.5;
  return sigma * (z * (2 * phi - 1) + 2 * std::exp(-0.5 * z * z) / 2.5066282746310002 - 0.5641895835477563);
}

// The ordinary correlation taken on ranks, with ties sharing their average. Ranks 1, 2, 3 against
// 1, 3, 2 give 1 / sqrt(2 * 2) = 0.5. If one side is entirely tied its variance is zero and the
// result is NaN.
double spearman_rho(std::span<const double> p, std::span<const double> q) {
  const auto P = average_ranks(p);
  const auto Q = average_ranks(q);
  double mp = 0, mq = 0;
  for (double v : P) mp += v;
  for (double v : Q) mq += v;
  mp /= static_cast<double>(p.size());
  mq /= static_cast<double>(p.size());
  double cov = 0, vp = 0, vq = 0;
  for (size_t i = 0; i < std::min(P.size(), Q.size()); ++i) cov += (Q[i] - mq) * (P[i] - mp);
  for (double v : P) vp += (v - mp) * (v - mp);
  for (double v : Q) vq += (v - mq) * (v - mq);
  if (!(vp > 0) || !(vq > 0)) return kNaN;
  return cov / std::sqrt(vp * vq);
}

// Both ends of the fit's date span count as inside. No fit means no breaks.
std::vector<std::string> composition_breaks_in(const SectorFit* fit) {
  std::vector<std::string> out;
  if (!fit) return out;
  for (const auto& b : etf_composition_breaks()) {
    const auto day = parse_iso_day(b.date);
    if (day && *day >= fit->first_day && *day <= fit->last_day)
      out.push_back(std::string(b.date) + ": " + std::string(b.note));
  }
  return out;
}

std::expected<ReplayResult, ExposureError> replay_window(const FactorPanel& panel, std::span<const FactorId> factors,
                                                         const ReplayWindow& window) {
  const auto base_day = parse_iso_day(window.base);
  if (!base_day) return std::unexpected(ExposureError::missing_series(std::string(window.base)));
  const auto end_day = parse_iso_day(window.end);
  if (!end_day) return std::unexpected(ExposureError::missing_series(std::string(window.end)));
  const auto base_row = row_on_or_before(panel.days, *base_day);
  if (!base_row) return std::unexpected(ExposureError::missing_series(std::string(window.base)));
  const auto end_row = row_on_or_before(panel.days, *end_day);
  if (!end_row) return std::unexpected(ExposureError::missing_series(std::string(window.end)));
  // Both dates can land on the same row, for instance when the panel stops before the window
  // starts, and then there is nothing to replay.
  if (*end_row <= *base_row) return std::unexpected(ExposureError::shape());
  const size_t b0 = *base_row, e0 = *end_row;
  // Counted in panel rows, so base row 100 and end row 126 make a 26-day horizon.
  const uint64_t h = e0 - b0;
  const RiskConfig config;

  ReplayResult out;
  // The fit stops at the base row, which keeps the replayed days out of the betas. A 1000-row fit
  // is preferred; if fewer than 5 sectors can be fitted that way, 500 rows are tried, and the call
  // fails if that is also too few.
  SectorModelSet set = sector_models_fit(panel, factors, b0, 1000, std::nullopt);
  out.fit_window = 1000;
  if (set.fits.size() < 5) {
    SectorModelSet second = sector_models_fit(panel, factors, b0, 500, std::nullopt);
    if (second.fits.size() < 5) {
      // The shorter fit's error is reported first, as it was the last resort, then the longer
      // one's.
      if (!second.errors.empty()) return std::unexpected(ExposureError::lake(second.errors.front().second));
      if (!set.errors.empty()) return std::unexpected(ExposureError::lake(set.errors.front().second));
      return std::unexpected(ExposureError::insufficient(0, 5));
    }
    set = std::move(second);
    // Has to change together with the set, because the basket is fitted later with this same
    // length.
    out.fit_window = 500;
  }
  // One fit stands for the sample all sectors share: its rows set the span for past moves, the
  // stress-day count and the composition breaks.
  const SectorFit* reference = set.spy ? &*set.spy : (set.fits.empty() ? nullptr : &set.fits.front());

  std::vector<double> x;
  for (FactorId f : set.factors) {
    const auto key = std::string(factor_key(f));
    if (!panel.levels.contains(f)) return std::unexpected(ExposureError::missing_series(key));
    const auto lb = factor_level_asof(panel.levels, f, b0);
    const auto le = factor_level_asof(panel.levels, f, e0);
    if (!lb || !le) return std::unexpected(ExposureError::missing_series(key));
    x.push_back(change_rule(f, *lb, *le));
  }
  // One unusable factor move would turn every prediction into NaN, so the replay stops here.
  for (double v : x)
    if (!std::isfinite(v)) return std::unexpected(ExposureError::non_finite());
  for (size_t j = 0; j < x.size(); ++j) out.factor_moves.emplace_back(set.factors[j], x[j]);

  out.vix_at_end = factor_level_asof(panel.levels, FactorId::VixChg, e0);
  std::optional<SectorModelSet> crisis;
  // The VIX at the end of the window decides whether crisis betas are shown, but they too are
  // fitted only on rows up to the base.
  if (out.vix_at_end && *out.vix_at_end >= 30.0) crisis = regime_models_fit(panel, factors, b0, kRegimeCrisis, config);

  // The change on row r starts from the level on row r - 1, so the levels begin one row before the
  // first fitted row.
  const size_t s0 = reference && !reference->rows.empty() ? reference->rows.front() - 1 : 0;
  for (size_t j = 0; j < set.factors.size(); ++j) {
    const FactorId f = set.factors[j];
    const auto& level = panel.levels.at(f).values;
    if (level.empty()) continue;
    const size_t last = std::min(level.size() - 1, b0);
    std::vector<double> moves;
    // Collects overlapping moves of the same length as the window. The bound keeps each one's end
    // at or before the base, so the replayed move is not part of the history it is judged by.
    for (size_t i = s0; i + h <= last; ++i) moves.push_back(change_rule(f, level[i], level[i + h]));
    const FitRange r = fit_range(f, h, moves);
    // Four or fewer moves are too few to judge by, so the factor gets no check and cannot mark the
    // replay as extrapolated.
    if (r.n <= 4) continue;
    const double a = std::fabs(x[j]);
    ShockCheck c;
    c.value = x[j];
    c.horizon_days = h;
    c.sigma_multiple = r.rms > 0 ? a / r.rms : kNaN;
    // Counts past moves at least as large as this one in the sorted sizes: for 1, 2, 3, 5 and a
    // move of 3 the search stops at the third entry and gives 2.
    c.days_at_least =
        static_cast<uint64_t>(r.abs_sorted.end() - std::lower_bound(r.abs_sorted.begin(), r.abs_sorted.end(), a));
    c.n = r.n;
    c.max_abs = r.max_abs;
    c.p99_abs = r.p99_abs;
    c.factor = f;
    // Beyond the maximum is tested first, since such a move is also above the 99th percentile. The
    // count rule matters in short samples: a move under that percentile is still rare when only 9
    // past moves match it.
    c.rarity = a > r.max_abs                             ? ShockRarity::BeyondRange
               : (a > r.p99_abs || c.days_at_least < 10) ? ShockRarity::Rare
                                                         : ShockRarity::Typical;
    out.extrapolated = out.extrapolated || c.rarity == ShockRarity::BeyondRange;
    out.shock_checks.push_back(c);
  }

  std::vector<std::vector<double>> v;
  for (size_t t = b0 + 1; t <= e0; ++t) {
    std::vector<double> day;
    for (FactorId f : set.factors) {
      const auto it = panel.changes.find(f);
      const double d = it != panel.changes.end() && t < it->second.size() ? it->second[t] : kNaN;
      // A missing change counts as no move, so the day still adds its base variance instead of
      // making the whole band NaN.
      day.push_back(std::isfinite(d) ? d : 0.0);
    }
    v.push_back(std::move(day));
  }

  const auto spy_base = close_asof(panel.closes, kBenchmarkTicker, b0);
  const auto spy_end = close_asof(panel.closes, kBenchmarkTicker, e0);
  const auto spy_ret = panel.returns.find(std::string(kBenchmarkTicker));
  // The CAPM baseline needs the benchmark's close at both ends and its return series; otherwise
  // its predictions stay NaN.
  const bool capm = spy_base && spy_end && spy_ret != panel.returns.end();
  const double m_spy = capm ? std::log(*spy_end / *spy_base) : kNaN;

  double drift = 0;
  for (const auto& f : set.fits) {
    const auto pb = close_asof(panel.closes, f.ticker, b0);
    const auto pe = close_asof(panel.closes, f.ticker, e0);
    // A sector without both prices gets no row here and is listed among those not replayed further
    // down.
    if (!pb || !pe) continue;
    ReplayRow row;
    row.ticker = f.ticker;
    row.realised = std::log(*pe / *pb);
    row.pred = dot(f.betas, x);
    row.se = std::sqrt(parameter_variance(x, f.cov, f.factors.size()));
    const double c = window_band_variance(f.band, v);
    row.cond_resid_sd = std::sqrt(f.resid_var_ratio * c);
    // Uncertainty in the betas and residual noise are independent sources, so their variances add:
    // 0.03 and 0.04 combine to 0.05.
    row.cond_sd = std::sqrt(row.se * row.se + f.resid_var_ratio * c);
    // The calm band ignores how rough the days were and scales with time alone: a daily residual
    // of 0.01 over 25 days gives 0.05 before the beta uncertainty.
    row.calm_sd = std::sqrt(row.se * row.se + static_cast<double>(h) * f.resid_sd * f.resid_sd);
    row.z_cond = (row.realised - row.pred) / row.cond_sd;
    row.z_calm = (row.realised - row.pred) / row.calm_sd;
    row.capm_pred = kNaN;
    if (capm) {
      const auto& yr = panel.returns.at(f.ticker);
      std::vector<double> y, xs;
      // The benchmark beta is estimated on the same rows as the sector's factor model, so the two
      // compete on equal data. Gaps become NaN to keep both columns the same length.
      for (size_t r : f.rows) {
        y.push_back(r < yr.size() ? yr[r] : kNaN);
        xs.push_back(r < spy_ret->second.size() ? spy_ret->second[r] : kNaN);
      }
      const std::vector<std::vector<double>> cols = {xs};
      if (auto fit = ols_fit(y, cols, 0)) row.capm_pred = fit->beta[0] * m_spy;
    }
    // The crisis prediction is only reported beside the main one; scores and bands do not use it.
    if (crisis)
      for (const auto& cf : crisis->fits)
        if (cf.ticker == f.ticker) {
          row.crisis_pred = dot(cf.betas, x);
          break;
        }
    // Predictions leave out the intercept, and this adds up what that omits: an alpha of 0.0002 a
    // day over 60 days is 0.012, or 1.2 log points.
    drift += f.alpha * static_cast<double>(h);
    row.crps = normal_crps(row.z_cond, row.cond_sd);
    row.within_1sd = 1.0 >= std::fabs(row.z_cond);
    row.within_2sd = std::fabs(row.z_cond) <= 2.0;
    row.within_calm_2sd = std::fabs(row.z_calm) <= 2.0;
    out.rows.push_back(std::move(row));
  }

  const size_t n = out.rows.size();
  const double nd = static_cast<double>(n);
  std::vector<double> pred, capm_pred, zero(n, 0.0);
  double mean_real = 0, sum_2sd = 0, sum_crps = 0;
  for (const auto& r : out.rows) {
    out.within_1sd += r.within_1sd;
    out.within_2sd += r.within_2sd;
    out.within_calm_2sd += r.within_calm_2sd;
    pred.push_back(r.pred);
    capm_pred.push_back(r.capm_pred);
    mean_real += r.realised;
    sum_2sd += 2 * r.cond_sd;
    sum_crps += r.crps;
  }
  mean_real /= nd;
  // The positions are fixed, since the check text picks the baselines by index. Passing true for
  // the model also guarantees the two optionals read just below.
  out.scoreboard[0] = score("model", out.rows, pred, true);
  out.scoreboard[1] = score("CAPM (SPY beta x SPY move)", out.rows, capm_pred, true);
  out.scoreboard[2] = score("zero", out.rows, zero, false);
  out.spearman = *out.scoreboard[0].spearman;
  out.sign_hits = *out.scoreboard[0].sign_hits;
  out.rmse = out.scoreboard[0].rmse;
  double ss_res = 0, ss_tot = 0;
  for (const auto& r : out.rows) {
    ss_res += (r.realised - r.pred) * (r.realised - r.pred);
    ss_tot += (r.realised - mean_real) * (r.realised - mean_real);
  }
  // Compares the errors with the spread of realised moves around their mean. It turns negative
  // when the model does worse than that mean: 0.03 against 0.02 gives -0.5.
  out.cross_r2 = ss_tot > 0 ? 1 - ss_res / ss_tot : kNaN;
  out.mean_2sd = sum_2sd / nd;
  out.cross_sd = std::sqrt(ss_tot / nd);
  out.mean_crps = sum_crps / nd;
  out.omitted_drift_pts = 100 * drift / std::max(nd, 1.0);
  out.beats_capm = out.scoreboard[1].rmse > out.rmse;
  // A band this wide would hold almost any outcome. A mean half-width of 0.24 against a dispersion
  // of 0.10 exceeds 0.20 and is flagged.
  out.vacuous = out.mean_2sd > 2 * out.cross_sd;

  out.not_replayed = set.errors;
  // Every sector in the table ends up either scored or listed with a reason; those with a fit
  // error are already in the list and are not added twice.
  for (const auto& s : SECTORS) {
    const auto has = [&](std::string_view t) {
      return std::any_of(out.rows.begin(), out.rows.end(), [&](const ReplayRow& r) { return r.ticker == t; }) ||
             std::any_of(out.not_replayed.begin(), out.not_replayed.end(), [&](const auto& e) { return e.first == t; });
    };
    if (!has(s.ticker)) out.not_replayed.emplace_back(std::string(s.ticker), "no price at base or end");
  }

  if (reference)
    for (size_t r : reference->rows) {
      // The stress test uses the VIX close of the day before, and row 0 has none.
      if (r == 0) continue;
      const auto lv = factor_level_asof(panel.levels, FactorId::VixChg, r - 1);
      if (lv && *lv >= 30.0) ++out.crisis_fit_days;
    }
  out.crisis_in_fit = out.crisis_fit_days >= 20;
  out.composition_breaks = composition_breaks_in(reference);

  // Only sectors that were scored join the basket, so its result can be compared with the table.
  // If the basket cannot be fitted, the rest of the result is still returned.
  std::vector<std::pair<std::string, double>> members;
  for (const auto& r : out.rows) members.emplace_back(r.ticker, 1.0);
  if (auto b = basket_fit(panel, members, set.factors, b0, out.fit_window, std::nullopt, nullptr)) {
    BasketReplay br;
    br.pred = dot(b->betas, x);
    const double se = std::sqrt(parameter_variance(x, b->cov, b->factors.size()));
    const double c = window_band_variance(b->band, v);
    const double mm = static_cast<double>(members.size());
    // Averages simple returns each day and then takes the log, which amounts to equal weights
    // restored daily: +2 % and -1 % give log(1.005). A missing return counts as zero and the
    // divisor stays the same.
    for (size_t t = b0 + 1; t <= e0; ++t) {
      double s = 0;
      for (const auto& [ticker, w] : members) {
        const auto& ret = panel.returns.at(ticker);
        const double rv = t < ret.size() ? ret[t] : kNaN;
        if (std::isfinite(rv)) s += std::exp(rv) - 1;
      }
      br.realised += std::log(1 + s / mm);
    }
    br.cond_sd = std::sqrt(se * se + b->resid_var_ratio * c);
    br.calm_sd = std::sqrt(se * se + static_cast<double>(h) * b->resid_sd * b->resid_sd);
    br.z_cond = (br.realised - br.pred) / br.cond_sd;
    br.within_2sd = std::fabs(br.z_cond) <= 2;
    br.within_calm_2sd = std::fabs((br.realised - br.pred) / br.calm_sd) <= 2;
    out.basket = br;
  }

  out.base = panel_day_text(panel.days, b0);
  out.end = panel_day_text(panel.days, e0);
  out.cutoff = format_day_iso(panel.days[b0]);
  out.basis = std::string(panel.latest_vintage ? kBasisLatest : kBasisAsOf);
  out.window = window;
  out.days = h;
  out.latest_vintage = panel.latest_vintage;
  return out;
}

// Joins the warnings that apply in a fixed order, starting with the one that invalidates the
// bands; the result is empty when none does.
std::string risk_flags_text(const ReplayResult& r) {
  std::vector<std::string_view> parts;
  if (r.extrapolated) parts.emplace_back("EXTRAPOLATED (bands not valid)");
  if (r.vacuous) parts.emplace_back("VACUOUS (band wider than 2x the realised dispersion)");
  if (r.crisis_in_fit) parts.emplace_back("crisis data inside the fit window");
  if (!r.composition_breaks.empty()) parts.emplace_back("ETF composition break inside the fit window");
  if (!r.beats_capm) parts.emplace_back("does not beat the CAPM baseline");
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "; ";
    out += parts[i];
  }
  return out;
}

}  // namespace qx::macro
