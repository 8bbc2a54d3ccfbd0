#pragma once
// One-day value-at-risk and expected shortfall of a basket of funds: historical from
// the basket's last 500 daily returns, and normal from the larger of an exponentially
// weighted and a constant-correlation-shrunk covariance, with sample and Ledoit-Wolf
// figures beside them.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "macro/exposure/error.hpp"
#include "macro/exposure/panel.hpp"

namespace qx::macro {

inline constexpr double kVarLambda = 0.94;

struct VarWindow {
  std::vector<std::string> tickers;
  std::vector<std::vector<double>> rows;  // 500 rows of log returns, oldest first
  std::string first_date, last_date;
};

struct HistoricalTail {
  double confidence = 0;
  double var = 0;  // positive simple-return loss
  double es = 0;
};

struct NormalTail {
  double confidence = 0;
  double var = 0;
  double es = 0;
};

struct VarReport {
  std::optional<HistoricalTail> hist95, hist99;
  std::vector<std::pair<std::string, double>> weights;
  std::string first_date, last_date;
  uint64_t rows = 0;
  double lambda = kVarLambda;
  double lw_intensity = 0;
  double sigma_ewma = 0, sigma_lw = 0, sigma_cc = 0;
  double cc_intensity = 0;
  double sigma_used = 0;
  double sigma_sample = 0;
  NormalTail normal95, normal99;
  bool ewma_binds = false;
  bool cc_positive_definite = false;
};

std::expected<std::vector<const std::vector<double>*>, ExposureError> ticker_columns(
    const FactorPanel& panel, std::span<const std::string> tickers);
std::expected<VarWindow, ExposureError> var_window(const FactorPanel& panel, size_t end,
                                                   std::span<const std::string> tickers);
std::optional<VarReport> var_report(const VarWindow& window, std::span<const std::pair<std::string, double>> holdings);
std::optional<HistoricalTail> historical_var_es(std::span<const double> returns, double confidence);
// The standard normal quantile (the one of macro core).
double normal_quantile(double p);

// Cholesky factorisation succeeds (every pivot above 0) for the n x n row-major matrix.
bool cholesky_ok(std::span<const double> m, size_t n);

}  // namespace qx::macro
