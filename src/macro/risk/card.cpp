#include "macro/risk/card.hpp"

#include <algorithm>

namespace qx::macro {

std::expected<RiskCard, ExposureError> risk_card_build(const FactorPanel& panel, std::span<const FactorId> factors,
                                                       size_t end, const RiskConfig& config) {
  RiskCard card;
  card.panel = &panel;
  card.end = end;
  card.factors.assign(factors.begin(), factors.end());
  std::optional<size_t> default_set;
  for (uint64_t window : kCardWindows) {
    SectorModelSet set = sector_models_fit(panel, factors, end, window, config.nw_lag);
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
    RowOverride o{vix_regime_rows(panel, kBenchmarkTicker, factors, end, label), std::string(label)};
    if (o.rows.size() < config.min_regime_rows) continue;
    if (auto b = basket_fit(panel, card.basket_weights, factors, end, o.rows.size(), 0, &o))
      card.regime_baskets.emplace_back(std::string(label), std::move(*b));
  }
  card.vix_level = factor_level_asof(panel.levels, FactorId::VixChg, end);
  return card;
}

}  // namespace qx::macro
