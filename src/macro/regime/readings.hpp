#pragma once
// Regime model readings of the monthly factor history: robust standardisation, the
// best of twelve seeded four-cluster k-means runs, the hidden Markov model chosen among
// three to five states by BIC, the newest month placed against both, and one text per
// cluster or state saying what kind of economy it stands for.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "macro/regime/models.hpp"

namespace qx::macro {

// One usable month of the regime engine's factor history.
struct FactorRow {
  uint64_t month_index = 0;                        // position in the month grid
  double growth_change = 0, inflation_change = 0;  // percentage points
  double growth_rate = 0, inflation_rate = 0;      // percent
};

struct FactorScaling {
  std::array<double, 4> centre{};
  std::array<double, 4> scale{1, 1, 1, 1};
};

struct KMeansSummary {
  KMeansFit fit;  // centroids in standardised units
  std::vector<std::string> descriptions;
  int64_t as_of_month = 0;
  uint64_t nearest = 0;
  double ambiguity = 0;
};

struct HmmSummary {
  HmmFit fit;                                           // means and variances in standardised units
  std::vector<std::pair<uint64_t, double>> candidates;  // states, bic, in the order fitted
  std::vector<std::string> descriptions;
  std::vector<double> probabilities_now;
  std::vector<double> probabilities_next;
  int64_t as_of_month = 0;
  uint64_t rows = 0;
  uint64_t missing_months = 0;
};

struct RegimeReadings {
  FactorScaling scaling;
  std::variant<KMeansSummary, std::string> kmeans;
  std::variant<HmmSummary, std::string> hmm;
  std::vector<std::vector<double>> filtered;  // the forward pass's alpha, one list per row
};

// Median and MAD scaling of the four columns, values clamped to +-3 scales.
FactorScaling factor_scaling(std::span<const FactorRow> rows);
std::vector<FeatureRow> standardise(std::span<const FactorRow> rows, const FactorScaling& s);

RegimeReadings regime_model_readings(std::span<const FactorRow> rows, int64_t as_of_month, uint64_t missing_months);

// "{label}: growth change {:+.2}, inflation change {:+.2} pp; growth {:+.1}%, inflation
// {:+.1}%" of each centre, de-standardised.
std::vector<std::string> describe_regime_centres(std::span<const FeatureRow> centres, const FactorScaling& s);

}  // namespace qx::macro
