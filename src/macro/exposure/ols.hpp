#pragma once
// Ordinary least squares with an intercept, classical and Newey-West (Bartlett)
// errors; the dense inverse beside it; the rows of a panel a fit may run on.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "macro/exposure/error.hpp"
#include "macro/exposure/panel.hpp"

namespace qx::macro {

struct OlsFit {
  std::vector<double> beta;     // k slopes, in column order
  std::vector<double> se;       // classical standard errors
  std::vector<double> se_hac;   // Newey-West standard errors
  std::vector<double> t_hac;    // beta / se_hac; NaN where se_hac <= 0
  std::vector<double> cov_hac;  // k x k, row-major
  double alpha = 0;
  double r2 = 0;
  uint64_t n = 0;
  uint64_t k = 0;
  uint64_t nw_lag = 0;
  double resid_sd = 0;
};

// The automatic Newey-West lag for n rows: floor(4 (n/100)^(2/9)), at most n - 1.
uint64_t newey_west_lag(uint64_t n);

// Fits y on the columns (the design without the constant). `nw_lag` absent picks
// the automatic lag; 0 gives the heteroskedasticity-robust sandwich.
std::expected<OlsFit, ExposureError> ols_fit(std::span<const double> y, std::span<const std::vector<double>> columns,
                                             std::optional<uint64_t> nw_lag = std::nullopt);

// Gauss-Jordan inverse of a row-major n x n matrix; nothing when it is singular
// (a pivot below 1e-13 times the largest entry, or no finite non-zero entry).
std::optional<std::vector<double>> invert_matrix(std::span<const double> a, size_t n);

// Ascending rows 1..min(rows - 1, end) where the ticker's return and every listed
// factor's change are finite.
std::expected<std::vector<size_t>, ExposureError> usable_rows(const FactorPanel& panel, std::string_view ticker,
                                                              std::span<const FactorId> factors, size_t end);

}  // namespace qx::macro
