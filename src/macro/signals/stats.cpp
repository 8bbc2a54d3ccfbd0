/*
 * Computes the rotation's statistics with NaN as the mark for a missing value: non-finite inputs
 * are skipped, and too little data gives NaN or nothing instead of an error. excess_rank_ic takes
 * SPY's return off the forward returns and hands them to rank_ic, which drops the same incomplete
 * pairs, so the reported count is the number of pairs ranked. No function keeps state between
 * calls.
 */
#include "macro/signals/stats.hpp"

#include <cmath>
#include <limits>

#include "macro/core/dates.hpp"
#include "macro/core/ranks.hpp"

namespace qx::macro {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

// The output starts as NaN, so every early return already has the right shape. For 1, 2, 3, NaN
// and a minimum of 3 the mean is 2 and the sd 1, giving -1, 0, 1, NaN.
std::vector<double> zscore_min_count(std::span<const double> values, uint64_t min_count) {
  std::vector<double> out(values.size(), kNaN);
  double sum = 0;
  uint64_t n = 0;
  for (double v : values)
    if (std::isfinite(v)) sum += v, ++n;
  if (n < min_count || n <= 1) return out;
  const double mean = sum / double(n);
  double ss = 0;
  for (double v : values)
    if (std::isfinite(v)) ss += (v - mean) * (v - mean);
  const double var = ss / double(n - 1);
  if (!(var > 0)) return out;
  const double sd = std::sqrt(var);
  for (size_t i = 0; i < values.size(); ++i)
    if (std::isfinite(values[i])) out[i] = (values[i] - mean) / sd;
  return out;
}

// A missing feature adds nothing. Features 1, NaN, 3, NaN score 2 without weights; with weights
// 0.5 and 0.25 on the finite two they score 1.25.
std::vector<double> composite_scores(std::span<const FeatureRow> rows, const std::array<double, 4>* weights) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (const FeatureRow& r : rows) {
    double sum = 0;
    size_t n = 0;
    for (size_t k = 0; k < kFeatureCount; ++k) {
      if (!std::isfinite(r[k])) continue;
      sum += weights ? (*weights)[k] * r[k] : r[k];
      ++n;
    }
    out.push_back(n == 0 ? kNaN : weights ? sum : sum / double(n));
  }
  return out;
}

std::vector<size_t> month_end_indices(std::span<const int64_t> days) {
  std::vector<size_t> out;
  // Numbers months across years, so December 2023 (24288) and January 2024 (24289) differ.
  const auto month_of = [](int64_t d) {
    int64_t y;
    unsigned m, dom;
    civil_from_day_number(d, y, m, dom);
    return y * 12 + m;
  };
  // Needs ascending days. The last index is tested first, which keeps days[j + 1] inside the list.
  for (size_t j = 0; j < days.size(); ++j)
    if (j + 1 == days.size() || month_of(days[j]) != month_of(days[j + 1])) out.push_back(j);
  return out;
}

double spy_close_at(const SectorPrices& prices, std::span<const int64_t> days, int64_t max_stale_days, size_t i) {
  if (i >= days.size()) return kNaN;
  return close_on_or_before(prices, "SPY", days[i], max_stale_days);
}

// Pairs are dropped before ranking, so both sides rank the same tickers. Ranking first would leave
// gaps in the ranks.
double rank_ic(std::span<const double> x, std::span<const double> y) {
  std::vector<double> a, b;
  const size_t n = std::min(x.size(), y.size());
  for (size_t k = 0; k < n; ++k)
    if (std::isfinite(x[k]) && std::isfinite(y[k])) a.push_back(x[k]), b.push_back(y[k]);
  if (a.size() < 3) return kNaN;
  const std::vector<double> ra = average_ranks(a), rb = average_ranks(b);
  double ma = 0, mb = 0;
  for (size_t k = 0; k < ra.size(); ++k) ma += ra[k], mb += rb[k];
  ma /= double(ra.size());
  mb /= double(rb.size());
  double cov = 0, sa = 0, sb = 0;
  for (size_t k = 0; k < ra.size(); ++k) {
    cov += (ra[k] - ma) * (rb[k] - mb);
    sa += (ra[k] - ma) * (ra[k] - ma);
    sb += (rb[k] - mb) * (rb[k] - mb);
  }
  if (!(sa > 0) || !(sb > 0)) return kNaN;
  return cov / std::sqrt(sa * sb);
}

std::string join_texts(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

SampleSummary sample_summary(std::span<const double> v) {
  SampleSummary s;
  s.n = v.size();
  s.mean = s.sd = s.hit = kNaN;
  s.t = 0;
  if (v.empty()) return s;
  const double n = double(v.size());
  double sum = 0, above = 0;
  // A value of exactly 0 does not count as a hit.
  for (double x : v) sum += x, above += x > 0 ? 1 : 0;
  s.mean = sum / n;
  s.hit = above / n;
  if (v.size() >= 2) {
    double ss = 0;
    for (double x : v) ss += (x - s.mean) * (x - s.mean);
    s.sd = std::sqrt(ss / (n - 1));
    if (s.sd > 0) s.t = s.mean / (s.sd / std::sqrt(n));
  }
  return s;
}

// Subtracting one constant leaves the ranks unchanged, but a non-finite `spy_fwd` makes every
// excess non-finite and the count 0. `pairs` is written before the early returns, so it is set
// even when there is no IC.
std::optional<double> excess_rank_ic(std::span<const double> scores, std::span<const double> fwd, double spy_fwd,
                                     uint64_t min_pairs, uint64_t* pairs) {
  std::vector<double> excess(fwd.size());
  for (size_t t = 0; t < fwd.size(); ++t) excess[t] = fwd[t] - spy_fwd;
  uint64_t c = 0;
  for (size_t t = 0; t < std::min(scores.size(), excess.size()); ++t)
    if (std::isfinite(scores[t]) && std::isfinite(excess[t])) ++c;
  if (pairs) *pairs = c;
  if (c < min_pairs) return std::nullopt;
  const double ic = rank_ic(scores, excess);
  if (!std::isfinite(ic)) return std::nullopt;
  return ic;
}

}  // namespace qx::macro
