#pragma once
// What a chain says: per-expiry at-the-money volatility, smile, 25-delta skew, straddle
// and one-sigma move, put/call ratios, and a check of the broker's greeks, prices and
// implied volatilities against our own model.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "macro/quotes/chain.hpp"

namespace qx::macro {

struct SmilePoint {
  std::optional<double> delta;
  double strike = 0;
  double implied_volatility = 0;  // percent
  bool call = false;
};

struct ExpiryStats {
  std::optional<double> atm_iv;          // percent
  std::optional<double> skew_25d;        // put minus call, volatility points
  std::optional<double> straddle;        // price units
  std::optional<double> one_sigma_move;  // price units
  std::string expiry;
  std::vector<SmilePoint> smile;  // ascending by strike
  int64_t days_to_expiration = -1;
  double years_to_expiry = 0.0001;
  double call_volume = 0, put_volume = 0, call_open_interest = 0, put_open_interest = 0;
};

// Absolute errors (count, median, 90th percentile) and the median relative error (%).
struct CheckStat {
  uint64_t count = 0;
  double median_abs = 0;
  double p90_abs = 0;
  double median_rel_pct = 0;
};

enum class CheckKind : uint8_t { Delta = 0, Gamma = 1, Vega = 2, Theta = 3, Price = 4, ImpliedVol = 5 };

struct ChainAnalysis {
  std::optional<double> put_call_volume_ratio;
  std::optional<double> put_call_oi_ratio;
  std::string symbol;
  std::vector<ExpiryStats> expiries;  // ascending by expiry text
  std::string rate_source;            // "venue" or "assumed"
  CheckStat checks[6];                // in CheckKind order
  double rate_used = 4;               // percent per year
  double dividend_yield_used = 0;     // percent per year
  double spot = 0;
  int64_t retrieved_at_ms = 0;
};

// Rate assumed when the chain carries none, percent per year.
inline constexpr double kAssumedRatePercent = 4.0;

// None when the chain has no underlying price above 0 ("chain has no underlying price").
std::optional<ChainAnalysis> option_chain_analyse(const OptionChain& chain);

CheckStat error_stats(std::vector<double> abs_errors, std::vector<double> rel_errors);

// Straight-line value through points sorted by x, held flat beyond both ends.
std::optional<double> interp_linear_clamped(std::span<const std::pair<double, double>> points, double x);

// Years from the retrieval time to 16:00 US Eastern of the expiry date, at least 0.0001.
double years_to_expiry(std::string_view expiry, int64_t retrieved_at_ms);

// Volatility (fraction) whose model price is the mid: Newton steps kept inside a
// shrinking bracket [1e-6, 10] from 0.2, at most 200 price evaluations. None when the mid
// is not above the zero-volatility price by more than the tolerance, not below the
// price at volatility 10, or the search does not settle.
std::optional<double> implied_volatility_solve(bool put, double s, double k, double t, double r, double q, double mid);

}  // namespace qx::macro
