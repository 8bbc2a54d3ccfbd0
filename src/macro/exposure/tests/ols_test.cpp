// Least squares with Newey-West errors, the dense inverse, the error texts and the
// rows a fit may run on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "macro/exposure/ols.hpp"
#include "macro/exposure/tests/testing.hpp"

namespace qx::macro {
namespace {

using namespace test;

// The tolerance is relative above 1 and absolute below it: a wanted 0.001 with tol 1e-9 may be off
// by 1e-9, not 1e-12. A NaN result fails, since the comparison is then false.
void expect_rel(double got, double want, double tol, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), tol * std::max(1.0, std::fabs(want))) << what << ": got " << got << " want " << want;
}

TEST(ExposureError, DisplayAndDebugTexts) {
  struct Case {
    ExposureError e;
    const char* text;
    const char* debug;
  };
  // The text form is a sentence for readers, the debug form names the variant and quotes its
  // string. Series keys pass through both with their bars intact.
  const Case cases[] = {
      {ExposureError::shape(), "shape mismatch", "Shape"},
      {ExposureError::non_finite(), "non-finite input", "NonFinite"},
      {ExposureError::singular(), "singular design (collinear factors)", "Singular"},
      {ExposureError::insufficient(7, 9), "insufficient data: 7 rows, 9 required", "Insufficient { have: 7, need: 9 }"},
      {ExposureError::missing_series("SPY|lin|D|CLOSE|split|USD"), "missing series SPY|lin|D|CLOSE|split|USD",
       "MissingSeries(\"SPY|lin|D|CLOSE|split|USD\")"},
      {ExposureError::units("x"), "unit mismatch: x", "Units(\"x\")"},
      {ExposureError::lake("gone"), "lake: gone", "Lake(\"gone\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exposure_error_text(c.e), c.text);
    EXPECT_EQ(exposure_error_debug(c.e), c.debug);
  }
}

// NIST StRD Longley: a notoriously ill-conditioned design with certified values.
TEST(OlsFit, LongleyCertifiedValues) {
  // The response comes first, then six regressors. Several rise together with the year in the last
  // column, which is what makes the normal equations so sensitive to rounding.
  const double data[16][7] = {
      {60323, 83.0, 234289, 2356, 1590, 107608, 1947},  {61122, 88.5, 259426, 2325, 1456, 108632, 1948},
      {60171, 88.2, 258054, 3682, 1616, 109773, 1949},  {61187, 89.5, 284599, 3351, 1650, 110929, 1950},
      {63221, 96.2, 328975, 2099, 3099, 112075, 1951},  {63639, 98.1, 346999, 1932, 3594, 113270, 1952},
      {64989, 99.0, 365385, 1870, 3547, 115094, 1953},  {63761, 100.0, 363112, 3578, 3350, 116219, 1954},
      {66019, 101.2, 397469, 2904, 3048, 117388, 1955}, {67857, 104.6, 419180, 2822, 2857, 118734, 1956},
      {68169, 108.4, 442769, 2936, 2798, 120445, 1957}, {66513, 110.8, 444546, 4681, 2637, 121950, 1958},
      {68655, 112.6, 482704, 3813, 2552, 123366, 1959}, {69564, 114.2, 502601, 3931, 2514, 125368, 1960},
      {69331, 115.7, 518173, 4806, 2572, 127852, 1961}, {70551, 116.9, 554894, 4007, 2827, 130081, 1962},
  };
  std::vector<double> y;
  std::vector<std::vector<double>> x(6);
  for (const auto& r : data) {
    y.push_back(r[0]);
    // ols_fit takes one vector per regressor, so the table is turned from rows into columns.
    for (int j = 0; j < 6; ++j) x[j].push_back(r[j + 1]);
  }
  auto f = ols_fit(y, x);
  ASSERT_TRUE(f.has_value()) << exposure_error_text(f.error());
  const double beta[6] = {15.0618722713733,  -0.358191792925910e-01, -2.02022980381683,
                          -1.03322686717359, -0.511041056535807e-01, 1829.15146461355};
  // Each slope is held to a purely relative error, because they run from 0.036 to 1829 and
  // expect_rel would be too lenient on the small ones.
  for (int j = 0; j < 6; ++j) EXPECT_LE(std::fabs(f->beta[j] - beta[j]), 1e-11 * std::fabs(beta[j])) << j;
  EXPECT_LE(std::fabs(f->alpha - -3482258.63459582), 1e-10 * 3482258.63459582);
  // Sixteen rows less seven coefficients, the intercept included, leave 9 degrees of freedom
  // behind this value.
  EXPECT_LE(std::fabs(f->resid_sd - 304.854073561965), 1e-11 * 304.854073561965);
  EXPECT_LE(std::fabs(f->r2 - 0.995479004577296), 1e-12);
  const double se[6] = {84.9149257747669,  0.334910077722432e-01, 0.488399681651699,
                        0.214274163161675, 0.226073200069370,     455.478499142212};
  // The certified errors are the classical ones, so they are compared with se and not with se_hac.
  for (int j = 0; j < 6; ++j) EXPECT_LE(std::fabs(f->se[j] - se[j]), 1e-9 * se[j]) << j;
}

// Newey-West against a Bartlett sandwich written here in numpy (lag 0 is HC0).
TEST(OlsFit, NeweyWestMatchesNumpySandwich) {
  const size_t n = 260;
  std::vector<double> y(n);
  std::vector<std::vector<double>> x(3, std::vector<double>(n));
  Gen g{0x9E3779B97F4A7C15ull};
  auto next = [&] { return g.next(); };
  double ar = 0;
  for (size_t t = 0; t < n; ++t) {
    for (auto& c : x) c[t] = next() * 3;
    // The noise carries over 0.6 of its last value and its size grows with the first regressor.
    // Both autocorrelation and uneven variance are present, so a wrong lag or a missing weight
    // changes the result visibly.
    ar = 0.6 * ar + next() * (1 + std::fabs(x[0][t]));
    y[t] = 0.01 + 0.8 * x[0][t] - 0.3 * x[1][t] + 0.05 * x[2][t] + ar;
  }
  // The empty option asks for the automatic lag, which at 260 rows is 4 * 2.6^(2/9) = 4.95,
  // floored to 4.
  for (std::optional<uint64_t> lag :
       {std::optional<uint64_t>{0}, std::optional<uint64_t>{3}, std::optional<uint64_t>{}}) {
    auto f = ols_fit(y, x, lag);
    ASSERT_TRUE(f.has_value());
    // 9999 is a marker that tells the script to work out the lag itself. Centring the columns
    // absorbs the intercept, so the sandwich is 3 x 3 and covers the slopes alone. At lag 0 the
    // loop does not run and only the squared-residual term is left.
    const std::string program =
        "import numpy as np\n"
        "y=np.array(" +
        list_text(y) +
        ")\n"
        "X=np.array([" +
        list_text(x[0]) + "," + list_text(x[1]) + "," + list_text(x[2]) +
        "]).T\n"
        "L=" +
        std::to_string(lag ? *lag : 9999) +
        "\n"
        "n=len(y)\n"
        "L=int(np.floor(4*(n/100)**(2/9))) if L==9999 else L\n"
        "L=min(L,n-1)\n"
        "Z=np.column_stack([np.ones(n),X])\n"
        "b=np.linalg.solve(Z.T@Z,Z.T@y)\n"
        "e=y-Z@b\n"
        "Xc=X-X.mean(0)\n"
        "A=np.linalg.inv(Xc.T@Xc)\n"
        "g=Xc*e[:,None]\n"
        "S=g.T@g\n"
        "for l in range(1,L+1):\n"
        "  G=g[l:].T@g[:-l]\n"
        "  S+= (1-l/(L+1))*(G+G.T)\n"
        "V=A@S@A\n"
        "print(L)\n"
        "print(\" \".join(repr(float(v)) for v in b[1:]))\n"
        "print(\" \".join(repr(float(v)) for v in V.ravel()))\n";
    const std::vector<double> ref = parse_numbers(python(program));
    // One lag, three slopes and nine covariance cells, in the order printed.
    ASSERT_EQ(ref.size(), 1u + 3 + 9);
    EXPECT_EQ(f->nw_lag, static_cast<uint64_t>(ref[0]));
    for (size_t j = 0; j < 3; ++j) expect_rel(f->beta[j], ref[1 + j], 1e-10, "beta");
    for (size_t j = 0; j < 9; ++j) expect_rel(f->cov_hac[j], ref[4 + j], 1e-9, "cov_hac");
    for (size_t j = 0; j < 3; ++j) {
      // In a 3 x 3 matrix stored by rows the diagonal is every fourth cell, so the variances sit
      // at offsets 4, 8 and 12 of the reference.
      expect_rel(f->se_hac[j], std::sqrt(ref[4 + j * 4]), 1e-9, "se_hac");
      expect_rel(f->t_hac[j], f->beta[j] / f->se_hac[j], 1e-15, "t_hac");
    }
  }
}

TEST(OlsFit, AutomaticLagTable) {
  // The rule is 4 * (n / 100)^(2/9) rounded down and limited to n - 1. One row computes to 1.44
  // but is cut to 0; 9 rows give 2.34 and so 2; 100 rows land exactly on 4, where a slight
  // rounding loss would show as 3.
  const std::pair<uint64_t, uint64_t> cases[] = {{1, 0},   {2, 1},   {9, 2},   {20, 2},   {50, 3},  {100, 4},
                                                 {250, 4}, {252, 4}, {500, 5}, {1000, 6}, {2000, 7}};
  for (auto [n, lag] : cases) EXPECT_EQ(newey_west_lag(n), lag) << n;
}

TEST(OlsFit, RefusalsInOrder) {
  const std::vector<double> y9 = {1, 2, 3, 4, 5, 6, 8, 7, 9};
  const std::vector<double> x9 = {2, 1, 4, 3, 6, 5, 8, 9, 7};
  struct Case {
    std::vector<double> y;
    std::vector<std::vector<double>> x;
    ExposureError want;
  };
  // A single bad cell goes into input that has enough rows, so the finiteness check is the one
  // that must refuse it.
  std::vector<double> y_nan = y9;
  y_nan[4] = kNaN;
  std::vector<double> x_inf = x9;
  x_inf[8] = kInf;
  // One regressor needs 9 rows and two need 10. The doubled x9 column therefore fails on its count
  // before its collinearity is looked at. A constant column repeats the intercept, so it is
  // singular although it stands alone.
  const Case cases[] = {
      {{}, {}, ExposureError::shape()},
      {y9, {}, ExposureError::shape()},
      // a short column is a shape fault before any count check
      {{1, 2}, {{1}}, ExposureError::shape()},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {{1, 2, 3, 4, 5, 6, 7, 9}}, ExposureError::insufficient(8, 9)},
      {y_nan, {x9}, ExposureError::non_finite()},
      {y9, {x9, x9}, ExposureError::insufficient(9, 10)},
      {y9, {x_inf}, ExposureError::non_finite()},
      {y9, {std::vector<double>(9, 3.0)}, ExposureError::singular()},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto f = ols_fit(cases[i].y, cases[i].x);
    ASSERT_FALSE(f.has_value()) << i;
    EXPECT_EQ(f.error(), cases[i].want) << i << " " << exposure_error_debug(f.error());
  }
  // Two identical columns over enough rows are collinear.
  std::vector<double> y11(y9), x11(x9);
  // Eleven rows clear the count of 10, so the same doubled column now gets as far as the solver.
  y11.insert(y11.end(), {10, 11});
  x11.insert(x11.end(), {11, 10});
  auto f = ols_fit(y11, std::vector<std::vector<double>>{x11, x11});
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), ExposureError::singular());
}

TEST(OlsFit, MinimumRowsDivideBySeven) {
  const std::vector<double> y = {1, 3, 2, 5, 4, 7, 6, 9, 8};
  const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto f = ols_fit(y, std::vector<std::vector<double>>{x});
  ASSERT_TRUE(f.has_value());
  // The sum is rebuilt from the returned intercept and slope, so the check does not depend on any
  // residuals the fit keeps.
  double ssr = 0;
  for (size_t t = 0; t < 9; ++t) {
    const double e = y[t] - f->alpha - f->beta[0] * x[t];
    ssr += e * e;
  }
  // Nine rows less two coefficients give the divisor 7; dividing by 9 or 8 would miss.
  EXPECT_NEAR(f->resid_sd * f->resid_sd, ssr / 7, 1e-12);
  EXPECT_EQ(f->nw_lag, 2u);
  // a lag past n - 1 is clamped
  auto g = ols_fit(y, std::vector<std::vector<double>>{x}, 40);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->nw_lag, 8u);
}

TEST(OlsFit, ConstantYGivesZeroFit) {
  // 0.5 and its sums are exact in binary, so deviations from the mean are exactly 0 and the zero
  // checks below can use plain equality.
  const std::vector<double> y(12, 0.5);
  std::vector<double> x(12);
  // The values run 0, 1, 4, 2, 2, 4, 1 and repeat: enough variation to keep the design from being
  // singular.
  for (size_t t = 0; t < 12; ++t) x[t] = static_cast<double>(t * t % 7);
  auto f = ols_fit(y, std::vector<std::vector<double>>{x});
  ASSERT_TRUE(f.has_value());
  // There is no variation to explain, so the ratio would be 0 / 0; it is defined as 0.
  EXPECT_EQ(f->r2, 0.0);
  EXPECT_EQ(f->beta[0], 0.0);
  EXPECT_EQ(f->resid_sd, 0.0);
  EXPECT_EQ(f->se_hac[0], 0.0);
  // Slope and error are both 0, and their ratio is left as NaN, so a caller must test for it
  // before ranking or printing t values.
  EXPECT_TRUE(std::isnan(f->t_hac[0]));
  EXPECT_DOUBLE_EQ(f->alpha, 0.5);
}

TEST(InvertMatrix, PivotsAndSingularCases) {
  // The first diagonal entry is 0, so elimination works only after a row swap, and the swap must
  // be carried into the inverse as well.
  auto inv = invert_matrix(std::vector<double>{0, 2, 3, 0}, 2);
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(*inv, (std::vector<double>{0, 1.0 / 3, 0.5, 0}));
  // These are a zero matrix, an infinite entry, two equal rows, NaN throughout and a second pivot
  // of 1e-14. NaN is the subtle one, because it slips through a plain less-than test against a
  // floor.
  const std::vector<double> singular[] = {
      {0, 0, 0, 0}, {1, kInf, 0, 1}, {1, 1, 1, 1}, {kNaN, kNaN, kNaN, kNaN}, {1, 0, 0, 1e-14},
  };
  for (const auto& a : singular) EXPECT_FALSE(invert_matrix(a, 2).has_value()) << list_text(a);
  // just above the pivot floor still inverts
  auto small = invert_matrix(std::vector<double>{1, 0, 0, 2e-13}, 2);
  ASSERT_TRUE(small.has_value());
  // 1 / 2e-13 = 5e12. Together with the refused 1e-14 this brackets the pivot floor from both
  // sides.
  EXPECT_DOUBLE_EQ((*small)[3], 5e12);
  // against numpy on a 3 x 3
  const std::vector<double> a = {4, -2, 1, 3, 6, -4, 2, 1, 8};
  auto got = invert_matrix(a, 3);
  ASSERT_TRUE(got.has_value());
  const auto ref = parse_numbers(python("import numpy as np\nA=np.array(" + list_text(a) +
                                        ").reshape(3,3)\nprint(\" \".join(repr(float(v)) for v in "
                                        "np.linalg.inv(A).ravel()))\n"));
  ASSERT_EQ(ref.size(), 9u);
  for (size_t i = 0; i < 9; ++i) expect_rel((*got)[i], ref[i], 1e-14, "inverse");
}

// Rows 2, 3 and 4 are each spoilt by a different column: the return is NaN at 2, VIX is infinite
// at 3 and Brent is NaN at 4. Row 0 is NaN throughout, so what a filter lets through shows which
// columns it looked at.
FactorPanel small_panel() {
  FactorPanel p;
  p.days = {10, 11, 12, 13, 14, 15};
  p.returns["XLE"] = {kNaN, 0.01, kNaN, 0.02, -0.01, 0.03};
  p.changes[FactorId::VixChg] = {kNaN, 1, 2, kInf, 0.5, 0.2};
  p.changes[FactorId::BrentPct] = {kNaN, 1, 2, 3, kNaN, 0.1};
  return p;
}

TEST(UsableRows, RowsAndRefusals) {
  const FactorPanel p = small_panel();
  const std::vector<FactorId> vix = {FactorId::VixChg};
  const std::vector<FactorId> both = {FactorId::VixChg, FactorId::BrentPct};
  struct Case {
    std::vector<FactorId> f;
    size_t end;
    std::vector<size_t> want;
  };
  // The end row is included, so 4 keeps row 4, and an end beyond the panel stops at its last row.
  // With both factors row 4 drops out for Brent. With no factors the return alone decides, and row
  // 3 comes back.
  const Case cases[] = {
      {vix, 100, {1, 4, 5}}, {vix, 4, {1, 4}}, {vix, 0, {}}, {both, 100, {1, 5}}, {{}, 100, {1, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    auto r = usable_rows(p, "XLE", c.f, c.end);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want) << c.end;
  }
  // An unknown ticker is an error, whereas a known one without usable rows gives an empty list.
  auto missing = usable_rows(p, "XLK", vix, 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(exposure_error_text(missing.error()), "missing series XLK");
  // Two of these factors are absent, and the error names the first in the order asked for, by its
  // factor name and not by a series key.
  const std::vector<FactorId> absent = {FactorId::VixChg, FactorId::UsdBroadPct, FactorId::HyOasChgBp};
  auto no_factor = usable_rows(p, "XLE", absent, 100);
  ASSERT_FALSE(no_factor.has_value());
  EXPECT_EQ(exposure_error_text(no_factor.error()), "missing series usd_broad_pct");

  FactorPanel one;
  one.days = {5};
  // Row 0 is finite here on purpose. It is still left out because rows start at 1, where a
  // previous day exists, and the call succeeds with an empty list.
  one.returns["XLE"] = {0.1};
  one.changes[FactorId::VixChg] = {1};
  auto r = usable_rows(one, "XLE", vix, 100);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
}

}  // namespace
}  // namespace qx::macro
