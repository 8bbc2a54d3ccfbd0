/*
 * Runs one scenario through all the beta sets of a risk card and gathers the spread of outcomes
 * around one leading estimate. The default window set is applied first; its factor moves fix the
 * VIX level after the shock, and that level decides whether the crisis betas lead. Further
 * applications and two alternative estimates then widen the sector and basket ranges. The basket
 * band is computed last from the fit that belongs to the leading betas, and is left out when a
 * shock lies beyond its fitted range. An error in any application ends the study.
 */
#include "macro/risk/stress.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "macro/core/numbers.hpp"

namespace qx::macro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr std::string_view kNoteVix =
    "VIX: the CBOE close is stamped 16:15 ET but ETFs close at 16:00, so the regressor holds 15 minutes of "
    "post-close information (the contemporaneous VIX beta and R2 are slightly inflated). No 16:00 value is "
    "recorded, so the sensitivity cannot be measured here: label only.";
constexpr std::string_view kNoteUsd =
    "USD: FRED broad index is the H.10 noon-NY rate, before the US close; same attenuation as Brent, Dimson summed "
    "betas are in the model range. History of this index is restated when trade weights change.";
constexpr std::string_view kNoteBrent =
    "Brent: EIA London assessment is set before the US close, so same-day US news lands in the NEXT row's change; "
    "the contemporaneous beta is attenuated. Lead-lag (Dimson) summed betas are in the model range.";

// One complete application of the scenario under one set of betas, with or without co-movement.
struct Member {
  std::string label;
  ScenarioResult result;
};
// An alternative estimate that yields only a percentage move per ticker, with no bands.
struct Group {
  std::string label;
  std::vector<std::pair<std::string, double>> moves;
};

// Smallest and largest of the values, NaN ignored; NaN for both when none is a number.
std::pair<double, double> span_of(const std::vector<double>& v) {
  // NaN marks "nothing seen yet", so the first real number sets both ends.
  double lo = kNaN, hi = kNaN;
  for (double x : v) {
    if (std::isnan(x)) continue;
    if (std::isnan(lo) || x < lo) lo = x;
    if (std::isnan(hi) || x > hi) hi = x;
  }
  return {lo, hi};
}

}  // namespace

std::expected<StressStudy, ExposureError> stress_study(const RiskCard& card, const MacroScenario& scenario,
                                                       bool co_movement) {
  if (card.default_set >= card.model_sets.size()) return std::unexpected(ExposureError::shape());
  // A null covariance means partial effects: the factors not named stay at zero.
  const FactorCovariance* cov = card.covariance && co_movement ? &*card.covariance : nullptr;
  const SectorModelSet& window_set = card.model_sets[card.default_set];
  auto window = scenario_apply(window_set, scenario, cov);
  if (!window) return std::unexpected(window.error());
  // Moves in the window set's factor order. The lead-lag, convexity and basket band steps below
  // index this vector, so their betas and covariances must share that order.
  std::vector<double> x;
  for (const auto& m : window->factor_moves) x.push_back(m.second);

  StressStudy out;
  out.co_movement = co_movement;
  const auto vix_it = std::find(card.factors.begin(), card.factors.end(), FactorId::VixChg);
  const bool has_vix = vix_it != card.factors.end();
  // The position in card.factors also serves as the index into x. Without a VIX factor it is one
  // past the end and is not used.
  const size_t m = static_cast<size_t>(vix_it - card.factors.begin());
  std::optional<double> level;
  bool level_from_shock = false;
  // The regime follows the level after the shock: a recorded 18 with a +10 shock is judged at 28.
  // If VIX is a factor but no level is recorded, the level stays unknown and the label falls back
  // to calm.
  if (has_vix) {
    if (card.vix_level && m < x.size()) {
      level = *card.vix_level + x[m];
      level_from_shock = true;
    }
  } else {
    level = card.vix_level;
  }
  out.regime_vix = level;
  out.regime_label = std::string(level ? vix_regime_of_level(*level) : kRegimeCalm);

  const SectorModelSet* crisis_set = nullptr;
  for (const auto& [label, set] : card.regime_sets)
    if (label == kRegimeCrisis) {
      crisis_set = &set;
      break;
    }
  // Both are needed: a crisis level on a card without a crisis set keeps the window betas in the
  // lead.
  out.crisis_lead = out.regime_label == kRegimeCrisis && crisis_set != nullptr;
  ScenarioResult lead;
  if (out.crisis_lead) {
    auto r = scenario_apply(*crisis_set, scenario, cov);
    if (!r) return std::unexpected(r.error());
    lead = std::move(*r);
  } else {
    // A copy, because window is read again for each sector's window_central_pct.
    lead = *window;
  }

  std::vector<Member> members;
  // Runs both modes whenever the card has a covariance, whatever co_movement says, so the range
  // covers both. Three sets with a covariance give six members.
  auto add_modes = [&](const SectorModelSet& set, const std::string& prefix) -> std::optional<ExposureError> {
    const bool with_cov = card.covariance.has_value();
    for (int mode = 0; mode < (with_cov ? 2 : 1); ++mode) {
      auto r = scenario_apply(set, scenario, mode == 1 ? &*card.covariance : nullptr);
      if (!r) return r.error();
      members.push_back({prefix + (mode == 1 ? "co-move" : "partial"), std::move(*r)});
    }
    return std::nullopt;
  };
  for (const auto& set : card.model_sets)
    if (auto e = add_modes(set, std::to_string(set.window) + "d window, ")) return std::unexpected(*e);
  for (const auto& [label, set] : card.regime_sets)
    if (!label.starts_with("stressed"))
      if (auto e = add_modes(set, label + " betas, ")) return std::unexpected(*e);

  std::vector<Group> groups;
  if (!card.dimson_fits.empty()) {
    Group g{"lead-lag (Dimson) betas", {}};
    for (const auto& f : card.dimson_fits) {
      double s = 0;
      for (size_t i = 0; i < f.beta_summed.size() && i < x.size(); ++i) s += f.beta_summed[i] * x[i];
      g.moves.emplace_back(f.ticker, (std::exp(s) - 1) * 100);
    }
    groups.push_back(std::move(g));
  }
  // level_from_shock has to be tested first: it guarantees that m is inside x and that vix_level
  // holds a value, which is dereferenced below.
  if (level_from_shock && x[m] != 0 && !card.convexity_fits.empty()) {
    Group g{"convexity + VIX-level interaction", {}};
    const double z = x[m];
    for (const auto& c : card.convexity_fits) {
      const auto fit = std::find_if(window_set.fits.begin(), window_set.fits.end(),
                                    [&](const SectorFit& f) { return f.ticker == c.ticker; });
      if (fit == window_set.fits.end()) continue;
      double other = 0;
      // The VIX entry is left out because the convexity fit supplies that part itself; the other
      // factors keep their window betas.
      for (size_t i = 0; i < x.size() && i < fit->betas.size(); ++i)
        if (i != m) other += fit->betas[i] * x[i];
      // Quadratic in the shock, plus an interaction that vanishes when the card's level equals
      // level_mean. The level used is the one before the shock.
      const double log_move = (*card.vix_level - c.level_mean) * (z * c.d) + c.c * z * z + c.b * z + other;
      g.moves.emplace_back(c.ticker, (std::exp(log_move) - 1) * 100);
    }
    groups.push_back(std::move(g));
  }
  for (const auto& mb : members) out.member_labels.push_back(mb.label);
  for (const auto& g : groups) out.member_labels.push_back(g.label);

  // Only sectors of the leading result get a range; a ticker found solely in other members is not
  // listed.
  for (const auto& s : lead.sectors) {
    std::vector<double> v;
    for (const auto& mb : members)
      if (const auto* r = sector_result_by_ticker(mb.result.sectors, s.ticker)) v.push_back(r->central_pct);
    for (const auto& g : groups) {
      const auto it = std::find_if(g.moves.begin(), g.moves.end(), [&](const auto& p) { return p.first == s.ticker; });
      if (it != g.moves.end()) v.push_back(it->second);
    }
    // The leading estimate is included, so the range cannot exclude it.
    v.push_back(s.central_pct);
    SectorStressRange r;
    r.ticker = s.ticker;
    r.lead = s;
    std::tie(r.range_low_pct, r.range_high_pct) = span_of(v);
    const auto* w = sector_result_by_ticker(window->sectors, s.ticker);
    r.window_central_pct = w ? w->central_pct : kNaN;
    out.sector_ranges.push_back(std::move(r));
  }

  out.basket_central_pct = portfolio_scenario_move(lead.sectors, card.basket_weights);
  std::vector<double> bv;
  for (const auto& mb : members) bv.push_back(portfolio_scenario_move(mb.result.sectors, card.basket_weights));
  for (const auto& g : groups) {
    // An empty group would divide by zero. The others enter as the plain mean of their tickers: -2
    // and -4 give -3.
    if (g.moves.empty()) continue;
    double s = 0;
    for (const auto& p : g.moves) s += p.second;
    bv.push_back(s / static_cast<double>(g.moves.size()));
  }
  bv.push_back(out.basket_central_pct);
  std::tie(out.range_low_pct, out.range_high_pct) = span_of(bv);

  // The band must come from the same regime as the leading betas. If that fit is absent the
  // pointer stays null and no band is drawn.
  const SectorFit* band_fit = nullptr;
  if (out.crisis_lead) {
    for (const auto& [label, f] : card.regime_baskets)
      if (label == kRegimeCrisis) {
        band_fit = &f;
        break;
      }
  } else if (card.basket) {
    band_fit = &*card.basket;
  }
  const bool beyond = std::any_of(lead.shock_checks.begin(), lead.shock_checks.end(),
                                  [](const ShockCheck& c) { return c.rarity == ShockRarity::BeyondRange; });
  if (band_fit && !beyond) {
    // Back to log terms, where the band is symmetric: -3 % becomes about -0.0305.
    const double mu = std::log(1 + out.basket_central_pct / 100);
    const double p = parameter_variance(x, band_fit->cov, band_fit->factors.size());
    const double cond_sd =
        std::sqrt(band_fit->band.base + band_fit->band.slope * band_move_size(band_fit->band, x) + p);
    const double calm_sd = std::sqrt(band_fit->resid_sd * band_fit->resid_sd + p);
    out.basket_cond_low_pct = (std::exp(mu - 2 * cond_sd) - 1) * 100;
    out.basket_cond_high_pct = (std::exp(mu + 2 * cond_sd) - 1) * 100;
    out.basket_plain_low_pct = (std::exp(mu - 2 * calm_sd) - 1) * 100;
    out.basket_plain_high_pct = (std::exp(mu + 2 * calm_sd) - 1) * 100;
    out.basket_bands = true;
    // Strictly below the cap: a low edge of exactly -5 % is no breach. When this block is skipped
    // the value stays None, which band_edge_text words as not verifiable.
    out.edge_breach = out.basket_cond_low_pct < -kStressLossCapPct ? EdgeBreach::Breach : EdgeBreach::NoBreach;
  }
  // Judged even when there is no band.
  out.central_breach = out.basket_central_pct < -kStressLossCapPct;
  out.loss_cap_pct = kStressLossCapPct;

  // Only shocks named by the scenario have a check, so a factor that merely moves along brings no
  // timing note.
  for (const auto& c : lead.shock_checks) {
    if (c.factor == FactorId::VixChg) out.timing_notes.emplace_back(kNoteVix);
    if (c.factor == FactorId::UsdBroadPct) out.timing_notes.emplace_back(kNoteUsd);
    if (c.factor == FactorId::BrentPct) out.timing_notes.emplace_back(kNoteBrent);
  }
  const ShockCheck* largest = nullptr;
  // With >= the later of two equal multiples wins.
  for (const auto& c : lead.shock_checks)
    if (!largest || total_order_key(c.sigma_multiple) >= total_order_key(largest->sigma_multiple)) largest = &c;
  // Stays empty when the card has no panel or no shock was checked.
  if (largest && card.panel) out.analogues = analogue_days(*card.panel, largest->factor, largest->value, card.end);

  out.id = scenario.id;
  out.description = scenario.description;
  out.factor_moves = lead.factor_moves;
  out.shock_checks = lead.shock_checks;
  return out;
}

std::string stress_band_edge_text(const StressStudy& s) {
  return band_edge_text(s.basket_bands, s.basket_cond_low_pct, s.basket_central_pct, s.loss_cap_pct, s.central_breach,
                        s.edge_breach);
}

}  // namespace qx::macro
