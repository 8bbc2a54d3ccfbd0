// Fit ranges and the band model against numpy references written here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "macro/exposure/band.hpp"
#include "macro/exposure/tests/testing.hpp"

namespace qx::macro {
namespace {

using namespace test;

// Signs are dropped before sorting, so -3 becomes the largest entry. The three finite values give
// rms sqrt((1 + 4 + 9) / 3), and the percentile index ceil(0.99 x 2) = 2 picks 3.
TEST(FitRange, SkipsNonFiniteAndSorts) {
  const std::vector<double> x = {kNaN, -3, 1, kInf, 2};
  const FitRange r = fit_range(FactorId::BrentPct, 1, x);
  EXPECT_EQ(r.abs_sorted, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(r.n, 3u);
  EXPECT_DOUBLE_EQ(r.rms, std::sqrt(14.0 / 3));
  EXPECT_EQ(r.max_abs, 3);
  EXPECT_EQ(r.p99_abs, 3);
  EXPECT_EQ(r.factor, FactorId::BrentPct);
}

// A list holding only NaN must behave like an empty one: a count of zero and NaN statistics, with
// the identifying fields still filled in.
TEST(FitRange, EmptyKeepsFactorAndHorizon) {
  for (const auto& x : {std::vector<double>{}, std::vector<double>{kNaN, kNaN}}) {
    const FitRange r = fit_range(FactorId::HyOasChgBp, 5, x);
    EXPECT_EQ(r.n, 0u);
    EXPECT_TRUE(std::isnan(r.rms) && std::isnan(r.max_abs) && std::isnan(r.p99_abs));
    EXPECT_EQ(r.horizon_days, 5u);
    EXPECT_EQ(r.factor, FactorId::HyOasChgBp);
  }
}

// p99 is the value at ceil(0.99 (n - 1)): the maximum up to 100 changes, below it from 101.
TEST(FitRange, PercentileIndexTable) {
  // Each pair is a count and the expected zero-based index. For 101 the product is exactly 99; for
  // 500 it is 494.01, which rounds up to 495.
  const std::pair<size_t, size_t> cases[] = {{1, 0}, {2, 1}, {100, 99}, {101, 99}, {500, 495}};
  for (auto [n, idx] : cases) {
    std::vector<double> x(n);
    // Signs alternate while magnitudes run 1 to n, so the sorted absolute value at index i is i +
    // 1, which is what the checks below use.
    for (size_t i = 0; i < n; ++i) x[i] = (i % 2 ? -1.0 : 1.0) * static_cast<double>(i + 1);
    const FitRange r = fit_range(FactorId::VixChg, 1, x);
    EXPECT_EQ(r.p99_abs, static_cast<double>(idx + 1)) << n;
    EXPECT_EQ(r.max_abs, static_cast<double>(n)) << n;
  }
}

struct Rows {
  std::vector<double> e;
  std::vector<std::vector<double>> x;
};

// Draws k columns indexed as x[column][row] and one residual per row. The residual's spread rises
// with the row's sum of squares d when growth is above 0; growth 0 leaves it constant. The seed
// fixes the data, so failures repeat.
Rows make_rows(size_t n, size_t k, double growth, uint64_t seed) {
  Rows r;
  r.x.assign(k, std::vector<double>(n));
  Gen g{seed};
  auto next = [&] { return g.next(); };
  for (size_t t = 0; t < n; ++t) {
    double d = 0;
    for (size_t j = 0; j < k; ++j) {
      r.x[j][t] = next() * (j + 1);
      d += r.x[j][t] * r.x[j][t];
    }
    r.e.push_back(next() * 0.01 * std::sqrt(1 + growth * d));
  }
  return r;
}

// The band model's scales, slope and base recomputed by numpy from the rule.
TEST(BandModel, MatchesNumpyReference) {
  // The cases cover several columns, a single column with no built-in growth, and a short sample
  // with strong growth.
  const struct {
    size_t n, k;
    double growth;
  } cases[] = {{500, 5, 4.0}, {250, 1, 0.0}, {60, 2, 20.0}};
  for (const auto& c : cases) {
    const Rows rows = make_rows(c.n, c.k, c.growth, 0x1234567 + c.n);
    const BandModel m = band_model_fit(rows.e, rows.x);
    std::string xs = "[";
    for (size_t j = 0; j < c.k; ++j) xs += (j ? "," : "") + list_text(rows.x[j]);
    xs += "]";
    // The reference scales u by n / (n - k - 1), regresses it on the move size D, sets a
    // non-positive slope to zero and floors the base at a tenth of the mean. It prints k scales,
    // then slope and base, which is the order the checks read.
    const std::string program =
        "import numpy as np\n"
        "e=np.array(" +
        list_text(rows.e) +
        ")\n"
        "X=np.array(" +
        xs +
        ").T\n"
        "n,k=X.shape\n"
        "sc=np.sqrt((X**2).mean(0))\n"
        "g=n/(n-k-1) if n>k+1 else n\n"
        "u=e**2*g\n"
        "D=((X[:,sc>0]/sc[sc>0])**2).sum(1)\n"
        "var=((D-D.mean())**2).sum(); cov=((u-u.mean())*(D-D.mean())).sum()\n"
        "sl=cov/var if var>0 and cov/var>0 else 0.0\n"
        "base=max(u.mean()-sl*D.mean(),0.1*u.mean())\n"
        "print(\" \".join(repr(float(v)) for v in list(sc)+[sl,base]))\n";
    const auto ref = parse_numbers(python(program));
    ASSERT_EQ(ref.size(), c.k + 2);
    for (size_t j = 0; j < c.k; ++j) EXPECT_NEAR(m.scales[j], ref[j], 1e-12 * ref[j]);
    // If the reference slope is 0, the relative tolerance would be 0 too; the tiny floor keeps it
    // positive yet still demands a slope of practically zero.
    EXPECT_NEAR(m.slope, ref[c.k], 1e-9 * std::max(ref[c.k], 1e-300));
    EXPECT_NEAR(m.base, ref[c.k + 1], 1e-9 * ref[c.k + 1]);
  }
}

TEST(BandModel, FallingRelationGivesZeroSlopeAndMeanBase) {
  // residuals shrink as moves grow
  std::vector<double> x = {0.1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<double> e;
  for (double v : x) e.push_back(1.0 / (1 + v));
  const std::vector<std::vector<double>> cols = {x};
  const BandModel m = band_model_fit(e, cols);
  EXPECT_EQ(m.slope, 0);
  double ubar = 0;
  // Twelve rows and one column give the factor 12 / (12 - 1 - 1) = 12 / 10. With a zero slope the
  // base is simply this mean.
  for (double v : e) ubar += v * v * 12.0 / 10.0;
  ubar /= 12;
  EXPECT_NEAR(m.base, ubar, 1e-15);
}

TEST(BandModel, NegativeInterceptFloorsAtTenthOfMean) {
  // variance only on the largest moves: the line's intercept falls below zero
  std::vector<double> x, e;
  for (int t = 0; t < 40; ++t) {
    x.push_back(t);
    // Only the last five of forty rows carry residuals, so the fitted line is steep and crosses
    // zero move size below zero.
    e.push_back(t < 35 ? 0.0 : 1.0 * t);
  }
  const std::vector<std::vector<double>> cols = {x};
  const BandModel m = band_model_fit(e, cols);
  EXPECT_GT(m.slope, 0);
  double ubar = 0;
  // The factor is 40 / (40 - 1 - 1) here.
  for (double v : e) ubar += v * v * 40.0 / 38.0;
  ubar /= 40;
  EXPECT_DOUBLE_EQ(m.base, 0.1 * ubar);
}

TEST(BandModel, ZeroColumnDropsOutOfMoveSize) {
  const Rows rows = make_rows(50, 1, 3.0, 99);
  const std::vector<std::vector<double>> with_zero = {rows.x[0], std::vector<double>(50, 0.0)};
  const BandModel a = band_model_fit(rows.e, with_zero);
  EXPECT_EQ(a.scales[1], 0);
  // Twice the first column's scale gives 2 squared = 4. The 7 in the all-zero column adds nothing,
  // since a column of scale 0 is skipped rather than divided by.
  EXPECT_EQ(band_move_size(a, std::vector<double>{a.scales[0] * 2, 7}), 4.0);
  EXPECT_DOUBLE_EQ(band_variance(a, std::vector<double>{0, 0}), a.base);
  const BandModel empty = band_model_fit({}, {});
  EXPECT_TRUE(std::isnan(empty.base));
  EXPECT_EQ(empty.slope, 0);
}

}  // namespace
}  // namespace qx::macro
