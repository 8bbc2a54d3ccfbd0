/*
 * Fits k-means clusters and Gaussian hidden Markov models to rows of four features. Each of the
 * four restarts in hmm_fit takes its first means and variances from a k-means fit, then alternates
 * forward-backward passes with parameter updates, and the restart with the highest finite
 * likelihood is kept. The forward recursion is shared by fitting and by hmm_forward, so both scale
 * alike. Work buffers are flat, with row t and state s at t * k + s. Clusters and states are
 * renumbered by their centres at the end, so their numbers do not hang on the order in which the
 * seed found them.
 */
#include "macro/regime/models.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "core/helpers.hpp"
#include "macro/core/numbers.hpp"
#include "macro/core/random.hpp"

namespace qx::macro {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A NaN in either row makes the distance NaN, so callers choose how to compare it.
double squared_distance(const FeatureRow& a, const FeatureRow& b) {
  double d = 0;
  for (size_t j = 0; j < 4; ++j) d += (a[j] - b[j]) * (a[j] - b[j]);
  return d;
}

// Compares keys, not doubles: with < a NaN is neither less nor greater, while its key has a fixed
// place.
bool total_less(double a, double b) {
  return total_order_key(a) < total_order_key(b);
}

// Cluster order: ascending column 0, then column 1, in the IEEE total order, stable.
std::vector<size_t> order_by_first_columns(const std::vector<FeatureRow>& centres) {
  std::vector<size_t> order(centres.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const uint64_t a0 = total_order_key(centres[a][0]), b0 = total_order_key(centres[b][0]);
    if (a0 != b0) return a0 < b0;
    return total_order_key(centres[a][1]) < total_order_key(centres[b][1]);
  });
  return order;
}

}  // namespace

// Needs at least one row and k of at least 1. Seeding picks rows as centroids, the Lloyd passes
// move them, and the last step renumbers them.
KMeansFit kmeans_fit(std::span<const FeatureRow> rows, size_t k, uint64_t seed) {
  const size_t n = rows.size();
  Xorshift64Star rng(seed);
  std::vector<FeatureRow> centroids;
  centroids.reserve(k);
  centroids.push_back(rows[rng.next() % n]);
  std::vector<double> d(n, kInf);
  while (centroids.size() < k) {
    // D(x) kept incrementally: the newest centroid can only lower it
    double w = 0;
    for (size_t i = 0; i < n; ++i) {
      const double dist = squared_distance(rows[i], centroids.back());
      // The comparison starts from infinity, and a NaN distance leaves the earlier value in place.
      if (!std::isnan(dist) && dist < d[i]) d[i] = dist;
      w += d[i];
    }
    // Draws a row with probability proportional to its distance. With d = {0, 1, 3}, w is 4; a
    // uniform draw of 0.5 gives target 2, which falls to 1 after row 1, so row 2 is chosen. When
    // every d is 0, row 0 is taken and centroids repeat.
    double target = rng.uniform() * w;
    // Stands when rounding in the subtractions leaves the target above every remaining distance.
    size_t chosen = n - 1;
    for (size_t i = 0; i < n; ++i) {
      if (d[i] >= target) {
        chosen = i;
        break;
      }
      target -= d[i];
    }
    centroids.push_back(rows[chosen]);
  }
  // No cluster has this number, so the first pass counts every row as changed.
  std::vector<uint64_t> labels(n, std::numeric_limits<uint64_t>::max());
  std::vector<FeatureRow> sums(k);
  std::vector<uint64_t> counts(k);
  for (int pass = 0; pass < 200; ++pass) {
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      size_t best = 0;
      double best_d = squared_distance(rows[i], centroids[0]);
      for (size_t c = 1; c < k; ++c) {
        const double dist = squared_distance(rows[i], centroids[c]);
        // Strictly less, so a tie stays with the lower cluster number and labels do not flip
        // between equal centroids.
        if (total_less(dist, best_d)) best = c, best_d = dist;
      }
      if (labels[i] != best) changed = true, labels[i] = best;
    }
    std::fill(sums.begin(), sums.end(), FeatureRow{});
    std::fill(counts.begin(), counts.end(), 0);
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < 4; ++j) sums[labels[i]][j] += rows[i][j];
      ++counts[labels[i]];
    }
    // An empty cluster keeps its previous centroid; dividing by its zero count would give NaN.
    for (size_t c = 0; c < k; ++c)
      if (counts[c])
        for (size_t j = 0; j < 4; ++j) centroids[c][j] = sums[c][j] / double(counts[c]);
    if (!changed) break;
  }
  KMeansFit fit;
  fit.k = k;
  // Labels still use the old numbering here, so this must come before the centroids are reordered.
  for (size_t i = 0; i < n; ++i) fit.inertia += squared_distance(rows[i], centroids[labels[i]]);
  const std::vector<size_t> order = order_by_first_columns(centroids);
  // The inverse of order: for order {2, 0, 1}, old cluster 2 becomes 0, 0 becomes 1 and 1 becomes
  // 2.
  std::vector<uint64_t> renumber(k);
  for (size_t c = 0; c < k; ++c) {
    renumber[order[c]] = c;
    fit.centroids.push_back(centroids[order[c]]);
  }
  fit.sizes.assign(k, 0);
  fit.labels.resize(n);
  for (size_t i = 0; i < n; ++i) {
    fit.labels[i] = renumber[labels[i]];
    ++fit.sizes[fit.labels[i]];
  }
  return fit;
}

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Emission log-densities of every row under every state, row-major.
void log_densities(const HmmFit& m, std::span<const FeatureRow> rows, std::vector<double>& out) {
  const size_t k = m.states;
  out.resize(rows.size() * k);
  for (size_t s = 0; s < k; ++s) {
    // The covariance is diagonal, so the log-density is a sum over columns. The normalising part
    // depends only on the state and is computed once per state; variances must be above zero.
    std::array<double, 4> log_norm{};
    for (size_t j = 0; j < 4; ++j) log_norm[j] = std::log(kTwoPi * m.variances[s][j]);
    for (size_t t = 0; t < rows.size(); ++t) {
      double sum = 0;
      for (size_t j = 0; j < 4; ++j) {
        const double dx = rows[t][j] - m.means[s][j];
        sum += log_norm[j] + dx * dx / m.variances[s][j];
      }
      out[t * k + s] = -0.5 * sum;
    }
  }
}

// The forward pass into flat row-major buffers: alpha, emission, scale; returns the
// log-likelihood.
double forward_flat(const HmmFit& m, std::span<const FeatureRow> rows, std::vector<double>& logd,
                    std::vector<double>& alpha, std::vector<double>& emission, std::vector<double>& scale) {
  const size_t k = m.states, n = rows.size();
  log_densities(m, rows, logd);
  alpha.resize(n * k);
  emission.resize(n * k);
  scale.resize(n);
  double ll = 0;
  for (size_t t = 0; t < n; ++t) {
    // Subtracting the row's largest log-density makes its largest emission 1. Logs of -1000 and
    // -1002 become 1 and about 0.135, where exp(-1000) itself would underflow to 0.
    double top = -kInf;
    for (size_t s = 0; s < k; ++s)
      if (!std::isnan(logd[t * k + s]) && logd[t * k + s] > top) top = logd[t * k + s];
    for (size_t s = 0; s < k; ++s) emission[t * k + s] = std::exp(logd[t * k + s] - top);
    double c = 0;
    for (size_t s = 0; s < k; ++s) {
      double a;
      if (t == 0) {
        a = m.initial[s] * emission[s];
      } else {
        double sum = 0;
        for (size_t j = 0; j < k; ++j) sum += alpha[(t - 1) * k + j] * m.transition[j][s];
        a = sum * emission[t * k + s];
      }
      alpha[t * k + s] = a;
      c += a;
    }
    // Keeps the division and the logarithm below defined when no state explains the row.
    c = std::max(c, 1e-300);
    for (size_t s = 0; s < k; ++s) alpha[t * k + s] /= c;
    scale[t] = c;
    // Adds back the top removed from the emissions, so the sum is the true log-likelihood, not the
    // scaled one.
    ll += std::log(c) + top;
  }
  return ll;
}

// One restart of Baum-Welch from the k-means start of `seed`.
HmmFit hmm_restart(std::span<const FeatureRow> rows, size_t k, uint64_t seed, double log_n) {
  const size_t n = rows.size();
  HmmFit m;
  m.states = k;
  const KMeansFit start = kmeans_fit(rows, k, seed);
  m.means = start.centroids;
  m.variances.assign(k, FeatureRow{});
  for (size_t s = 0; s < k; ++s) {
    FeatureRow ss{};
    for (size_t t = 0; t < n; ++t)
      if (start.labels[t] == s)
        for (size_t j = 0; j < 4; ++j) ss[j] += (rows[t][j] - m.means[s][j]) * (rows[t][j] - m.means[s][j]);
    // An empty cluster divides by 1, so its variance falls to the 0.02 floor. The floor also stops
    // a one-row cluster from starting with zero variance.
    const double count = start.sizes[s] ? double(start.sizes[s]) : 1.0;
    for (size_t j = 0; j < 4; ++j) m.variances[s][j] = std::max(ss[j] / count, 0.02);
  }
  m.initial.assign(k, 1.0 / double(k));
  // Starts from persistent states: with three, each stays with 0.85 and moves to either other with
  // 0.075. The k > 1 test avoids dividing by zero.
  m.transition.assign(k, std::vector<double>(k, k > 1 ? 0.15 / double(k - 1) : 0.85));
  for (size_t s = 0; s < k; ++s) m.transition[s][s] = 0.85;

  std::vector<double> logd, alpha, emission, scale, beta(n * k), gamma(n * k);
  std::vector<double> xi(k * k);
  double previous = -kInf, ll = 0;
  uint64_t passes = 0;
  for (;;) {
    ll = forward_flat(m, rows, logd, alpha, emission, scale);
    // The backward pass starts at 1 on the last row and divides by the forward scales, which keeps
    // alpha times beta in range. It needs n of at least 1, since n - 1 is unsigned.
    for (size_t s = 0; s < k; ++s) beta[(n - 1) * k + s] = 1;
    for (size_t t = n - 1; t >= 1; --t)
      for (size_t i = 0; i < k; ++i) {
        double sum = 0;
        for (size_t j = 0; j < k; ++j) sum += m.transition[i][j] * emission[t * k + j] * beta[t * k + j] / scale[t];
        beta[(t - 1) * k + i] = sum;
      }
    for (size_t t = 0; t < n; ++t) {
      double s_t = 0;
      for (size_t i = 0; i < k; ++i) s_t += alpha[t * k + i] * beta[t * k + i];
      s_t = std::max(s_t, 1e-300);
      for (size_t i = 0; i < k; ++i) gamma[t * k + i] = alpha[t * k + i] * beta[t * k + i] / s_t;
    }
    // Expected number of moves from i to j, summed over the n - 1 steps between neighbouring rows;
    // the last row has no successor.
    std::fill(xi.begin(), xi.end(), 0.0);
    for (size_t i = 0; i < k; ++i)
      for (size_t j = 0; j < k; ++j) {
        double sum = 0;
        for (size_t t = 0; t + 1 < n; ++t)
          sum +=
              m.transition[i][j] * alpha[t * k + i] * emission[(t + 1) * k + j] * beta[(t + 1) * k + j] / scale[t + 1];
        xi[i * k + j] = sum;
      }
    ++passes;
    // Tested before the maximisation, so on convergence ll belongs to the parameters being
    // returned. The first pass cannot stop here because previous is minus infinity.
    if (std::abs(ll - previous) < 1e-7) break;
    previous = ll;
    // maximisation
    for (size_t s = 0; s < k; ++s) m.initial[s] = gamma[s];
    for (size_t i = 0; i < k; ++i) {
      double row = 0;
      for (size_t j = 0; j < k; ++j) row += xi[i * k + j];
      row = std::max(row, 1e-300);
      double total = 0;
      for (size_t j = 0; j < k; ++j) {
        // A transition at exactly 0 would stay 0 in later passes, hence the floor. The floor can
        // lift the row's sum above 1, so the row is divided by its total; a row with no mass
        // becomes uniform.
        m.transition[i][j] = std::max(xi[i * k + j] / row, 1e-6);
        total += m.transition[i][j];
      }
      for (size_t j = 0; j < k; ++j) m.transition[i][j] /= total;
    }
    for (size_t s = 0; s < k; ++s) {
      double w = 0;
      FeatureRow mean{};
      for (size_t t = 0; t < n; ++t) {
        w += gamma[t * k + s];
        for (size_t j = 0; j < 4; ++j) mean[j] += gamma[t * k + s] * rows[t][j];
      }
      w = std::max(w, 1e-9);
      for (size_t j = 0; j < 4; ++j) mean[j] /= w;
      // Deviations are taken from the new mean, so the variances need a second loop over the rows.
      FeatureRow var{};
      for (size_t t = 0; t < n; ++t)
        for (size_t j = 0; j < 4; ++j) var[j] += gamma[t * k + s] * (rows[t][j] - mean[j]) * (rows[t][j] - mean[j]);
      for (size_t j = 0; j < 4; ++j) var[j] = std::max(var[j] / w, 0.02);
      m.means[s] = mean;
      m.variances[s] = var;
    }
    if (passes >= 300) break;
  }
  m.iterations = passes;
  m.log_likelihood = ll;
  // Free parameters: k - 1 initial, k(k - 1) transition and 8k means and variances. For three
  // states that is 2 + 6 + 24 = 32, the same as 9 + 24 - 1.
  m.bic = double(k * k + 8 * k - 1) * log_n - 2 * ll;
  // states by ascending mean growth change, then inflation change
  const std::vector<size_t> order = order_by_first_columns(m.means);
  HmmFit sorted = m;
  for (size_t a = 0; a < k; ++a) {
    sorted.initial[a] = m.initial[order[a]];
    sorted.means[a] = m.means[order[a]];
    sorted.variances[a] = m.variances[order[a]];
    // Both indices are permuted: with order {1, 0}, the new move 0 to 1 is the old move 1 to 0.
    for (size_t b = 0; b < k; ++b) sorted.transition[a][b] = m.transition[order[a]][order[b]];
  }
  return sorted;
}

}  // namespace

// Three states need 36 rows, so 35 are refused. The seeds are fixed multiples of one constant,
// which makes the result repeatable.
std::expected<HmmFit, std::string> hmm_fit(std::span<const FeatureRow> rows, size_t states) {
  const size_t n = rows.size();
  if (n < 12 * states)
    return std::unexpected(core::count_text(n, "row") + " " + core::count_noun(n, "is", "are") + " too few for " +
                           core::count_text(states, "state"));
  const double log_n = std::log(double(n));
  std::optional<HmmFit> kept;
  for (uint64_t r = 0; r < 4; ++r) {
    HmmFit fit = hmm_restart(rows, states, (r + 1) * 0xD1B54A32D192ED03ULL, log_n);
    // Skips a restart whose likelihood became NaN or infinite; among the rest, a tie keeps the
    // earlier one.
    if (!std::isfinite(fit.log_likelihood)) continue;
    if (!kept || fit.log_likelihood > kept->log_likelihood) kept = std::move(fit);
  }
  if (!kept) return std::unexpected(std::string("HMM fit did not converge to a finite likelihood"));
  return *std::move(kept);
}

// Empty rows give empty vectors and a log-likelihood of 0. Otherwise the flat buffers are cut into
// one vector of k values per row; with k = 3, row 2 is elements 6 to 8.
HmmForward hmm_forward(const HmmFit& model, std::span<const FeatureRow> rows) {
  HmmForward out;
  if (rows.empty()) return out;
  std::vector<double> logd, alpha, emission;
  out.log_likelihood = forward_flat(model, rows, logd, alpha, emission, out.scale);
  const size_t k = model.states;
  out.alpha.resize(rows.size());
  out.emission.resize(rows.size());
  for (size_t t = 0; t < rows.size(); ++t) {
    out.alpha[t].assign(alpha.begin() + long(t * k), alpha.begin() + long((t + 1) * k));
    out.emission[t].assign(emission.begin() + long(t * k), emission.begin() + long((t + 1) * k));
  }
  return out;
}

}  // namespace qx::macro
