#pragma once
// The monthly sector rotation panel and its walk-forward ridge composite. A month's
// features read closes at or before its month-end; its forward return runs from the
// close after the month-end to the close after the next one; the regime feature and
// the ridge fit only use earlier months whose forward window had ended by then.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "macro/signals/prices.hpp"
#include "macro/signals/stats.hpp"

namespace qx::macro {

struct RotationConfig {
  uint64_t min_z_count = 6;
  uint64_t min_train_months = 60;
  double ridge_lambda = 0.25;
  uint64_t min_regime_months = 12;
  double regime_shrink = 12.0;
  int64_t max_stale_days = 5;
};

inline constexpr std::string_view kFeatureNames[kFeatureCount] = {"mom_12_1", "rev_1", "rs_3m", "regime_rank"};
inline constexpr size_t kRotationTickers = 11;

struct RotationMonth {
  std::optional<uint64_t> exit_index;
  std::vector<FeatureRow> raw;  // per ticker
  std::vector<FeatureRow> z;    // raw z-scored across the tickers, feature by feature
  std::vector<double> fwd;      // per ticker
  std::optional<std::string> regime;
  uint64_t month = 0;
  uint64_t close_index = 0;
  uint64_t entry_index = 0;
  int64_t day = 0;
  double spy_fwd = 0;
};

struct RotationPanel {
  std::vector<std::string> tickers;
  std::vector<RotationMonth> months;
  std::vector<int64_t> calendar;
  std::string basis_text;
  RotationConfig config;
  bool latest_vintage_basis = false;
};

struct CompositeMonth {
  std::optional<std::array<double, 4>> beta;
  std::vector<double> scores;
  std::vector<double> ew_scores;
  uint64_t month = 0;
  uint64_t train_months = 0;
  uint64_t train_rows = 0;
};

// The panel over SPY's calendar and its month ends; `labels` maps a day number to the
// regime label of that day.
RotationPanel rotation_panel_build(std::span<const int64_t> calendar, std::span<const size_t> month_ends,
                                   const SectorPrices& prices, const std::map<int64_t, std::string>& labels,
                                   const RotationConfig& config);

// One composite per panel month.
std::vector<CompositeMonth> walk_forward_composite(const RotationPanel& panel);

// Solves the 4 x 4 system A b = r (row-major A) by Gauss-Jordan with partial pivoting,
// ties to the later row; nothing when a pivot is below 1e-12.
std::optional<std::array<double, 4>> solve4(std::array<double, 16> a, std::array<double, 4> r);

}  // namespace qx::macro
