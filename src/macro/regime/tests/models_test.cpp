// K-means and the hidden Markov model: against the plain Python k-means and the numpy
// Baum-Welch of tools/regime_ref.py, and their edge cases.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "macro/core/random.hpp"
#include "macro/regime/models.hpp"
#include "macro/regime/tests/regime_testing.hpp"

namespace qx::macro {
namespace {

// Four blobs with drifting centres, so clusters overlap and Lloyd takes several passes.
std::vector<FeatureRow> blobs(size_t n, uint64_t seed, double spread = 0.6) {
  SplitMix64 rng(seed);
  auto normal = [&] {
    // Box-Muller: two uniform draws make one normal value. The floor of 1e-300 keeps the logarithm
    // finite when a draw is 0.
    const double u = std::max(rng.uniform(), 1e-300), v = rng.uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
  };
  std::vector<FeatureRow> rows;
  // runs of a regime, as monthly data have: the state persists for a while
  size_t state = 0;
  for (size_t i = 0; i < n; ++i) {
    // A quarter of the picks land on the current state, so it changes in about 9 of 100 rows. The
    // second draw is taken just on a pick, so altering the odds shifts the random stream of the
    // rows that follow.
    if (rng.uniform() < 0.12) state = rng.next() % 4;
    const double c[4][4] = {{-1.5, 0.5, -1, 0}, {0.2, -1, 0.5, -1}, {1.2, 1, 1, 1.5}, {0.5, 0.2, -0.3, 0.4}};
    FeatureRow r;
    for (size_t j = 0; j < 4; ++j) r[j] = std::clamp(c[state][j] + spread * normal(), -3.0, 3.0);
    rows.push_back(r);
  }
  return rows;
}

// Seventeen significant digits bring a finite double back unchanged, so Python reads the same rows
// from the CSV and equal text means equal values.
std::string g17(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Owns a temporary file for the life of the object. The name holds the process id and the row
// count, so two live objects with equally many rows would share one file, and the first to go
// would delete it.
struct Csv {
  std::string path;
  explicit Csv(const std::vector<FeatureRow>& rows) {
    path = (std::filesystem::temp_directory_path() /
            ("regime_rows_" + std::to_string(::getpid()) + "_" + std::to_string(rows.size()) + ".csv"))
               .string();
    // The stream is local so that it is flushed and closed when the constructor ends, before
    // Python opens the path.
    std::ofstream f(path);
    for (const FeatureRow& r : rows) f << g17(r[0]) << "," << g17(r[1]) << "," << g17(r[2]) << "," << g17(r[3]) << "\n";
  }
  ~Csv() { std::filesystem::remove(path); }
};

// The arguments reach the shell as they stand, so callers must quote paths themselves.
std::string python_ref(const std::string& args) {
  return test::run("/usr/bin/python3 '" + test::source_dir() + "/tools/regime_ref.py' " + args);
}

TEST(KMeans, EqualsPlainPythonExactly) {
  const std::vector<FeatureRow> rows = blobs(160, 5);
  const Csv csv(rows);
  // The product wraps modulo 2^64, and the wrapped value is what Python receives in decimal. It is
  // also the seventh seed of the best-seed test in the readings tests.
  for (uint64_t seed : {1ULL, 42ULL, 0x9E3779B97F4A7C15ULL * 7, 0xD1B54A32D192ED03ULL}) {
    for (size_t k : {1u, 3u, 4u, 6u}) {
      const KMeansFit fit = kmeans_fit(rows, k, seed);
      // Builds the reference's whole output, down to spaces and the last newline, since the
      // comparison is of one string. Rounding counts too: both sides must add in the same order to
      // agree in the last digit.
      std::string ours = "inertia " + g17(fit.inertia) + "\nsizes";
      for (uint64_t s : fit.sizes) ours += " " + std::to_string(s);
      ours += "\n";
      for (const FeatureRow& c : fit.centroids)
        ours += "centroid " + g17(c[0]) + " " + g17(c[1]) + " " + g17(c[2]) + " " + g17(c[3]) + "\n";
      ours += "labels";
      for (uint64_t l : fit.labels) ours += " " + std::to_string(l);
      ours += "\n";
      EXPECT_EQ(ours, python_ref("kmeans '" + csv.path + "' " + std::to_string(k) + " " + std::to_string(seed)))
          << "k " << k << " seed " << seed;
      EXPECT_EQ(fit.k, k);
    }
  }
}

TEST(KMeans, EdgeCases) {
  const std::vector<FeatureRow> rows = blobs(40, 9);
  // k = 1: the column means, every label 0, the total sum of squares
  const KMeansFit one = kmeans_fit(rows, 1, 3);
  FeatureRow mean{};
  for (const auto& r : rows)
    for (size_t j = 0; j < 4; ++j) mean[j] += r[j];
  // Exact equality holds because this sum runs in row order with one division at the end; a fit
  // that added in another order could differ by a rounding step.
  for (size_t j = 0; j < 4; ++j) EXPECT_EQ(one.centroids[0][j], mean[j] / 40);
  EXPECT_EQ(one.sizes, std::vector<uint64_t>{40});
  double ss = 0;
  for (const auto& r : rows)
    for (size_t j = 0; j < 4; ++j) ss += (r[j] - one.centroids[0][j]) * (r[j] - one.centroids[0][j]);
  EXPECT_DOUBLE_EQ(one.inertia, ss);
  // equal rows: one point, everything in cluster 0
  const std::vector<FeatureRow> same(10, FeatureRow{0.5, -1, 2, 0});
  const KMeansFit eq = kmeans_fit(same, 3, 11);
  // All centroids coincide here, so each distance ties and the lowest cluster number must win. The
  // empty clusters keep their centroid instead of dividing by a size of 0.
  EXPECT_EQ(eq.sizes, (std::vector<uint64_t>{10, 0, 0}));
  EXPECT_EQ(eq.inertia, 0);
  for (const auto& c : eq.centroids) EXPECT_EQ(c, same[0]);
  // more clusters than distinct rows: the extra ones stay empty
  std::vector<FeatureRow> two(6, FeatureRow{0, 0, 0, 0});
  for (size_t i = 3; i < 6; ++i) two[i] = FeatureRow{1, 1, 1, 1};
  const KMeansFit more = kmeans_fit(two, 4, 5);
  uint64_t empty = 0;
  for (uint64_t s : more.sizes) empty += s == 0;
  EXPECT_EQ(empty, 2u);
  // the seed's lowest bit is set before use
  const KMeansFit a = kmeans_fit(rows, 4, 2), b = kmeans_fit(rows, 4, 3);
  EXPECT_EQ(a.labels, b.labels);
  EXPECT_EQ(a.inertia, b.inertia);
  // clusters are numbered by ascending centroid column 0
  const KMeansFit four = kmeans_fit(rows, 4, 77);
  for (size_t c = 1; c < 4; ++c) EXPECT_LE(four.centroids[c - 1][0], four.centroids[c][0]);
}

// Drops the leading name and reads until something is not a number. A line without numbers gives
// an empty list, which expect_close then rejects by its size.
std::vector<double> numbers_of(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  std::vector<double> out;
  double v;
  while (in >> v) out.push_back(v);
  return out;
}

// The tolerance is relative, with a tiny absolute part for expected zeros: a wanted -500 allows
// about 5e-7, a wanted 0 allows 1e-15. The size assertion leaves this helper but not the calling
// test.
void expect_close(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-9 * std::abs(want[i]) + 1e-15) << what << " " << i;
}

TEST(Hmm, FitEqualsNumpyBaumWelch) {
  const std::vector<FeatureRow> rows = blobs(150, 21, 0.7);
  const Csv csv(rows);
  for (size_t k : {3u, 4u, 5u}) {
    const auto fit = hmm_fit(rows, k);
    ASSERT_TRUE(fit) << fit.error();
    // The reference is read strictly in order: loglik, bic and iterations, then initial,
    // transition, mean and variance for one state after another. A change of order in the script
    // must be made here too.
    std::istringstream want(python_ref("hmm '" + csv.path + "' " + std::to_string(k)));
    std::string line;
    std::getline(want, line);
    expect_close({fit->log_likelihood}, numbers_of(line), "loglik");
    std::getline(want, line);
    expect_close({fit->bic}, numbers_of(line), "bic");
    std::getline(want, line);
    // Compared exactly, so both sides must apply the same stopping rule at the same step.
    EXPECT_EQ(line, "iterations " + std::to_string(fit->iterations));
    for (size_t s = 0; s < k; ++s) {
      std::getline(want, line);
      expect_close({fit->initial[s]}, numbers_of(line), "initial");
      std::getline(want, line);
      expect_close(fit->transition[s], numbers_of(line), "transition");
      std::getline(want, line);
      expect_close({fit->means[s].begin(), fit->means[s].end()}, numbers_of(line), "mean");
      std::getline(want, line);
      expect_close({fit->variances[s].begin(), fit->variances[s].end()}, numbers_of(line), "variance");
    }
    EXPECT_EQ(fit->states, k);
    // The free parameters are k - 1 initial, k(k - 1) transition, 4k means and 4k variances,
    // together k * k + 8k - 1. Three states give 32.
    const double bic = double(k * k + 8 * k - 1) * std::log(150.0) - 2 * fit->log_likelihood;
    EXPECT_EQ(fit->bic, bic);
    // States are sorted by their first mean. The line-by-line comparison above relies on the
    // reference using the same order.
    for (size_t s = 1; s < k; ++s) EXPECT_LE(fit->means[s - 1][0], fit->means[s][0]);
    for (const auto& row : fit->transition) {
      double sum = 0;
      for (double p : row) sum += p;
      EXPECT_NEAR(sum, 1, 1e-12);
    }
    // the forward pass of the kept model reproduces its likelihood
    const HmmForward fwd = hmm_forward(*fit, rows);
    EXPECT_NEAR(fwd.log_likelihood, fit->log_likelihood, 1e-6);
  }
}

TEST(Hmm, FailuresAndSmallCases) {
  const std::vector<FeatureRow> rows = blobs(60, 4);
  // The minimum is 12 rows a state, so 36, 48 and 60 rows are the edges for 3, 4 and 5 states; 60
  // rows are just enough for the largest.
  EXPECT_EQ(hmm_fit(std::span(rows).first(35), 3).error(), "35 rows are too few for 3 states");
  EXPECT_TRUE(hmm_fit(std::span(rows).first(36), 3));
  EXPECT_TRUE(hmm_fit(rows, 5));
  EXPECT_EQ(hmm_fit(std::span(rows).first(59), 5).error(), "59 rows are too few for 5 states");
  EXPECT_EQ(hmm_fit(std::span(rows).first(47), 4).error(), "47 rows are too few for 4 states");
  EXPECT_TRUE(hmm_fit(std::span(rows).first(48), 4));
  // One bad cell must come back as an error rather than as a model full of NaN.
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    std::vector<FeatureRow> bad = rows;
    bad[7][2] = v;
    EXPECT_EQ(hmm_fit(bad, 3).error(), "HMM fit did not converge to a finite likelihood");
  }
  // one point repeated: every variance sits on its floor; the first pass never stops
  const std::vector<FeatureRow> same(36, FeatureRow{0.25, -1, 0.5, 2});
  const auto flat = hmm_fit(same, 3);
  ASSERT_TRUE(flat) << flat.error();
  for (const FeatureRow& v : flat->variances) EXPECT_EQ(v, (FeatureRow{0.02, 0.02, 0.02, 0.02}));
  EXPECT_GE(flat->iterations, 2u);
  // one state: the transition is [1] and the initial [1] after the first update
  const auto one = hmm_fit(rows, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->transition, (std::vector<std::vector<double>>{{1.0}}));
  EXPECT_EQ(one->initial, std::vector<double>{1.0});
  // forward: one row is initial x emission normalised; no rows give nothing
  const HmmForward f1 = hmm_forward(*hmm_fit(rows, 3), std::span(rows).first(1));
  ASSERT_EQ(f1.alpha.size(), 1u);
  double sum = 0;
  for (double a : f1.alpha[0]) sum += a;
  EXPECT_NEAR(sum, 1, 1e-15);
  // Emissions are scaled within the row so that the likeliest state gets exactly 1; plain
  // densities would have no such fixed maximum.
  double top = 0;
  for (double e : f1.emission[0]) top = std::max(top, e);
  EXPECT_EQ(top, 1);
  // An empty span is valid input: the likelihood of no rows is an empty product, whose logarithm
  // is 0.
  const HmmForward none = hmm_forward(*one, {});
  EXPECT_TRUE(none.alpha.empty());
  EXPECT_EQ(none.log_likelihood, 0);
}

}  // namespace
}  // namespace qx::macro
