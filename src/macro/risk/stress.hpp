#pragma once
// A stress study: one scenario on one risk card, re-applied under every set of betas
// the card carries (each window, the calm and crisis regime sets, with and without
// co-movement) and two alternative estimates (lead-lag and VIX convexity), with the
// betas of the regime the shock lands in leading, the basket's conditional and
// calm-day 2 sd bands, timing caveats and the recorded analogue days of the largest
// shock.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "macro/exposure/error.hpp"
#include "macro/exposure/fits.hpp"
#include "macro/risk/card.hpp"
#include "macro/risk/scenario.hpp"

namespace qx::macro {

inline constexpr double kStressLossCapPct = 5.0;

struct SectorStressRange {
  std::string ticker;
  SectorScenarioResult lead;
  double window_central_pct = 0;  // NaN when the window betas have no such sector
  double range_low_pct = 0, range_high_pct = 0;
};

struct StressStudy {
  std::optional<double> regime_vix;
  bool basket_bands = false;
  double basket_cond_low_pct = 0, basket_cond_high_pct = 0;
  double basket_plain_low_pct = 0, basket_plain_high_pct = 0;
  double basket_central_pct = 0;
  double range_low_pct = 0, range_high_pct = 0;
  double loss_cap_pct = kStressLossCapPct;
  bool central_breach = false;
  EdgeBreach edge_breach = EdgeBreach::None;
  std::string id, description;
  std::vector<std::pair<FactorId, double>> factor_moves;
  std::vector<ShockCheck> shock_checks;
  std::string regime_label;
  std::vector<SectorStressRange> sector_ranges;
  std::vector<std::string> member_labels;  // members, then groups
  std::vector<std::string> timing_notes;
  std::optional<AnalogueSet> analogues;
  bool co_movement = false;
  bool crisis_lead = false;
};

// The first failed scenario application (window, lead, then members) is the error.
std::expected<StressStudy, ExposureError> stress_study(const RiskCard& card, const MacroScenario& scenario,
                                                       bool co_movement);

// The one-line basket verdict of a study.
std::string stress_band_edge_text(const StressStudy& s);

}  // namespace qx::macro
