#pragma once
// The small numeric pieces of the sector rotation: cross-sectional z-scores, composite
// scores of feature rows, month ends, SPY's close on a panel day and the Spearman rank
// IC. The backtest and the replay call the same functions, so their figures agree.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/regime/evidence.hpp"
#include "macro/signals/prices.hpp"

namespace qx::macro {

// The features of one ticker in a month: mom_12_1, rev_1, rs_3m, regime_rank.
using FeatureRow = std::array<double, 4>;
inline constexpr size_t kFeatureCount = 4;

// (x - mean) / sample sd of the finite entries; all NaN when fewer than `min_count` (or
// only one) are finite or their spread is zero; non-finite entries stay NaN.
std::vector<double> zscore_min_count(std::span<const double> values, uint64_t min_count);

// Per row: with weights, the weighted sum of the finite features (not renormalised);
// without, their mean; NaN when none is finite.
std::vector<double> composite_scores(std::span<const FeatureRow> rows, const std::array<double, 4>* weights);

// The index of each month's last listed day, ascending (a running month's too).
std::vector<size_t> month_end_indices(std::span<const int64_t> days);

// SPY's close on or before days[i], at most `max_stale_days` old.
double spy_close_at(const SectorPrices& prices, std::span<const int64_t> days, int64_t max_stale_days, size_t i);

// Spearman's rank correlation over the pairs where both are finite; NaN below 3 pairs
// or when either side has no spread.
double rank_ic(std::span<const double> x, std::span<const double> y);

// A quadrant's bare name: "Goldilocks", "Reflation", "Stagflation", "Deflation", "Neutral".
inline std::string_view quadrant_text(RegimeQuadrant q) {
  return regime_quadrant_text(q);
}

// The texts joined with `sep` (", " by default).
std::string join_texts(std::span<const std::string> parts, std::string_view sep = ", ");

// Count, mean, sample sd (divisor n - 1), t = mean / (sd / sqrt n) and the share above 0
// of a list: mean and share NaN when empty, sd NaN below 2 values, t 0 below 2 values or
// without spread.
struct SampleSummary {
  uint64_t n = 0;
  double mean = 0, sd = 0, t = 0, hit = 0;
};
SampleSummary sample_summary(std::span<const double> v);

// The rank IC of a month's scores against its forward returns in excess of SPY's,
// counted when at least `min_pairs` tickers have both; `pairs` gets that count.
std::optional<double> excess_rank_ic(std::span<const double> scores, std::span<const double> fwd, double spy_fwd,
                                     uint64_t min_pairs, uint64_t* pairs = nullptr);

// The present ones of two optional tables, first before second.
template <class T>
std::vector<const T*> present_refs(const T* first, const T* second) {
  std::vector<const T*> out;
  if (first) out.push_back(first);
  if (second) out.push_back(second);
  return out;
}

}  // namespace qx::macro
