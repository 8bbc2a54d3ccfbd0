#pragma once
// The risk card: every fit a stress study needs for one factor list and cutoff (window
// and regime model sets, lead-lag and convexity fits, the equal-weight basket, the
// factor covariance and the VIX level at the cutoff).
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "macro/exposure/error.hpp"
#include "macro/exposure/fits.hpp"
#include "macro/exposure/model.hpp"
#include "macro/exposure/panel.hpp"
#include "macro/risk/cov.hpp"

namespace qx::macro {

inline constexpr uint64_t kCardWindows[3] = {250, 500, 1000};
inline constexpr uint64_t kCardDefaultWindow = 500;
inline constexpr double kCardCovLambda = 0.99;

struct RiskCard {
  std::optional<double> vix_level;
  std::vector<FactorId> factors;
  std::vector<SectorModelSet> model_sets;  // windows with at least 5 sector fits, ascending
  std::vector<std::pair<std::string, SectorModelSet>> regime_sets;
  std::vector<DimsonFit> dimson_fits;
  std::vector<ConvexityFit> convexity_fits;
  std::vector<std::pair<std::string, double>> basket_weights;
  std::vector<std::pair<std::string, SectorFit>> regime_baskets;
  std::optional<FactorCovariance> covariance;
  std::optional<SectorFit> basket;
  const FactorPanel* panel = nullptr;  // borrowed: the panel must outlive the card unchanged
  size_t end = 0;
  size_t default_set = 0;
};

std::expected<RiskCard, ExposureError> risk_card_build(const FactorPanel& panel, std::span<const FactorId> factors,
                                                       size_t end, const RiskConfig& config);

}  // namespace qx::macro
