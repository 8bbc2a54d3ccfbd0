#pragma once
// Replays of past windows: betas and bands fitted only on rows up to a window's first
// day, pushed through the factor moves that really happened over the window, and each
// sector's predicted move set against what it did, with CAPM and zero baselines, the
// basket as one forecast, shock rarity against the factor's own history and the ETF
// composition breaks inside the fit window. An attribution with realised factors, not
// a forecast.
#include <array>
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
#include "macro/risk/scenario.hpp"

namespace qx::macro {

struct ReplayWindow {
  std::string_view id, label, base, end;
};
std::span<const ReplayWindow> replay_windows();

struct CompositionBreak {
  std::string_view date, note;
};
std::span<const CompositionBreak> etf_composition_breaks();

struct ReplayRow {
  std::optional<double> crisis_pred;
  std::string ticker;
  double pred = 0, realised = 0, se = 0, cond_resid_sd = 0, cond_sd = 0, calm_sd = 0;
  double z_cond = 0, z_calm = 0, capm_pred = 0, crps = 0;
  bool within_1sd = false, within_2sd = false, within_calm_2sd = false;
};

struct BaselineScore {
  std::optional<uint64_t> sign_hits;
  std::optional<double> spearman;
  std::string name;
  double rmse = 0;
};

struct BasketReplay {
  double pred = 0, realised = 0, cond_sd = 0, calm_sd = 0, z_cond = 0;
  bool within_2sd = false, within_calm_2sd = false;
};

struct ReplayResult {
  std::optional<double> vix_at_end;
  std::string base, end, cutoff;
  std::vector<std::pair<FactorId, double>> factor_moves;
  std::vector<ShockCheck> shock_checks;
  std::vector<ReplayRow> rows;
  std::vector<std::pair<std::string, std::string>> not_replayed;
  std::array<BaselineScore, 3> scoreboard;  // model, CAPM, zero
  std::vector<std::string> composition_breaks;
  std::string basis;
  std::optional<BasketReplay> basket;
  ReplayWindow window;
  uint64_t days = 0;
  uint64_t fit_window = 0;
  uint64_t within_1sd = 0, within_2sd = 0, within_calm_2sd = 0;
  double spearman = 0;
  uint64_t sign_hits = 0;
  double rmse = 0, cross_r2 = 0, mean_2sd = 0, cross_sd = 0, mean_crps = 0;
  uint64_t crisis_fit_days = 0;
  double omitted_drift_pts = 0;
  bool extrapolated = false, beats_capm = false, vacuous = false, crisis_in_fit = false, latest_vintage = false;
};

std::expected<ReplayResult, ExposureError> replay_window(const FactorPanel& panel, std::span<const FactorId> factors,
                                                         const ReplayWindow& window);

// Pearson correlation of the average ranks; NaN when either has no variance.
double spearman_rho(std::span<const double> p, std::span<const double> q);

// The composition breaks dated inside the fit's window, as "date: note".
std::vector<std::string> composition_breaks_in(const SectorFit* fit);

// The closed-form score of a normal forecast at standardised miss z and sd sigma.
double normal_crps(double z, double sigma);

// The replay's warnings joined by "; ", empty when none.
std::string risk_flags_text(const ReplayResult& r);

}  // namespace qx::macro
