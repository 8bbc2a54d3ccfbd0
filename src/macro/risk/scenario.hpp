#pragma once
// Named hypothetical factor moves and their application to a sector model set: each
// shock converted into the unit its beta was fitted in, the other factors held at zero
// or moved with the named ones through the factor covariance, each shock classed
// against the reference window, and every sector's central move with a crisis-aware and
// a calm-day 2 sd band.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/exposure/error.hpp"
#include "macro/exposure/model.hpp"
#include "macro/exposure/panel.hpp"
#include "macro/risk/cov.hpp"

namespace qx::macro {

enum class ShockUnit : uint8_t {
  Percent = 0,
  LogPercent = 1,
  PercentagePoints = 2,
  BasisPoints = 3,
  Fraction = 4,
  IndexPoints = 5,
};
std::string_view shock_unit_text(ShockUnit u);
// The unit a factor's beta is fitted per: "index points", "basis points", "log-percent".
std::string_view factor_unit_text(FactorId f);

struct FactorShock {
  std::string key;
  double value = 0;
  ShockUnit unit = ShockUnit::IndexPoints;
};

struct ScenarioNote {
  std::string a, b, c;
};

struct MacroScenario {
  std::string id;
  std::string description;  // "HYPOTHETICAL: " and the label
  std::vector<FactorShock> shocks;
  std::vector<ScenarioNote> notes;  // left empty; application does not read it
};

enum class ShockRarity : uint8_t { Typical = 0, Rare = 1, BeyondRange = 2 };

struct ShockCheck {
  double value = 0;
  uint64_t horizon_days = 1;
  double sigma_multiple = 0;
  uint64_t days_at_least = 0;
  uint64_t n = 0;
  double max_abs = 0;
  double p99_abs = 0;
  FactorId factor = FactorId::VixChg;
  ShockRarity rarity = ShockRarity::Typical;
};

struct SectorScenarioResult {
  std::string ticker;
  std::vector<std::pair<FactorId, double>> contributions;
  std::string first_date, last_date;
  std::vector<double> t_stats, betas;
  double log_move = 0, central_pct = 0, cond_low_pct = 0, cond_high_pct = 0, plain_low_pct = 0, plain_high_pct = 0;
  double se_log = 0, cond_sd = 0, plain_sd = 0;
  double r2 = 0;
  uint64_t n = 0, window = 0;
  bool extrapolated = false;
};

struct ScenarioResult {
  std::string id, description;
  std::vector<std::pair<FactorId, double>> factor_moves;
  std::vector<std::string> unused_shocks;
  std::vector<SectorScenarioResult> sectors;
  std::string basis;
  std::vector<ShockCheck> shock_checks;
  bool any_latest_vintage = false;
};

inline constexpr std::string_view kBasisLatest =
    "LATEST VINTAGE (revision-biased): adjusted close (total return), FRED factors";
inline constexpr std::string_view kBasisAsOf = "available as-of: unadjusted close (price return), VIX only";

MacroScenario scenario_new(std::string id, std::string_view label, std::vector<FactorShock> shocks);
std::vector<MacroScenario> scenario_library();

std::expected<ScenarioResult, ExposureError> scenario_apply(const SectorModelSet& set, const MacroScenario& scenario,
                                                            const FactorCovariance* covariance);
std::expected<std::vector<ScenarioResult>, ExposureError> scenario_apply_all(const SectorModelSet& set,
                                                                             std::span<const MacroScenario> scenarios,
                                                                             const FactorCovariance* covariance);

// max(0, x' C x) over the first min(k, len x) factors of a row-major k x k covariance:
// the parameter variance of a move; 0 when k is 0.
double parameter_variance(std::span<const double> x, std::span<const double> cov, size_t k);
double portfolio_scenario_move(std::span<const SectorScenarioResult> sectors,
                               std::span<const std::pair<std::string, double>> holdings);
const SectorScenarioResult* sector_result_by_ticker(std::span<const SectorScenarioResult> sectors,
                                                    std::string_view ticker);

// "VIX +10.0 pts", "10y +50 bp", "USD +3.0 log-% (+3.0 % simple)": a move in the
// factor's own unit, always signed.
std::string factor_shock_text(FactorId factor, double value);
std::vector<std::string> factor_shock_texts(std::span<const std::pair<FactorId, double>> moves);

enum class EdgeBreach : uint8_t { None = 0, Breach = 1, NoBreach = 2 };
// The basket verdict of a stress study as one line.
std::string band_edge_text(bool basket_bands, double basket_cond_low_pct, double basket_central_pct,
                           double loss_cap_pct, bool central_breach, EdgeBreach edge_breach);

}  // namespace qx::macro
