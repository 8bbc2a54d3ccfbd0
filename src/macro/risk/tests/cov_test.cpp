// Factor covariance over the last 500 complete days, against numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "macro/exposure/tests/testing.hpp"
#include "macro/risk/cov.hpp"

namespace qx::macro {
namespace {

using namespace test;

FactorPanel make_panel(size_t n, uint64_t seed) {
  Gen g{seed};
  FactorPanel p;
  for (size_t i = 0; i < n; ++i) p.days.push_back(static_cast<int64_t>(15000 + i));
  auto& a = p.changes[FactorId::VixChg];
  auto& b = p.changes[FactorId::Us10yChgBp];
  auto& c = p.changes[FactorId::BrentPct];
  a.assign(n, kNaN);
  b.assign(n, kNaN);
  c.assign(n, kNaN);
  for (size_t i = 1; i < n; ++i) {
    // The shared term enters the VIX and the 10y change with opposite signs, which gives a clearly
    // negative correlation. Brent is drawn on its own, and each 50th row is scaled by 7, so fat
    // tails also reach the shrinkage estimate.
    const double common = g.next();
    a[i] = 2 * common + g.next();
    b[i] = -5 * common + 4 * g.next();
    c[i] = 1.5 * g.next() * (1 + (i % 50 == 0 ? 6 : 0));
  }
  // Up to row 650 this blanks 17 rows, 30 to 622, and leaves 633 complete ones. The 500-row window
  // must reach further back to make up for the gaps.
  for (size_t i = 30; i < n; i += 37) b[i] = kNaN;  // incomplete days are skipped
  return p;
}

// Just the factor list and the cutoff row are filled in; the covariance tests need nothing else
// from a model set.
SectorModelSet set_of(std::vector<FactorId> f, size_t end) {
  SectorModelSet s;
  s.factors = std::move(f);
  s.end = end;
  return s;
}

TEST(FactorCovariance, MatchesNumpy) {
  const FactorPanel p = make_panel(700, 8);
  const std::vector<FactorId> fs = {FactorId::VixChg, FactorId::Us10yChgBp, FactorId::BrentPct};
  // The decay is passed to Python through std::to_string, which writes six decimals. These three
  // values survive that unchanged; one with more digits would make the two sides compute with
  // different decays.
  for (double lambda : {0.97, 0.99, 0.995}) {
    auto cov = factor_covariance(p, set_of(fs, 650), lambda);
    ASSERT_TRUE(cov.has_value()) << exposure_error_text(cov.error());
    // The reference takes the last 500 complete rows up to and including 650, gives the newest the
    // largest weight, and subtracts no mean. Shrinkage acts on correlations: their diagonal is 1,
    // so mu is 1 and the blended diagonal stays 1. Variances are therefore unchanged and just the
    // off-diagonal terms are pulled toward zero.
    const std::string program =
        "import numpy as np\n"
        "X=np.column_stack([" +
        list_text(p.changes.at(FactorId::VixChg)) + "," + list_text(p.changes.at(FactorId::Us10yChgBp)) + "," +
        list_text(p.changes.at(FactorId::BrentPct)) +
        "])\n"
        "lam=" +
        std::to_string(lambda) +
        "\n"
        "rows=[r for r in range(1,651) if np.all(np.isfinite(X[r]))][-500:]\n"
        "X=X[rows]; T,n=X.shape\n"
        "w=lam**np.arange(T-1,-1,-1.0); w=w/w.sum()\n"
        "E=(X*w[:,None]).T@X; sd=np.sqrt(np.diag(E)); C=E/np.outer(sd,sd); mu=np.trace(C)/n\n"
        "d2=((C-mu*np.eye(n))**2).sum()/n\n"
        "Z=X/sd; b2=sum(w[t]**2*((np.outer(Z[t],Z[t])-C)**2).sum() for t in range(T))/n\n"
        "dl=1.0 if d2<=0 else min(max(min(b2,d2)/d2,0),1)\n"
        "R=(1-dl)*C+dl*mu*np.eye(n)\n"
        "print(dl,*(np.outer(sd,sd)*R).ravel())\n";
    const auto ref = parse_numbers(python(program));
    // One intensity followed by the nine entries of the 3 by 3 matrix, row by row.
    ASSERT_EQ(ref.size(), 10u);
    EXPECT_NEAR(cov->shrink_intensity, ref[0], 1e-9 * ref[0]) << lambda;
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(cov->values[i], ref[1 + i], 1e-9 * std::fabs(ref[1 + i])) << i;
    // Entries (0,1) and (1,0) must be bitwise equal, a stricter demand than the tolerance above.
    EXPECT_EQ(cov->values[1], cov->values[3]);
  }
}

// 499 and 500 complete rows up to the cutoff; a cutoff row of 0 is no window.
TEST(FactorCovariance, WindowBoundaries) {
  FactorPanel p;
  p.days.resize(501);
  auto& a = p.changes[FactorId::VixChg];
  a.assign(501, kNaN);
  Gen g{4};
  // Row 0 stays NaN, so a cutoff at row 500 yields exactly 500 complete rows; the cutoff row
  // itself counts.
  for (size_t i = 1; i <= 500; ++i) a[i] = g.next();
  const std::vector<FactorId> vix = {FactorId::VixChg};
  auto ok = factor_covariance(p, set_of(vix, 500), 0.99);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->n, 1u);
  EXPECT_EQ(ok->shrink_intensity, 1.0);  // one factor: nothing to shrink toward
  const std::vector<double> w = ewma_weights(500, 0.99);
  double e = 0;
  // Weight t belongs to row t + 1, oldest first. The variance is a weighted mean of squares around
  // zero, not around the sample mean.
  for (size_t t = 0; t < 500; ++t) e += w[t] * a[t + 1] * a[t + 1];
  EXPECT_NEAR(ok->values[0], e, 1e-15);
  struct Case {
    size_t end;
    ExposureError want;
  } cases[] = {{499, ExposureError::insufficient(499, 500)}, {0, ExposureError::insufficient(0, 500)}};
  for (const auto& c : cases) {
    auto r = factor_covariance(p, set_of(vix, c.end), 0.99);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
  a[7] = kNaN;  // one incomplete day inside: 499 complete rows remain
  // The cutoff alone would allow 500 rows. The incomplete day is not filled in, and no older row
  // is available to replace it.
  EXPECT_EQ(factor_covariance(p, set_of(vix, 500), 0.99).error(), ExposureError::insufficient(499, 500));
}

TEST(FactorCovariance, Refusals) {
  FactorPanel p = make_panel(600, 2);
  // A factor without a series on the panel is reported by name before any question of row counts.
  auto missing = factor_covariance(p, set_of({FactorId::VixChg, FactorId::HyOasChgBp}, 599), 0.99);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(exposure_error_text(missing.error()), "missing series hy_oas_chg_bp");
  // A constant zero series has zero variance, and scaling to correlations would divide by it,
  // hence the singular error.
  p.changes[FactorId::BrentPct].assign(600, 0.0);
  auto zero = factor_covariance(p, set_of({FactorId::VixChg, FactorId::BrentPct}, 599), 0.99);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), ExposureError::singular());
  // two identical factors: correlation 1, intensity in [0, 1], symmetric result
  p.changes[FactorId::BrentPct] = p.changes[FactorId::VixChg];
  // Perfectly correlated factors are accepted, unlike the zero series: both variances are
  // positive, so the correlations are defined.
  auto same = factor_covariance(p, set_of({FactorId::VixChg, FactorId::BrentPct}, 599), 0.99);
  ASSERT_TRUE(same.has_value());
  EXPECT_GE(same->shrink_intensity, 0);
  EXPECT_LE(same->shrink_intensity, 1);
  EXPECT_EQ(same->values[1], same->values[2]);
  // The direct entry point refuses malformed input itself: a single observation, rows of unequal
  // length, rows without values, and a value that is not finite.
  EXPECT_FALSE(ewma_covariance(std::vector<std::vector<double>>{{1.0}}, 0.9).has_value());
  EXPECT_FALSE(ewma_covariance(std::vector<std::vector<double>>{{1.0}, {1.0, 2.0}}, 0.9).has_value());
  EXPECT_FALSE(ewma_covariance(std::vector<std::vector<double>>{{}, {}}, 0.9).has_value());
  EXPECT_FALSE(ewma_covariance(std::vector<std::vector<double>>{{1.0}, {kNaN}}, 0.9).has_value());
}

}  // namespace
}  // namespace qx::macro
