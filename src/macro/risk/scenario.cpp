/*
 * Turns hypothetical factor shocks into sector percentage moves with 2 sd bands. The central path
 * matches each shock to a position in the set's factor list, converts it to the unit of that
 * factor's beta, optionally fills the unshocked factors from a covariance, then multiplies the
 * vector by each sector's betas. That vector stays in the set's factor order, so betas,
 * covariances, ranges and band scales must follow the same order. Sums and variances are kept in
 * log terms and become simple percent only at the end. The remaining functions weight sector
 * results into a portfolio move and word the outcome.
 */
#include "macro/risk/scenario.hpp"

#include <algorithm>
#include <cmath>

#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/exposure/ols.hpp"

namespace qx::macro {

namespace {

// The unit a factor's beta is fitted per, and its message text.
FactorChangeRule factor_rule(FactorId f) {
  return factor_series(f).rule;
}

// Gives the size of one unit as a decimal fraction, or nothing for a unit that has no fixed linear
// one.
std::optional<double> to_decimal(ShockUnit u) {
  switch (u) {
    case ShockUnit::Percent:
    case ShockUnit::PercentagePoints:
      return 0.01;
    case ShockUnit::BasisPoints:
      return 0.0001;
    case ShockUnit::Fraction:
      return 1.0;
    case ShockUnit::LogPercent:
    case ShockUnit::IndexPoints:
      return std::nullopt;
  }
  return std::nullopt;
}

// Returns the shock in the unit the factor's beta is fitted per, or nothing when the two units
// cannot be reconciled; scenario_apply turns that into a units error.
std::optional<double> convert(const FactorShock& s, FactorId f) {
  switch (factor_rule(f)) {
    case FactorChangeRule::BasisPoints: {
      if (s.unit == ShockUnit::BasisPoints) return s.value;
      // These two must leave before the next line, because to_decimal is empty for them and is
      // dereferenced there unchecked.
      if (s.unit == ShockUnit::LogPercent || s.unit == ShockUnit::IndexPoints) return std::nullopt;
      // Goes through the decimal fraction: 0.5 percentage points is 0.5 * 0.01 / 0.0001 = 50 bp. A
      // huge input can overflow here, hence the finite check.
      const double v = (s.value * *to_decimal(s.unit)) / 0.0001;
      if (!std::isfinite(v)) return std::nullopt;
      return v;
    }
    case FactorChangeRule::LogPercent: {
      if (s.unit == ShockUnit::LogPercent) return s.value;
      double simple;
      if (s.unit == ShockUnit::Percent)
        simple = s.value / 100;
      else if (s.unit == ShockUnit::Fraction)
        simple = s.value;
      else
        return std::nullopt;
      // A fall of 100 % or more has no logarithm. Written as a negation so that NaN is refused
      // too.
      if (!(simple > -1)) return std::nullopt;
      // A simple +3 % becomes 100 * ln(1.03), about 2.96 log-percent.
      return 100 * std::log(1 + simple);
    }
    case FactorChangeRule::Points:
      if (s.unit == ShockUnit::IndexPoints) return s.value;
      return std::nullopt;
  }
  return std::nullopt;
}

// Takes a log move as a plain number, not in log-percent: 0.05 gives about 5.13.
double pct(double log_move) {
  return (std::exp(log_move) - 1) * 100;
}

}  // namespace

std::string_view factor_unit_text(FactorId f) {
  switch (factor_rule(f)) {
    case FactorChangeRule::Points:
      return "index points";
    case FactorChangeRule::BasisPoints:
      return "basis points";
    case FactorChangeRule::LogPercent:
      return "log-percent";
  }
  return "index points";
}

std::string_view shock_unit_text(ShockUnit u) {
  switch (u) {
    case ShockUnit::Percent:
      return "percent";
    case ShockUnit::LogPercent:
      return "log-percent";
    case ShockUnit::PercentagePoints:
      return "percentage points";
    case ShockUnit::BasisPoints:
      return "basis points";
    case ShockUnit::Fraction:
      return "fraction";
    case ShockUnit::IndexPoints:
      return "index points";
  }
  return "index points";
}

// Adds the HYPOTHETICAL prefix itself, so callers pass the bare label.
MacroScenario scenario_new(std::string id, std::string_view label, std::vector<FactorShock> shocks) {
  return MacroScenario{std::move(id), "HYPOTHETICAL: " + std::string(label), std::move(shocks), {}};
}

// The keys must equal factor_key of a factor in the set, otherwise the shock only ends up in
// unused_shocks. In the twists the 2y move is implied by the other two: 25 - 50 = -25 bp.
std::vector<MacroScenario> scenario_library() {
  using U = ShockUnit;
  return {
      scenario_new("vix_plus_10", "VIX +10 index points", {{"vix_chg", 10, U::IndexPoints}}),
      scenario_new("y10_plus_50bp", "US 10y yield +50 bp", {{"us10y_chg_bp", 50, U::BasisPoints}}),
      scenario_new("y10_minus_50bp", "US 10y yield -50 bp", {{"us10y_chg_bp", -50, U::BasisPoints}}),
      scenario_new("usd_plus_3pct", "broad USD index +3 % (simple, = +2.96 log-%)", {{"usd_broad_pct", 3, U::Percent}}),
      scenario_new("brent_plus_15pct", "Brent +15 % (simple, = +13.98 log-%)", {{"brent_pct", 15, U::Percent}}),
      scenario_new("curve_steepener_twist", "10y +25 bp and 2s10s +50 bp (2y -25 bp)",
                   {{"us10y_chg_bp", 25, U::BasisPoints}, {"curve_2s10s_chg_bp", 50, U::BasisPoints}}),
      scenario_new("curve_flattener_twist", "10y -25 bp and 2s10s -50 bp (2y +25 bp)",
                   {{"us10y_chg_bp", -25, U::BasisPoints}, {"curve_2s10s_chg_bp", -50, U::BasisPoints}}),
  };
}

// An unknown shock key is only reported in the result, while a unit mismatch, a covariance of the
// wrong shape or a singular block of named factors ends the call with an error.
std::expected<ScenarioResult, ExposureError> scenario_apply(const SectorModelSet& set, const MacroScenario& scenario,
                                                            const FactorCovariance* covariance) {
  const size_t n = set.factors.size();
  std::vector<double> x(n, 0.0);
  // Tells a factor shocked by 0 from one not named at all: with a covariance the first is pinned
  // at 0, the second moves along.
  std::vector<bool> marked(n, false);
  ScenarioResult res;
  res.id = scenario.id;
  res.description = scenario.description;
  for (const auto& s : scenario.shocks) {
    size_t pos = n;
    for (size_t i = 0; i < n; ++i)
      if (factor_key(set.factors[i]) == s.key) {
        pos = i;
        break;
      }
    if (pos == n) {
      res.unused_shocks.push_back(s.key);
      continue;
    }
    auto v = convert(s, set.factors[pos]);
    if (!v)
      return std::unexpected(ExposureError::units(s.key + " shock in " + std::string(shock_unit_text(s.unit)) +
                                                  " cannot be applied to a beta per " +
                                                  std::string(factor_unit_text(set.factors[pos]))));
    // Assigned, not added: when a key occurs twice, the later shock replaces the earlier one.
    x[pos] = *v;
    marked[pos] = true;
  }
  std::vector<size_t> named, free;
  for (size_t i = 0; i < n; ++i) (marked[i] ? named : free).push_back(i);
  // A covariance over another factor list is the caller's error: refuse it rather than
  // read outside the matrix.
  if (covariance && (covariance->n != n || covariance->values.size() != n * n))
    return std::unexpected(ExposureError::shape());
  // The free factors take their expected move given the named ones: their covariance with the
  // named block, times that block's inverse, times the named shocks. With one named factor of
  // variance 4, a covariance of 2 and a shock of 10, the free factor moves 2 / 4 * 10 = 5.
  if (covariance && !named.empty()) {
    const size_t k = named.size();
    const auto& v = covariance->values;
    std::vector<double> vss(k * k);
    for (size_t a = 0; a < k; ++a)
      for (size_t b = 0; b < k; ++b) vss[a * k + b] = v[named[a] * n + named[b]];
    auto inv = invert_matrix(vss, k);
    if (!inv) return std::unexpected(ExposureError::singular());
    // Reads named entries of x and writes free ones, so the order of the loop does not affect the
    // result.
    for (size_t u : free) {
      double s = 0;
      for (size_t a = 0; a < k; ++a)
        for (size_t b = 0; b < k; ++b) s += v[u * n + named[a]] * (*inv)[a * k + b] * x[named[b]];
      x[u] = s;
    }
  }
  bool beyond = false;
  for (size_t i = 0; i < n; ++i) {
    // Only shocks given by the scenario are classed; moves filled in from the covariance are not.
    // A factor without a fit range is skipped as well.
    if (!marked[i] || x[i] == 0 || i >= set.ranges.size()) continue;
    const FitRange& r = set.ranges[i];
    const double a = std::fabs(x[i]);
    ShockCheck c;
    c.value = x[i];
    c.horizon_days = r.horizon_days;
    c.sigma_multiple = r.rms > 0 ? a / r.rms : std::nan("");
    // Counts the days with a move at least this large; abs_sorted must be ascending. For {1, 2, 2,
    // 5} and a = 2 the search stops at index 1, which leaves 3 days.
    c.days_at_least =
        static_cast<uint64_t>(r.abs_sorted.end() - std::lower_bound(r.abs_sorted.begin(), r.abs_sorted.end(), a));
    c.n = r.n;
    c.max_abs = r.max_abs;
    c.p99_abs = r.p99_abs;
    c.factor = r.factor;
    // Strictly above, so a shock equal to the largest recorded move is still inside the range,
    // though it counts as rare when fewer than 10 days reached it.
    if (a > r.max_abs)
      c.rarity = ShockRarity::BeyondRange;
    else if (a > r.p99_abs || c.days_at_least < 10)
      c.rarity = ShockRarity::Rare;
    else
      c.rarity = ShockRarity::Typical;
    beyond = beyond || c.rarity == ShockRarity::BeyondRange;
    res.shock_checks.push_back(c);
  }
  for (const auto& f : set.fits) {
    SectorScenarioResult s;
    s.ticker = f.ticker;
    const size_t k = f.factors.size();
    double mu = 0;
    // x follows set.factors while the label comes from the fit, so both lists must be in the same
    // order.
    for (size_t j = 0; j < std::min(f.betas.size(), n); ++j) {
      const double c = f.betas[j] * x[j];
      mu += c;
      s.contributions.emplace_back(f.factors[j], c);
    }
    s.se_log = std::sqrt(parameter_variance(x, f.cov, k));
    // Sum of squared moves, each measured in its own band scale: a move of 10 on a scale of 2 adds
    // 25. A zero scale is left out to avoid dividing by it.
    double d2 = 0;
    for (size_t j = 0; j < std::min(f.band.scales.size(), n); ++j)
      if (f.band.scales[j] > 0) {
        const double z = x[j] / f.band.scales[j];
        d2 += z * z;
      }
    const double se2 = s.se_log * s.se_log;
    // Variances add up. The conditional band widens with the size of the shock through slope * d2,
    // while the plain one keeps the constant residual sd.
    s.cond_sd = std::sqrt(se2 + f.band.base + f.band.slope * d2);
    s.plain_sd = std::sqrt(se2 + f.resid_sd * f.resid_sd);
    s.log_move = mu;
    s.central_pct = pct(mu);
    // The band is symmetric in log terms, not in percent: mu = -0.05 and sd = 0.02 give about -8.6
    // % and -1.0 % around -4.9 %.
    s.cond_low_pct = pct(mu - 2 * s.cond_sd);
    s.cond_high_pct = pct(mu + 2 * s.cond_sd);
    s.plain_low_pct = pct(mu - 2 * s.plain_sd);
    s.plain_high_pct = pct(mu + 2 * s.plain_sd);
    // One shock beyond its range marks every sector of the result.
    s.extrapolated = beyond;
    s.first_date = format_day_iso(f.first_day);
    s.last_date = format_day_iso(f.last_day);
    s.t_stats = f.t_hac;
    s.betas = f.betas;
    s.r2 = f.r2;
    s.n = f.n;
    s.window = f.window;
    res.sectors.push_back(std::move(s));
    res.any_latest_vintage = res.any_latest_vintage || f.vintage == VintageBasis::LatestVintage;
  }
  for (size_t i = 0; i < n; ++i) res.factor_moves.emplace_back(set.factors[i], x[i]);
  // The basis text is taken from the first fit; without fits it stays empty.
  if (!set.fits.empty()) res.basis = std::string(set.fits.front().latest_vintage ? kBasisLatest : kBasisAsOf);
  return res;
}

// All or nothing: the first failing scenario discards the results before it. Results keep the
// order of the input.
std::expected<std::vector<ScenarioResult>, ExposureError> scenario_apply_all(const SectorModelSet& set,
                                                                             std::span<const MacroScenario> scenarios,
                                                                             const FactorCovariance* covariance) {
  std::vector<ScenarioResult> out;
  for (const auto& s : scenarios) {
    auto r = scenario_apply(set, s, covariance);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Returns the first match as a pointer into the caller's storage, valid only while that lives, or
// null.
const SectorScenarioResult* sector_result_by_ticker(std::span<const SectorScenarioResult> sectors,
                                                    std::string_view ticker) {
  for (const auto& s : sectors)
    if (s.ticker == ticker) return &s;
  return nullptr;
}

double parameter_variance(std::span<const double> x, std::span<const double> cov, size_t k) {
  double q = 0;
  // The stride stays k even when x is shorter, so a short x uses the leading block of the matrix.
  for (size_t i = 0; i < k && i < x.size(); ++i)
    for (size_t j = 0; j < k && j < x.size(); ++j)
      if (i * k + j < cov.size()) q += x[i] * cov[i * k + j] * x[j];
  // Rounding can leave the form slightly below zero, and callers take its square root.
  return std::max(0.0, q);
}

// Averages simple percent moves with the holdings scaled to sum to 1. A holding without a sector
// result adds nothing but keeps its weight: half in a sector at +4 % and half in an unknown one
// gives +2 %.
double portfolio_scenario_move(std::span<const SectorScenarioResult> sectors,
                               std::span<const std::pair<std::string, double>> holdings) {
  if (holdings.empty() || sectors.empty()) return 0;
  double total = 0;
  for (const auto& h : holdings) total += h.second;
  if (!(total != 0)) return 0;
  double move = 0;
  for (const auto& h : holdings)
    if (const auto* s = sector_result_by_ticker(sectors, h.first)) move += h.second / total * s->central_pct;
  return move;
}

std::string factor_shock_text(FactorId factor, double value) {
  switch (factor) {
    case FactorId::VixChg:
      return "VIX " + format_fixed(value, 1, true) + " pts";
    case FactorId::Us10yChgBp:
      return "10y " + format_fixed(value, 0, true) + " bp";
    case FactorId::Curve2s10sChgBp:
      return "2s10s " + format_fixed(value, 0, true) + " bp";
    case FactorId::HyOasChgBp:
      return "HY OAS " + format_fixed(value, 0, true) + " bp";
    // Both values are log-percent, so the simple figure is derived: 14.0 prints as +14.0 log-%
    // (+15.0 % simple).
    case FactorId::UsdBroadPct:
    case FactorId::BrentPct: {
      const char* name = factor == FactorId::UsdBroadPct ? "USD" : "Brent";
      return std::string(name) + " " + format_fixed(value, 1, true) + " log-% (" +
             format_fixed((std::exp(value / 100) - 1) * 100, 1, true) + " % simple)";
    }
  }
  return {};
}

std::vector<std::string> factor_shock_texts(std::span<const std::pair<FactorId, double>> moves) {
  std::vector<std::string> out;
  for (const auto& [f, v] : moves) out.push_back(factor_shock_text(f, v));
  return out;
}

std::string band_edge_text(bool basket_bands, double basket_cond_low_pct, double basket_central_pct,
                           double loss_cap_pct, bool central_breach, EdgeBreach edge_breach) {
  std::string out = "central estimate " + format_fixed(basket_central_pct, 2, true) + " %";
  if (central_breach) out += " (BREACH)";
  out += "; ";
  // Without a band the cap is reported as not verifiable instead of passed.
  if (edge_breach != EdgeBreach::None && basket_bands)
    out += "band low edge " + format_fixed(basket_cond_low_pct, 2, true) + " % (2 sd, conditional residual); cap " +
           format_fixed(loss_cap_pct, 0) +
           " %: " + (edge_breach == EdgeBreach::Breach ? "BREACH at the band edge" : "no breach at the band edge");
  else
    out += "no band (EXTRAPOLATED, outside the fitted range); cap " + format_fixed(loss_cap_pct, 0) +
           " %: NOT VERIFIABLE, the loss is unbounded by this model";
  out += "; partial effect, other factors fixed unless co-movement";
  return out;
}

}  // namespace qx::macro
