// The normal quantile against scipy, at its branch points and its ends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "macro/core/quantile.hpp"
#include "macro/core/tests/python.hpp"

namespace qx::macro {
namespace {

using test::python;

TEST(NormInvCdf, AgreesWithScipyAcrossTheRange) {
  std::vector<double> ps;
  // The exponents run from -300 in steps of 7 and end at -6, which covers the far lower tail.
  for (int e = -300; e <= -1; e += 7) ps.push_back(std::pow(10.0, e));
  for (int i = 1; i < 200; ++i) ps.push_back(i / 200.0);
  for (double p : {0.02425, std::nextafter(0.02425, 0.0), 0.97575, std::nextafter(0.97575, 1.0), 1e-9, 0.999999})
    ps.push_back(p);
  // The size is taken before the loop because the loop appends to the same vector; only the
  // original values get a complement.
  const size_t n = ps.size();
  for (size_t i = 0; i < n; ++i)
    if (ps[i] > 1e-15) ps.push_back(1 - ps[i]);  // 1 - p rounds to 1 below that
  std::ostringstream list;
  // Seventeen significant digits are enough for each double to read back unchanged in Python, so
  // both sides evaluate the same p.
  list.precision(17);
  for (size_t i = 0; i < ps.size(); ++i) list << (i ? "," : "") << ps[i];
  const std::string out =
      python("from scipy.stats import norm\nfor p in [" + list.str() + "]:\n  print(repr(float(norm.ppf(p))))\n");
  std::istringstream in(out);
  for (double p : ps) {
    std::string tok;
    // A missing line stops the test here; std::stod would throw on an empty token.
    ASSERT_TRUE(in >> tok);
    const double want = std::stod(tok);
    const double got = norm_inv_cdf(p);
    // At p = 0.5 the expected value is 0, where a relative bound would allow no error at all, so
    // an absolute one is used.
    if (want == 0) {
      EXPECT_NEAR(got, 0, 1e-15);
      continue;
    }
    EXPECT_LE(std::fabs(got - want), 1.15e-9 * std::fabs(want)) << p;
  }
}

TEST(NormInvCdf, KnownValuesEndsAndBranches) {
  EXPECT_EQ(norm_inv_cdf(0.5), 0.0);
  const std::pair<double, double> known[] = {
      {0.975, 1.95996399}, {0.025, -1.95996399}, {0.01, -2.32634787}, {0.99, 2.32634787}, {0.001, -3.09023230}};
  for (auto [p, z] : known) EXPECT_NEAR(norm_inv_cdf(p), z, 5e-9) << p;
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (double p : {0.0, -0.5, -inf}) EXPECT_EQ(norm_inv_cdf(p), -inf) << p;
  // NaN belongs with the upper end: the expected result is +infinity, not NaN.
  for (double p : {1.0, 1.5, inf, std::nan("")}) EXPECT_EQ(norm_inv_cdf(p), inf) << p;
  // branch points: the central formula at both split points, the tails just outside
  for (double p : {0.02425, std::nextafter(0.02425, 0.0), 0.97575, std::nextafter(0.97575, 1.0)})
    EXPECT_NEAR(norm_inv_cdf(p), -norm_inv_cdf(1 - p), 1e-8) << p;
  // These two neighbouring doubles fall on opposite sides of the split, so their results show the
  // size of the step between the two formulas.
  EXPECT_NEAR(norm_inv_cdf(0.02425), norm_inv_cdf(std::nextafter(0.02425, 0.0)), 1e-8);
  // the 95 % one-sided quantile the value-at-risk uses
  EXPECT_NEAR(norm_inv_cdf(0.95), 1.644853625133699, 1.15e-9 * 1.65);
}

}  // namespace
}  // namespace qx::macro
