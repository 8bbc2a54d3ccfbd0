#pragma once
// The one-day scenario table of every pool ticker and sector fund: each ticker's factor
// fit on the panel at the prices' cutoff, the scenario library applied with the
// unshocked factors held fixed, central moves and 2 sd band edges in percent, and every
// ticker and scenario that had to be left out, with why.
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/exposure/model.hpp"
#include "macro/exposure/panel.hpp"
#include "macro/signals/prices.hpp"

namespace qx::macro {

struct FactorExposureRow {
  std::string factor;
  std::string unit;
  double beta = 0;
  double t_stat = 0;
};

struct MemberFitSummary {
  std::string ticker;
  std::vector<FactorExposureRow> exposures;
  std::string window_start, window_end;
  double r_squared = 0;
  uint64_t observations = 0;
  uint64_t window_rows = 0;
};

inline constexpr std::string_view kRangeVerdicts[] = {"inside fit range", "TAIL SHOCK", "OUT OF FIT RANGE"};

struct PoolScenarioPnl {
  std::string basis_note;
  std::vector<std::pair<std::string, std::string>> scenarios;  // (id, label)
  std::vector<std::string> tickers;
  std::vector<std::vector<double>> pnl_mid_pct, pnl_low_pct, pnl_high_pct;  // [scenario][ticker]
  std::vector<std::string> range_verdict;
  std::vector<uint8_t> range_code;
  std::vector<std::pair<std::string, std::string>> skipped;  // (name, reason)
  std::vector<std::string> factors;
  std::map<std::string, MemberFitSummary> fits;
  bool flagged_series_used = false;
};

inline constexpr std::string_view kFitTooShort = "fewer than 250 valid return rows with every factor";

// The ticker's fit over its last 500 valid rows, else its last 250.
std::expected<SectorFit, std::string> fit_ticker_exposure(const FactorPanel& panel, std::span<const FactorId> factors,
                                                          size_t last_row, std::string_view ticker);

// The table on an already built panel (which gains columns for tickers it lacks).
std::expected<PoolScenarioPnl, std::string> pool_scenario_pnl_on_panel(FactorPanel panel, const SectorPrices& prices,
                                                                       std::span<const std::string> tickers_in);
// Builds the panel from the lake at the prices' cutoff and basis, then the table.
std::expected<PoolScenarioPnl, std::string> pool_scenario_pnl(const std::string& lake_root, const SectorPrices& prices,
                                                              std::span<const std::string> tickers_in);

}  // namespace qx::macro
