#pragma once
// The backtest suite: fourteen variants of the rotation book and two benchmarks, their
// statistics, the trial count of the ledger and the deflated Sharpe of each, the monthly
// rank IC of every score, the sector legs, and the verdict against the bar fixed in
// advance (lower bootstrap bound > 0, DSR >= 0.95 and walk-forward IC t >= 2).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "macro/backtest/engine.hpp"
#include "macro/backtest/stats.hpp"

namespace qx::macro {

struct IcRow {
  std::string name;
  uint64_t n = 0;
  double mean = 0, sd = 0, t = 0, hit = 0, median_names = 0;
  int64_t first_label = 0, last_label = 0;
};

struct SectorLegRow {
  std::string ticker;
  uint64_t top_n = 0;
  double top_mean = 0, top_t = 0, top_hit = 0;
  uint64_t bottom_n = 0;
  double bottom_mean = 0, bottom_t = 0, bottom_hit = 0;
};

struct SuiteResult {
  VariantStats spy;
  VariantStats equal_weight;
  std::vector<VariantStats> variants;
  std::vector<IcRow> ic_rows;
  std::string ledger_note;
  std::vector<SectorLegRow> sector_rows;
  std::string verdict_text;
  uint64_t start_month = 0;
  int64_t start_label = 0;
  int64_t last_resolved_label = 0;
  uint64_t trials = 0;
  double effective_trials = 0;
  double mean_pair_corr = 0;
  double primary_dsr_effective = 0;
  double sr_dispersion = 0;
  double active_ir = 0, active_t = 0;
  uint64_t active_months = 0;
  uint64_t primary_index = 0;
  bool edge = false;
};

inline constexpr std::string_view kPrimaryVariant = "walk-forward composite long-short";
inline constexpr std::string_view kVerdictEdge = "EDGE (passes the declared bar)";
inline constexpr std::string_view kVerdictSuggestive =
    "SUGGESTIVE ONLY (interval above zero, but not deflated-significant or IC t < 2)";
inline constexpr std::string_view kVerdictNone = "NO EDGE FOUND";

// The fourteen variants in their fixed order.
std::vector<VariantSpec> suite_variants();

std::vector<IcRow> ic_table(const BacktestPanel& p);
std::vector<SectorLegRow> sector_leg_table(const BacktestPanel& p, size_t start_month);

// min(max(N, 1), max(1, N (1 - rho) + rho)) with rho clamped to [0, 1] (0 when not finite).
double effective_trial_count(uint64_t trials, double mean_pair_corr);

std::expected<SuiteResult, std::string> backtest_suite_run(const BacktestPanel& p, const std::string& ledger_path);

}  // namespace qx::macro
