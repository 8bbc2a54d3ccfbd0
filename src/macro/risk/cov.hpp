#pragma once
// The exponentially weighted covariance of daily factor changes over the last 500
// complete days, its correlations shrunk toward the identity by a data-driven weight;
// the row window and estimator are shared with the basket value-at-risk.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "macro/exposure/error.hpp"
#include "macro/exposure/model.hpp"
#include "macro/exposure/panel.hpp"

namespace qx::macro {

inline constexpr size_t kRiskWindowRows = 500;

struct FactorCovariance {
  std::vector<double> values;  // n x n, row-major, in the factor list's order and units
  size_t n = 0;
  double shrink_intensity = 0;  // 0 keeps the correlations, 1 is the identity
};

struct EwmaCovariance {
  std::vector<double> values;  // k x k, row-major
  size_t k = 0;
};

// Weights lambda^(T-1-t), normalised to sum 1 (t = 0 the oldest row).
std::vector<double> ewma_weights(size_t rows, double lambda);
// Weighted second moments without a mean; nothing for fewer than 2 rows, an empty or
// ragged row, or a value that is not finite.
std::optional<EwmaCovariance> ewma_covariance(std::span<const std::vector<double>> rows, double lambda);

// Squared Frobenius distance of an n x n matrix from mu times the identity, over n: the
// target distance of both shrinkage estimators.
double scaled_identity_distance(std::span<const double> m, size_t n, double mu);

// The change column of each factor, in order, or MissingSeries with the first absent key.
std::expected<std::vector<const std::vector<double>*>, ExposureError> factor_columns(const FactorPanel& panel,
                                                                                     std::span<const FactorId> factors);
// The last 500 rows in 1..end on which every column is finite, ascending.
std::expected<std::vector<size_t>, ExposureError> last_complete_rows(
    std::span<const std::vector<double>* const> columns, size_t end);

std::expected<FactorCovariance, ExposureError> factor_covariance(const FactorPanel& panel, const SectorModelSet& set,
                                                                 double lambda);

}  // namespace qx::macro
