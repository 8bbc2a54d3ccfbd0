#pragma once
// The size of a factor's moves over a fit window, and the residual-variance model
// that widens a 2 sd band with the size of the shock.
#include <cstdint>
#include <span>
#include <vector>

#include "macro/exposure/panel.hpp"

namespace qx::macro {

struct FitRange {
  std::vector<double> abs_sorted;  // |x| of the finite changes, ascending
  uint64_t horizon_days = 1;
  uint64_t n = 0;
  double rms = 0;      // NaN when n = 0
  double max_abs = 0;  // NaN when n = 0
  double p99_abs = 0;  // abs_sorted[ceil(0.99 (n - 1))]; NaN when n = 0
  FactorId factor = FactorId::VixChg;
};

struct BandModel {
  std::vector<double> scales;  // root mean square of each column, mean not removed
  double base = 0;             // residual variance at a zero move
  double slope = 0;            // variance per unit of standardised move size, >= 0
};

FitRange fit_range(FactorId factor, uint64_t horizon_days, std::span<const double> changes);

// Fits the band model on a fit's residuals and its uncentred factor columns.
BandModel band_model_fit(std::span<const double> residuals, std::span<const std::vector<double>> columns);

// The standardised move size D(s) = sum (s_j / scale_j)^2 over columns with scale > 0.
double band_move_size(const BandModel& m, std::span<const double> shock);
// base + slope D(s): the conditional residual variance of a shock.
double band_variance(const BandModel& m, std::span<const double> shock);

}  // namespace qx::macro
