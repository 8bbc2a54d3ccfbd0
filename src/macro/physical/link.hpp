#pragma once
// How strongly one sample moves with another: Pearson and Spearman correlation, the
// naive t statistic and one with an effective sample size from a circular-shift null,
// and the least-squares slope.
#include <cstdint>
#include <optional>
#include <span>

namespace qx::macro {

struct LinkPairStats {
  int64_t lag = 0;
  uint64_t n = 0;
  double r = 0;
  double t = 0;
  double n_eff = 0;
  double t_eff = 0;
  double spearman = 0;  // NaN when a rank list has no spread
  double slope = 0;
};

// None for samples of different lengths, fewer than 4 pairs or a constant sample.
std::optional<LinkPairStats> link_pair_stats(int64_t lag, std::span<const double> x, std::span<const double> y,
                                             uint64_t block);

}  // namespace qx::macro
