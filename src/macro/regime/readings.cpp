/*
 * Scales monthly factor rows by median and spread, then fits a four-cluster k-means and hidden
 * Markov models to the scaled rows. The scaling found first is used again at the end, to turn
 * cluster and state centres back into percentages for their descriptions. Each model stands on its
 * own: one that cannot be fitted leaves a reason as text in its place, and the other can still
 * give a result.
 */
#include "macro/regime/readings.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "core/helpers.hpp"
#include "macro/core/numbers.hpp"

namespace qx::macro {

namespace {

// This column order is shared by the scaling arrays, the feature rows and describe_regime_centres,
// so a change here has to be made there too.
double column(const FactorRow& r, size_t j) {
  switch (j) {
    case 0:
      return r.growth_change;
    case 1:
      return r.inflation_change;
    case 2:
      return r.growth_rate;
    default:
      return r.inflation_rate;
  }
}

// Median of values sorted in the total order: the middle one, the mean of the two
// middle ones, 0 with none.
double median_sorted(std::vector<double>& v) {
  // Sorts the caller's vector in place, which is why factor_scaling hands over a copy of the
  // column and keeps x in row order.
  total_order_sort(v);
  const size_t n = v.size();
  if (n == 0) return 0;
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

}  // namespace

FactorScaling factor_scaling(std::span<const FactorRow> rows) {
  FactorScaling s;
  const size_t n = rows.size();
  for (size_t j = 0; j < 4; ++j) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = column(rows[i], j);
    std::vector<double> sorted = x;
    const double m = median_sorted(sorted);
    std::vector<double> dev(n);
    for (size_t i = 0; i < n; ++i) dev[i] = std::abs(x[i] - m);
    double sc = median_sorted(dev) * 1.4826;
    // When more than half the values are equal the median deviation is 0, so the spread is taken
    // from squared deviations about the median. For 1, 1, 1, 5 that is sqrt(16 / 3), about 2.31.
    // The divisor is at least 1, even with no rows.
    if (sc < 1e-9) {
      double ss = 0;
      for (double v : x) ss += (v - m) * (v - m);
      sc = std::sqrt(ss / double(std::max<size_t>(n, 2) - 1));
    }
    s.centre[j] = m;
    // A constant column, or a NaN spread, gets scale 1, so standardise does not divide by zero.
    s.scale[j] = sc > 1e-9 ? sc : 1;
  }
  return s;
}

std::vector<FeatureRow> standardise(std::span<const FactorRow> rows, const FactorScaling& s) {
  std::vector<FeatureRow> z(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < 4; ++j) {
      const double v = (column(rows[i], j) - s.centre[j]) / s.scale[j];
      // NaN goes through unchanged. With centre 1 and scale 0.5, a value of 4 becomes 6 and is
      // stored as 3.
      z[i][j] = std::isnan(v) ? v : std::clamp(v, -3.0, 3.0);
    }
  return z;
}

std::vector<std::string> describe_regime_centres(std::span<const FeatureRow> centres, const FactorScaling& s) {
  std::vector<std::string> out;
  for (const FeatureRow& e : centres) {
    // Undoes the scaling first, because the label depends on the sign of the change in percentage
    // points, not on its side of the median. A change of exactly zero counts as not rising.
    const double g = s.centre[0] + s.scale[0] * e[0], f = s.centre[1] + s.scale[1] * e[1];
    const double r = s.centre[2] + s.scale[2] * e[2], p = s.centre[3] + s.scale[3] * e[3];
    const char* label =
        g > 0 ? (f > 0 ? "Reflation-like" : "Goldilocks-like") : (f > 0 ? "Stagflation-like" : "Deflation-like");
    out.push_back(std::string(label) + ": growth change " + format_fixed(g, 2, true) + ", inflation change " +
                  format_fixed(f, 2, true) + " pp; growth " + format_fixed(r, 1, true) + "%, inflation " +
                  format_fixed(p, 1, true) + "%");
  }
  return out;
}

RegimeReadings regime_model_readings(std::span<const FactorRow> rows, int64_t as_of_month, uint64_t missing_months) {
  RegimeReadings out;
  const size_t n = rows.size();
  out.scaling = factor_scaling(rows);
  const std::vector<FeatureRow> z = standardise(rows, out.scaling);

  if (n < 20) {
    out.kmeans = core::count_text(n, "row") + " " + core::count_noun(n, "is", "are") + " too few for 4 clusters";
  } else {
    std::optional<KMeansFit> kept;
    // The seeds are fixed, and the strict comparison keeps the earliest run on equal inertia.
    for (uint64_t r = 1; r <= 12; ++r) {
      KMeansFit fit = kmeans_fit(z, 4, r * 0x9E3779B97F4A7C15ULL);
      if (!kept || total_order_key(fit.inertia) < total_order_key(kept->inertia)) kept = std::move(fit);
    }
    KMeansSummary k;
    k.fit = std::move(*kept);
    std::vector<std::pair<double, uint64_t>> dist;
    for (uint64_t c = 0; c < k.fit.centroids.size(); ++c) {
      double ss = 0;
      for (size_t j = 0; j < 4; ++j)
        ss += (z[n - 1][j] - k.fit.centroids[c][j]) * (z[n - 1][j] - k.fit.centroids[c][j]);
      dist.emplace_back(std::sqrt(ss), c);
    }
    std::stable_sort(dist.begin(), dist.end(),
                     [](const auto& a, const auto& b) { return total_order_key(a.first) < total_order_key(b.first); });
    k.nearest = dist[0].second;
    // Distances 1 and 2 give 0.5; a value near 1 means the newest month lies almost midway between
    // two clusters.
    k.ambiguity = dist.size() > 1 && dist[1].first > 0 ? dist[0].first / dist[1].first : 0;
    k.descriptions = describe_regime_centres(k.fit.centroids, out.scaling);
    k.as_of_month = as_of_month;
    out.kmeans = std::move(k);
  }

  HmmSummary h;
  std::optional<HmmFit> kept;
  std::string failure;
  for (size_t states = 3; states <= 5; ++states) {
    auto fit = hmm_fit(z, states);
    if (!fit) {
      // A later failure overwrites an earlier one, so the text reported comes from the largest
      // state count that failed.
      failure = fit.error();
      continue;
    }
    h.candidates.emplace_back(states, fit->bic);
    // On equal BIC the model with fewer states stays.
    if (!kept || kept->bic > fit->bic) kept = std::move(*fit);
  }
  const std::string no_fit = failure.empty() ? std::string("no factor vectors") : failure;
  if (!kept) {
    out.hmm = no_fit;
    return out;
  }
  HmmForward fwd = hmm_forward(*kept, z);
  if (fwd.alpha.empty()) {
    out.hmm = no_fit;
    return out;
  }
  h.probabilities_now = fwd.alpha.back();
  const size_t k = kept->states;
  h.probabilities_next.assign(k, 0);
  // One step through the transition matrix: now {0.8, 0.2} with first-column entries 0.9 and 0.3
  // gives 0.72 + 0.06 = 0.78 for the first state.
  for (size_t j = 0; j < k; ++j)
    for (size_t i = 0; i < k; ++i) h.probabilities_next[j] += h.probabilities_now[i] * kept->transition[i][j];
  h.descriptions = describe_regime_centres(kept->means, out.scaling);
  h.rows = n;
  h.as_of_month = as_of_month;
  h.missing_months = missing_months;
  // Moved last, since the transition matrix and the means are read from it above.
  h.fit = std::move(*kept);
  out.filtered = std::move(fwd.alpha);
  out.hmm = std::move(h);
  return out;
}

}  // namespace qx::macro
