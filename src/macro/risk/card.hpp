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
#include "macro/risk/scenario.hpp"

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

inline constexpr double kCardVixShock = 10.0;

struct VixShockCardRow {
  std::string ticker;
  std::string line;
  std::string sector_name;  // empty for a ticker outside the sector table
  double central_pct = 0;
  double cond_low_pct = 0, cond_high_pct = 0;
  double plain_low_pct = 0, plain_high_pct = 0;
  bool extrapolated = false;
};

struct VixShockCard {
  std::string title;
  std::vector<VixShockCardRow> rows;  // most negative central move first
  ScenarioResult result;
};

// The card of a VIX +10 point day on one model set, other factors held at zero.
std::expected<VixShockCard, ExposureError> vix_shock_card(const SectorModelSet& set);

}  // namespace qx::macro
