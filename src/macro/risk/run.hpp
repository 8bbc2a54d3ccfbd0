#pragma once
// The risk model run: from the lake's root folder, both daily factor panels, every risk
// computation in a fixed order and one plain-text report (band calibration, the VIX +10
// cards, factor covariance, the scenario tables, stress cards, replays of past windows
// with a scoreboard, lead-lag and convexity tables and the basket's tail risk).
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "macro/exposure/panel.hpp"
#include "macro/risk/scenario.hpp"
#include "macro/risk/var.hpp"

namespace qx::macro {

// The run's failure as the user sees it.
struct RiskRunError {
  std::string text;
};

// The report text, or the failing step's display text. Runs on the caller's thread.
std::expected<std::string, RiskRunError> risk_band_calibration(const std::string& lake_root);
// The same run on two panels already built (point-in-time, then latest vintage).
std::expected<std::string, RiskRunError> risk_report_from_panels(const FactorPanel& as_of, const FactorPanel& latest,
                                                                 double load_ms);

// A shock of factor 0 to 3 in the given unit, keyed by the factor's key.
FactorShock factor_shock_from_id(FactorId id, ShockUnit unit, double value);
std::vector<std::string> sector_tickers();
std::vector<std::pair<std::string, double>> equal_weights(std::span<const std::string> tickers);
// "VaR 1.23% ES 1.89%", or "n/a".
std::string historical_tail_text(const std::optional<HistoricalTail>& tail);

}  // namespace qx::macro
