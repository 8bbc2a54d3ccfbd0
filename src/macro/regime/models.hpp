#pragma once
// The regime models of the monthly factor rows (growth change, inflation change,
// growth rate, inflation rate): seeded k-means++ with Lloyd passes, and a Gaussian
// hidden Markov model with diagonal covariances fitted by Baum-Welch from k-means
// starts, with its scaled forward pass. Pure functions; seeds fix every result.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qx::macro {

using FeatureRow = std::array<double, 4>;

struct KMeansFit {
  std::vector<FeatureRow> centroids;  // by ascending column 0, then column 1
  std::vector<uint64_t> labels;       // one per row
  std::vector<uint64_t> sizes;
  uint64_t k = 0;
  double inertia = 0;
};

// k clusters of n >= 1 rows by squared distance, started by k-means++ from `seed`;
// at most 200 Lloyd passes.
KMeansFit kmeans_fit(std::span<const FeatureRow> rows, size_t k, uint64_t seed);

struct HmmFit {
  std::vector<double> initial;
  std::vector<std::vector<double>> transition;  // row: from, column: to
  std::vector<FeatureRow> means;                // by ascending mean growth change
  std::vector<FeatureRow> variances;            // each at least 0.02
  uint64_t states = 0;
  double log_likelihood = 0;
  double bic = 0;  // (K^2 + 8K - 1) ln n - 2 log-likelihood
  uint64_t iterations = 0;
};

struct HmmForward {
  std::vector<std::vector<double>> alpha;     // filtered state probabilities per row
  std::vector<double> scale;                  // normaliser per row, at least 1e-300
  std::vector<std::vector<double>> emission;  // per row, divided by its largest
  double log_likelihood = 0;
};

// Baum-Welch with K states over four restarts; "{n} rows are too few for {K} states"
// below 12 rows a state, or no restart with a finite likelihood.
std::expected<HmmFit, std::string> hmm_fit(std::span<const FeatureRow> rows, size_t states);
// The scaled forward recursion of a fitted model (initial, transition, means,
// variances and states are read).
HmmForward hmm_forward(const HmmFit& model, std::span<const FeatureRow> rows);

}  // namespace qx::macro
