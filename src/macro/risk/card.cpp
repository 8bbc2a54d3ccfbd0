/*
 * Assembles a risk card from many separate fits over one panel, and renders the VIX shock as one
 * sentence per sector. risk_card_build treats the model set of the default window as the only
 * mandatory piece; the regime, covariance, lead-factor, convexity and basket parts are left out
 * when their fit gives nothing. vix_shock_card takes a single fitted set, runs a one-factor
 * scenario through scenario_apply, and builds its text, ranking and title from that result, so the
 * sentences and the attached numbers agree.
 */
#include "macro/risk/card.hpp"

#include <algorithm>
#include <cmath>

#include "macro/core/numbers.hpp"

namespace qx::macro {

std::expected<RiskCard, ExposureError> risk_card_build(const FactorPanel& panel, std::span<const FactorId> factors,
                                                       size_t end, const RiskConfig& config) {
  RiskCard card;
  // Stored as a pointer, not a copy: the panel must outlive the card.
  card.panel = &panel;
  card.end = end;
  card.factors.assign(factors.begin(), factors.end());
  std::optional<size_t> default_set;
  for (uint64_t window : kCardWindows) {
    SectorModelSet set = sector_models_fit(panel, factors, end, window, config.nw_lag);
    // A window with fewer than five fitted sectors is dropped. Positions in model_sets therefore
    // need not match kCardWindows, so the default's index is noted just before its set is pushed.
    if (set.fits.size() < 5) continue;
    if (window == kCardDefaultWindow) default_set = card.model_sets.size();
    card.model_sets.push_back(std::move(set));
  }
  if (!default_set) return std::unexpected(ExposureError::insufficient(0, kCardDefaultWindow));
  card.default_set = *default_set;

  const std::string_view regimes[] = {kRegimeCalm, kRegimeStressed, kRegimeCrisis};
  for (std::string_view label : regimes)
    if (auto set = regime_models_fit(panel, factors, end, label, config))
      card.regime_sets.emplace_back(std::string(label), std::move(*set));

  // Covariance between factors needs at least two of them; it is taken from the default window's
  // set, which the check above guarantees exists.
  if (factors.size() > 1)
    if (auto cov = factor_covariance(panel, card.model_sets[card.default_set], kCardCovLambda))
      card.covariance = std::move(*cov);

  const bool has_lead = std::any_of(factors.begin(), factors.end(), is_lead_factor);
  for (const auto& s : SECTORS) {
    if (has_lead)
      if (auto d = dimson_fit(panel, s.ticker, factors, end)) card.dimson_fits.push_back(std::move(*d));
  }
  for (const auto& s : SECTORS)
    if (auto c = convexity_fit(panel, s.ticker, end)) card.convexity_fits.push_back(std::move(*c));

  for (const auto& s : SECTORS) card.basket_weights.emplace_back(std::string(s.ticker), 1.0);
  if (auto b = basket_fit(panel, card.basket_weights, factors, end, kCardDefaultWindow, config.nw_lag, nullptr))
    card.basket = std::move(*b);
  for (std::string_view label : regimes) {
    // The basket is refitted on just the rows of one regime, so the window is their count. The lag
    // passed is 0 rather than config.nw_lag, as rows picked by regime need not be neighbouring
    // days.
    RowOverride o{vix_regime_rows(panel, kBenchmarkTicker, factors, end, label), std::string(label)};
    if (o.rows.size() < config.min_regime_rows) continue;
    if (auto b = basket_fit(panel, card.basket_weights, factors, end, o.rows.size(), 0, &o))
      card.regime_baskets.emplace_back(std::string(label), std::move(*b));
  }
  card.vix_level = factor_level_asof(panel.levels, FactorId::VixChg, end);
  return card;
}

namespace {

// A shock size with its sign, without decimals when whole ("+10").
std::string shock_size_text(double s) {
  // The finite test matters because infinity equals its own floor and would otherwise pass as a
  // whole number.
  if (std::isfinite(s) && s == std::floor(s)) return format_fixed(s, 0, true);
  // Only the plus is added by hand, since a negative number brings its own sign: 2.5 gives "+2.5"
  // and -2.5 stays "-2.5".
  return (s >= 0 ? "+" : "") + format_shortest(s);
}

}  // namespace

std::expected<VixShockCard, ExposureError> vix_shock_card(const SectorModelSet& set) {
  const double shock = kCardVixShock;
  auto pos_it = std::find(set.factors.begin(), set.factors.end(), FactorId::VixChg);
  if (pos_it == set.factors.end()) return std::unexpected(ExposureError::missing_series("vix_chg"));
  // Betas and t-statistics are read at this position below, so they have to follow the order of
  // set.factors.
  const size_t p = static_cast<size_t>(pos_it - set.factors.begin());
  const std::string s = shock_size_text(shock);
  const MacroScenario scenario = scenario_new("vix_plus_" + format_shortest(shock),
                                              "VIX " + s + " index points, same day, other factors held fixed",
                                              {{"vix_chg", shock, ShockUnit::IndexPoints}});
  auto result = scenario_apply(set, scenario, nullptr);
  if (!result) return std::unexpected(result.error());
  ShockRarity rarity = ShockRarity::Typical;
  // Keeps the worst verdict of all checks; std::max compares enumerators, so ShockRarity must run
  // from mild to severe.
  for (const auto& c : result->shock_checks) rarity = std::max(rarity, c.rarity);

  VixShockCard card;
  for (const auto& r : result->sectors) {
    std::string band;
    if (r.extrapolated) {
      band = "EXTRAPOLATED point, no band";
    } else {
      band = "2sd band " + format_fixed(r.cond_low_pct, 1, true) + "% to " + format_fixed(r.cond_high_pct, 1, true) +
             "%, conditional residual; calm-day band " + format_fixed(r.plain_low_pct, 1, true) + "% to " +
             format_fixed(r.plain_high_pct, 1, true) + "%";
      if (rarity == ShockRarity::Rare) band += " is NOT a 95% range here";
    }
    // A sector with too few coefficients prints NaN instead of reading past the end.
    const double beta = p < r.betas.size() ? r.betas[p] : std::nan("");
    const double t = p < r.t_stats.size() ? r.t_stats[p] : std::nan("");
    VixShockCardRow row;
    row.ticker = r.ticker;
    row.line = "If VIX " + s + " pts: " + r.ticker + " " + format_fixed(r.central_pct, 1, true) + "% (" + band +
               "); beta " + format_fixed(beta, 5, true) + " log-return per VIX pt, t " + format_fixed(t, 1, true) +
               " (OLS NW), R2 " + format_fixed(r.r2, 2) + ", n " + std::to_string(r.n) + ", window " +
               std::to_string(r.window) + "d, " + r.first_date + " to " + r.last_date;
    for (const auto& sec : SECTORS)
      if (sec.ticker == r.ticker) row.sector_name = std::string(sec.name);
    // The bounds are copied even for an extrapolated row, whose sentence shows no band; code that
    // reads these fields must look at `extrapolated` first.
    row.central_pct = r.central_pct;
    row.cond_low_pct = r.cond_low_pct;
    row.cond_high_pct = r.cond_high_pct;
    row.plain_low_pct = r.plain_low_pct;
    row.plain_high_pct = r.plain_high_pct;
    row.extrapolated = r.extrapolated;
    card.rows.push_back(std::move(row));
  }
  // Lowest central move first, so the largest losses lead; equal moves keep the scenario's order.
  // Comparing raw doubles would not be a valid sort order if one were NaN, hence the keys.
  std::stable_sort(card.rows.begin(), card.rows.end(), [](const VixShockCardRow& a, const VixShockCardRow& b) {
    return total_order_key(a.central_pct) < total_order_key(b.central_pct);
  });
  const char* suffix = rarity == ShockRarity::BeyondRange ? " - OUT OF FIT RANGE"
                       : rarity == ShockRarity::Rare      ? " - TAIL SHOCK"
                                                          : "";
  std::string keys;
  for (size_t i = 0; i < set.factors.size(); ++i) keys += (i ? ", " : "") + std::string(factor_key(set.factors[i]));
  std::string basis, vintage;
  // The first fit speaks for the whole set. With no fits, front() would be undefined, so both
  // texts stay empty.
  if (!set.fits.empty()) {
    basis = std::string(set.fits.front().latest_vintage ? kBasisLatest : kBasisAsOf);
    vintage = std::string(vintage_basis_text(set.fits.front().vintage));
  }
  card.title = "If VIX " + s + " pts - HYPOTHETICAL linear beta x shock, one day" + suffix +
               ", factors in the model: [" + keys + "]; betas shrunk to SPY; " + basis + "; vintage " + vintage;
  // Moved last, because the rows above are built from result->sectors.
  card.result = std::move(*result);
  return card;
}

}  // namespace qx::macro
