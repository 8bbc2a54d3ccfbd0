// Option pricing against a scipy/numpy reference written from the textbook formulas, the
// textbook cases of Hull and Haug, parity, the degenerate cases, and the implied
// volatility solver against brentq.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>

#include "macro/quotes/analysis.hpp"
#include "macro/quotes/pricing.hpp"
#include "macro/quotes/tests/test_util.hpp"

namespace qx::macro {
namespace {

struct Case {
  bool put;
  double s, k, t, r, q, sigma;
};

std::vector<Case> seeded_cases(size_t n) {
  std::mt19937_64 rng(20261228);
  std::uniform_real_distribution<double> m(0.65, 1.35), t(1.0 / 365, 2.0), v(0.05, 2.0), r(0.0, 0.08), q(0.0, 0.04);
  std::vector<Case> out;
  for (size_t i = 0; i < n; ++i) {
    const double s = 100.0;
    out.push_back({(i % 2) == 1, s, s * m(rng), t(rng), r(rng), q(rng), v(rng)});
  }
  return out;
}

TEST(OptionPricing, MatchesScipyReference) {
  test::TempDir dir;
  const auto cases = seeded_cases(2000);
  std::vector<double> xs;
  for (double x = -40; x <= 40; x += 0.0625) xs.push_back(x);
  for (double x : {7.07106781186547, -7.07106781186547, 7.0710678118654, 37.0, -37.0, 37.0001, -37.0001})
    xs.push_back(x);
  std::ostringstream in;
  in.precision(17);
  for (double x : xs) in << x << "\n";
  for (const Case& c : cases)
    in << (c.put ? 1 : 0) << " " << c.s << " " << c.k << " " << c.t << " " << c.r << " " << c.q << " " << c.sigma
       << "\n";
  test::write_text(dir.file("cases.txt"), in.str());
  const std::string cmd = "/usr/bin/python3 '" + (test::source_dir() / "tools/bsm_ref.py").string() + "' '" +
                          dir.file("cases.txt").string() + "' '" + dir.file("ref.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::istringstream ref(test::read_text(dir.file("ref.txt")));
  for (double x : xs) {
    double want = 0;
    ref >> want;
    EXPECT_NEAR(norm_cdf(x), want, 1e-15) << x;
  }
  int solved = 0;
  for (const Case& c : cases) {
    double p, d, g, v, th, rh, iv;
    std::string ivs;
    ref >> p >> d >> g >> v >> th >> rh >> ivs;
    iv = std::stod(ivs);
    const double tol = 1e-12 * c.s;
    EXPECT_NEAR(bsm_option_price(c.put, c.s, c.k, c.t, c.r, c.q, c.sigma), p, tol);
    const Greeks gr = bsm_option_greeks(c.put, c.s, c.k, c.t, c.r, c.q, c.sigma);
    EXPECT_NEAR(gr.delta, d, 1e-12);
    EXPECT_NEAR(gr.gamma, g, 1e-12);
    EXPECT_NEAR(gr.vega, v, tol);
    EXPECT_NEAR(gr.theta, th, tol);
    EXPECT_NEAR(gr.rho, rh, tol);
    if (std::isnan(iv)) continue;
    // Solved from the reference price, the volatility comes back within 1e-9 of brentq's.
    auto ours = implied_volatility_solve(c.put, c.s, c.k, c.t, c.r, c.q, p);
    ASSERT_TRUE(ours) << c.s << " " << c.k << " " << c.t << " " << c.sigma;
    EXPECT_NEAR(*ours, iv, 1e-9);
    ++solved;
  }
  EXPECT_GT(solved, 1800);
}

TEST(OptionPricing, TextbookValuesAndParity) {
  // Hull: S 42, K 40, r 10 %, sigma 20 %, six months.
  EXPECT_NEAR(bsm_option_price(false, 42, 40, 0.5, 0.1, 0, 0.2), 4.7594, 5e-5);
  EXPECT_NEAR(bsm_option_price(true, 42, 40, 0.5, 0.1, 0, 0.2), 0.8086, 5e-5);
  // Haug: Merton 1973 put with a dividend yield; GBSM put with carry b = r - q.
  EXPECT_NEAR(bsm_option_price(true, 100, 95, 0.5, 0.1, 0.05, 0.2), 2.4648, 5e-5);
  EXPECT_NEAR(bsm_option_price(true, 75, 70, 0.5, 0.1, 0.05, 0.35), 4.0870, 5e-5);
  EXPECT_NEAR(bsm_option_greeks(false, 105, 100, 0.5, 0.1, 0.1, 0.36).delta, 0.5946, 5e-5);
  EXPECT_NEAR(bsm_option_greeks(true, 105, 100, 0.5, 0.1, 0.1, 0.36).delta, -0.3566, 5e-5);
  EXPECT_NEAR(bsm_option_greeks(false, 55, 60, 0.75, 0.1, 0.0, 0.3).gamma, 0.0278, 5e-5);
  EXPECT_NEAR(bsm_option_greeks(true, 430, 405, 0.0833, 0.07, 0.05, 0.2).theta, -31.1924, 5e-4);
  EXPECT_NEAR(bsm_option_greeks(false, 72, 75, 1, 0.09, 0, 0.19).rho, 38.7325, 5e-4);
  for (const Case& c : seeded_cases(200)) {
    const double call = bsm_option_price(false, c.s, c.k, c.t, c.r, c.q, c.sigma);
    const double put = bsm_option_price(true, c.s, c.k, c.t, c.r, c.q, c.sigma);
    EXPECT_NEAR(call - put, c.s * std::exp(-c.q * c.t) - c.k * std::exp(-c.r * c.t), 1e-11);
  }
}

TEST(OptionPricing, DegenerateCases) {
  EXPECT_EQ(bsm_option_price(false, 110, 100, 0, 0.05, 0, 0.3), 10);
  EXPECT_EQ(bsm_option_price(true, 90, 100, 0, 0.05, 0, 0.3), 10);
  EXPECT_EQ(bsm_option_price(true, 110, 100, -1, 0.05, 0, 0.3), 0);
  // Zero volatility: the discounted forward intrinsic value.
  EXPECT_DOUBLE_EQ(bsm_option_price(false, 100, 95, 1, 0.05, 0.01, 0), std::exp(-0.05) * (100 * std::exp(0.04) - 95));
  const Greeks itm = bsm_option_greeks(false, 110, 100, 0, 0.05, 0, 0.3);
  EXPECT_EQ(itm.delta, 1);
  EXPECT_EQ(itm.gamma + itm.vega + itm.theta + itm.rho, 0);
  const Greeks atm = bsm_option_greeks(false, 100, 100, 0, 0.05, 0, 0.3);
  EXPECT_EQ(atm.delta, 0);
  EXPECT_EQ(bsm_option_greeks(true, 90, 100, 0, 0.05, 0, 0.3).delta, -1);
  EXPECT_EQ(norm_cdf(37.5), 1.0);
  EXPECT_EQ(norm_cdf(-37.5), 0.0);
}

// A mid within the tolerance of the zero-volatility price is not a solution at the
// starting guess: the solver declines it instead of reporting 0.2.
TEST(OptionPricing, SolverDeclinesAMidAtTheIntrinsicValue) {
  const double s = 100, k = 142, t = 7.0 / 365.25, r = 0.04, q = 0;
  const double low = bsm_option_price(true, s, k, t, r, q, 0.000001);
  const double tol = (low + 1) * 1e-13;
  EXPECT_FALSE(implied_volatility_solve(true, s, k, t, r, q, low + tol / 2));
  // Past the band it solves as usual.
  const double mid = bsm_option_price(true, s, 105, 0.5, r, q, 0.34);
  auto iv = implied_volatility_solve(true, s, 105, 0.5, r, q, mid);
  ASSERT_TRUE(iv);
  EXPECT_NEAR(*iv, 0.34, 1e-10);
  EXPECT_FALSE(implied_volatility_solve(false, s, 100, 0.5, r, q, 0));
  EXPECT_FALSE(implied_volatility_solve(false, s, 0, 0.5, r, q, 5));
  EXPECT_FALSE(implied_volatility_solve(false, s, 100, 0.5, r, q, 200));  // above the price at sigma 10
}

}  // namespace
}  // namespace qx::macro
