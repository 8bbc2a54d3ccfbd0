// Scenario library and application: unit conversions, co-movement against numpy's
// conditional normal mean, shock checks and bands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "macro/exposure/tests/testing.hpp"
#include "macro/risk/scenario.hpp"

namespace qx::macro {
namespace {

using namespace test;

// A hand-made set over the given factors with one fit whose numbers are easy to follow.
SectorModelSet make_set(std::vector<FactorId> factors) {
  SectorModelSet set;
  set.factors = factors;
  const size_t k = factors.size();
  SectorFit f;
  f.ticker = "XLE";
  f.factors = factors;
  // Betas grow with position, -0.001 for the first factor, -0.002 for the second, so an expected
  // move depends on the order of the list passed in.
  for (size_t j = 0; j < k; ++j) f.betas.push_back(-0.001 * static_cast<double>(j + 1));
  // The covariance is k by k, row by row, with only the diagonal filled. The parameter variance of
  // a move x is then 1e-8 times the sum of its squares.
  f.cov.assign(k * k, 0.0);
  for (size_t j = 0; j < k; ++j) f.cov[j * k + j] = 1e-8;
  f.t_hac.assign(k, 2.0);
  // Each move is divided by its scale before it is squared into the band variance: a VIX move of
  // 10 gives (10/2)^2 = 25, which the slope multiplies and the base is added to.
  f.band.scales.assign(k, 2.0);
  f.band.base = 1e-4;
  f.band.slope = 2e-5;
  // Feeds only the plain sd in the checks below; the conditional sd comes from the band's base and
  // slope.
  f.resid_sd = 0.009;
  f.first_day = 19723;
  f.last_day = 19900;
  f.r2 = 0.4;
  f.n = 500;
  f.window = 500;
  // These two fields are what the library test sees again as any_latest_vintage and the
  // kBasisLatest text.
  f.latest_vintage = true;
  f.vintage = VintageBasis::LatestVintage;
  set.fits.push_back(f);
  std::vector<double> moves;
  for (int i = 1; i <= 200; ++i) moves.push_back(0.1 * i);  // abs moves 0.1 .. 20
  // One range per factor, in factor order. Shock checks and the extrapolated flag rest on these,
  // so a set without ranges yields no checks.
  for (FactorId id : factors) set.ranges.push_back(fit_range(id, 1, moves));
  return set;
}

TEST(ScenarioLibrary, SevenScenariosInOrder) {
  const auto lib = scenario_library();
  const char* ids[] = {"vix_plus_10",      "y10_plus_50bp",         "y10_minus_50bp",       "usd_plus_3pct",
                       "brent_plus_15pct", "curve_steepener_twist", "curve_flattener_twist"};
  ASSERT_EQ(lib.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(lib[i].id, ids[i]);
  EXPECT_EQ(lib[3].description, "HYPOTHETICAL: broad USD index +3 % (simple, = +2.96 log-%)");
  EXPECT_EQ(lib[5].shocks.size(), 2u);
  EXPECT_TRUE(lib[6].notes.empty());
  const SectorModelSet set =
      make_set({FactorId::VixChg, FactorId::Us10yChgBp, FactorId::UsdBroadPct, FactorId::BrentPct});
  // A null covariance means a partial scenario: factors the scenario does not name stay at zero.
  auto usd = scenario_apply(set, lib[3], nullptr);
  ASSERT_TRUE(usd.has_value());
  // A simple percent shock becomes a log-percent move, 100 x ln(1.03) = 2.9559, compared exactly.
  // Brent follows the same path with 100 x ln(1.15) = 13.976.
  EXPECT_EQ(usd->factor_moves[2].second, 2.955880224154443);
  auto brent = scenario_apply(set, lib[4], nullptr);
  EXPECT_EQ(brent->factor_moves[3].second, 13.976194237515863);
  // the steepener names 2s10s, which this set lacks
  auto steep = scenario_apply(set, lib[5], nullptr);
  // A shock on a factor outside the set is reported by key, not refused, and the scenario's other
  // shock still applies.
  EXPECT_EQ(steep->unused_shocks, std::vector<std::string>{"curve_2s10s_chg_bp"});
  EXPECT_EQ(steep->factor_moves[1].second, 25);
  EXPECT_EQ(steep->factor_moves[0].second, 0);
  EXPECT_EQ(steep->basis, kBasisLatest);
  EXPECT_TRUE(steep->any_latest_vintage);
}

TEST(ScenarioApply, UnitConversionsAndRefusals) {
  const SectorModelSet set = make_set({FactorId::VixChg, FactorId::Us10yChgBp, FactorId::BrentPct});
  using U = ShockUnit;
  // Rates convert linearly: 0.5 percentage points, or a fraction of 0.005, is 50 bp. Brent goes
  // through the logarithm, so a fraction of 0.1 is 9.53 log-percent. Results that are not finite
  // are refused with the same unit message: 1e308 percent overflows in basis points, and -100 %
  // would need ln(0).
  const struct {
    const char* key;
    double value;
    U unit;
    double want;  // NaN: refused
    const char* message;
  } cases[] = {
      {"us10y_chg_bp", 0.5, U::PercentagePoints, 50, ""},
      {"us10y_chg_bp", 0.005, U::Fraction, 50, ""},
      {"us10y_chg_bp", 0.25, U::Percent, 25, ""},
      {"us10y_chg_bp", 12, U::BasisPoints, 12, ""},
      {"us10y_chg_bp", 1, U::IndexPoints, NAN,
       "us10y_chg_bp shock in index points cannot be applied to a beta per basis points"},
      {"us10y_chg_bp", 1, U::LogPercent, NAN,
       "us10y_chg_bp shock in log-percent cannot be applied to a beta per basis points"},
      {"us10y_chg_bp", 1e308, U::Percent, NAN,
       "us10y_chg_bp shock in percent cannot be applied to a beta per basis points"},
      {"brent_pct", 7, U::LogPercent, 7, ""},
      {"brent_pct", 0.1, U::Fraction, 100 * std::log(1.1), ""},
      {"brent_pct", -100, U::Percent, NAN, "brent_pct shock in percent cannot be applied to a beta per log-percent"},
      {"brent_pct", 5, U::BasisPoints, NAN,
       "brent_pct shock in basis points cannot be applied to a beta per log-percent"},
      {"vix_chg", 4, U::IndexPoints, 4, ""},
      {"vix_chg", 4, U::Percent, NAN, "vix_chg shock in percent cannot be applied to a beta per index points"},
  };
  for (const auto& c : cases) {
    const MacroScenario s = scenario_new("t", "t", {{c.key, c.value, c.unit}});
    auto r = scenario_apply(set, s, nullptr);
    // NaN equals nothing, itself included, so the refused rows have to be picked out with isnan.
    if (std::isnan(c.want)) {
      ASSERT_FALSE(r.has_value()) << c.key << " " << c.value;
      EXPECT_EQ(exposure_error_text(r.error()), std::string("unit mismatch: ") + c.message);
    } else {
      ASSERT_TRUE(r.has_value()) << c.key << " " << c.value;
      // No accepted row expects 0, so a key that is absent from the moves fails the comparison
      // instead of passing unnoticed.
      double got = 0;
      for (auto [id, v] : r->factor_moves)
        if (factor_key(id) == c.key) got = v;
      EXPECT_DOUBLE_EQ(got, c.want) << c.key << " " << c.value;
    }
  }
}

TEST(ScenarioApply, CoMovementIsTheConditionalNormalMean) {
  // This order fixes the matrix indices: the shocked 10y and 2s10s are rows 1 and 4, the free
  // factors rows 0, 2 and 3. Reordering the list means changing the matrix, S and U in the Python
  // text, and the free array.
  const std::vector<FactorId> fs = {FactorId::VixChg, FactorId::Us10yChgBp, FactorId::UsdBroadPct, FactorId::BrentPct,
                                    FactorId::Curve2s10sChgBp};
  const SectorModelSet set = make_set(fs);
  FactorCovariance cov;
  cov.n = 5;
  // Symmetric, row by row. Solving the block [[40, 9], [9, 30]] for the shocks (25, 50) gives
  // about (0.268, 1.586), so the VIX moves by 1 x 0.268 + 0.4 x 1.586, roughly +0.90 points.
  const std::vector<double> a = {3,   1,   0.2,  -0.5, 0.4, 1, 40,   0.8, 1, 9,   0.2,  0.8, 0.5,
                                 0.1, 0.3, -0.5, 1,    0.1, 4, -0.6, 0.4, 9, 0.3, -0.6, 30};
  cov.values = a;
  const auto lib = scenario_library();
  auto r = scenario_apply(set, lib[5], &cov);  // 10y +25, 2s10s +50
  ASSERT_TRUE(r.has_value());
  const auto ref = parse_numbers(python("import numpy as np\nV=np.array(" + list_text(a) +
                                        ").reshape(5,5)\nS=[1,4]; U=[0,2,3]; s=np.array([25.0,50.0])\n"
                                        "m=V[np.ix_(U,S)]@np.linalg.solve(V[np.ix_(S,S)],s)\nprint(*m)\n"));
  ASSERT_EQ(ref.size(), 3u);
  const size_t free[] = {0, 2, 3};
  // The tolerance is relative because the two solvers may round differently.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(r->factor_moves[free[i]].second, ref[i], 1e-12 * std::fabs(ref[i]));
  // Conditioning must leave the named factors at their own shocks; only the free ones take the
  // conditional mean.
  EXPECT_EQ(r->factor_moves[1].second, 25);
  EXPECT_EQ(r->factor_moves[4].second, 50);
  // only the named factors are checked
  ASSERT_EQ(r->shock_checks.size(), 2u);
  EXPECT_EQ(r->shock_checks[0].factor, FactorId::Us10yChgBp);
  // two named factors that move as one cannot be conditioned on
  FactorCovariance same = cov;
  // Row and column 4 become copies of row 1, so the block over the two shocked factors holds 40 in
  // all four cells. Its determinant is 0 and the solve has to be refused.
  for (size_t j = 0; j < 5; ++j) same.values[4 * 5 + j] = same.values[j * 5 + 4] = same.values[1 * 5 + j];
  same.values[4 * 5 + 4] = same.values[1 * 5 + 1];
  same.values[1 * 5 + 4] = same.values[4 * 5 + 1] = same.values[1 * 5 + 1];
  EXPECT_EQ(scenario_apply(set, lib[5], &same).error(), ExposureError::singular());
  // The 2 by 2 matrix agrees with its own n, so what is refused is its mismatch with the five
  // factors of the set.
  FactorCovariance wrong;
  wrong.n = 2;
  wrong.values.assign(4, 1.0);
  EXPECT_EQ(scenario_apply(set, lib[5], &wrong).error(), ExposureError::shape());
}

TEST(ScenarioApply, RarityAndBands) {
  const SectorModelSet set = make_set({FactorId::VixChg});
  // reference moves 0.1 .. 20 (200 of them): p99 at index 198 is 19.9
  const struct {
    double shock;
    // Passing p99 is not the only way to be Rare. 19.2 lies below 19.9 but has just 9 days at
    // least as large, while 19.0 has 11 and is Typical, so a low count decides too.
    ShockRarity want;
    // Counts reference moves whose size is at least that of the shock, sign ignored: -19.0 matches
    // 19.0 to 20.0, which is 11 values, and 10 matches 10.0 to 20.0, which is 101.
    uint64_t at_least;
  } cases[] = {
      {10, ShockRarity::Typical, 101},   {19.95, ShockRarity::Rare, 1},       {19.2, ShockRarity::Rare, 9},
      {-19.0, ShockRarity::Typical, 11}, {20.5, ShockRarity::BeyondRange, 0},
  };
  for (const auto& c : cases) {
    auto r = scenario_apply(set, scenario_new("v", "v", {{"vix_chg", c.shock, ShockUnit::IndexPoints}}), nullptr);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->shock_checks.size(), 1u);
    EXPECT_EQ(r->shock_checks[0].rarity, c.want) << c.shock;
    EXPECT_EQ(r->shock_checks[0].days_at_least, c.at_least) << c.shock;
    // Rare shocks still count as inside the fitted range; only a shock larger than every recorded
    // move marks the sector as extrapolated.
    EXPECT_EQ(r->sectors[0].extrapolated, c.want == ShockRarity::BeyondRange);
  }
  // A named factor with a zero move gets no check. Its band is left with the base variance alone,
  // an sd of 0.01, and the edges are uneven around zero, about -1.98 % and +2.02 %, because they
  // are turned from log to simple returns.
  auto zero = scenario_apply(set, scenario_new("z", "z", {{"vix_chg", 0, ShockUnit::IndexPoints}}), nullptr);
  EXPECT_TRUE(zero->shock_checks.empty());
  const auto& s = zero->sectors[0];
  EXPECT_EQ(s.central_pct, 0);
  EXPECT_DOUBLE_EQ(s.cond_sd, std::sqrt(1e-4));
  EXPECT_DOUBLE_EQ(s.cond_low_pct, (std::exp(-2 * s.cond_sd) - 1) * 100);
  EXPECT_DOUBLE_EQ(s.cond_high_pct, (std::exp(2 * s.cond_sd) - 1) * 100);
  // VIX +10 on a beta of -0.001 gives a log move of -0.01 and a standard error of 0.001. The
  // conditional variance adds three parts, 1e-6 + 1e-4 + 5e-4, for an sd near 0.0245; the plain
  // sd, near 0.0091, ignores the size of the shock.
  auto ten = scenario_apply(set, scenario_library()[0], nullptr);
  const auto& t = ten->sectors[0];
  EXPECT_DOUBLE_EQ(t.log_move, -0.01);
  EXPECT_DOUBLE_EQ(t.se_log, std::sqrt(100 * 1e-8));
  EXPECT_DOUBLE_EQ(t.cond_sd, std::sqrt(1e-6 + 1e-4 + 2e-5 * 25));
  EXPECT_DOUBLE_EQ(t.plain_sd, std::sqrt(1e-6 + 0.009 * 0.009));
  // Day numbers count from 1970-01-01, which makes 19723 the first day of 2024.
  EXPECT_EQ(t.first_date, "2024-01-01");
  // the VIX-only set applies the rate scenario with a zero move
  auto rate = scenario_apply(set, scenario_library()[1], nullptr);
  EXPECT_EQ(rate->unused_shocks, std::vector<std::string>{"us10y_chg_bp"});
  EXPECT_EQ(rate->sectors[0].central_pct, 0);
}

TEST(ScenarioApply, PortfolioMoveAndLookups) {
  std::vector<SectorScenarioResult> s(2);
  s[0].ticker = "XLE";
  s[0].central_pct = 2;
  s[1].ticker = "XLK";
  s[1].central_pct = -1;
  using H = std::vector<std::pair<std::string, double>>;
  // Weights are divided by their sum: (2 - 1) / 2 = 0.5.
  EXPECT_DOUBLE_EQ(portfolio_scenario_move(s, H{{"XLE", 1}, {"XLK", 1}}), 0.5);
  // A holding without a result adds no move but its weight still divides, so QQQ halves the XLE
  // move of 2.
  EXPECT_DOUBLE_EQ(portfolio_scenario_move(s, H{{"XLE", 1}, {"QQQ", 1}}), 1.0);
  // Empty holdings give 0, not the NaN of a division by zero weight.
  EXPECT_EQ(portfolio_scenario_move(s, H{}), 0);
  // The lookup points into the caller's vector, so the pointer is good only while that vector is
  // alive and not reallocated.
  EXPECT_EQ(sector_result_by_ticker(s, "XLK"), &s[1]);
  EXPECT_EQ(sector_result_by_ticker(s, "XLB"), nullptr);
  // Factors but no fits or ranges: the shock is still converted and reported, and the sector,
  // basis and check lists come back empty instead of an error.
  SectorModelSet empty;
  empty.factors = {FactorId::VixChg};
  auto r = scenario_apply(empty, scenario_library()[0], nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->sectors.empty() && r->basis.empty() && r->shock_checks.empty());
  EXPECT_EQ(r->factor_moves[0].second, 10);
  // Scenarios that name only factors the set lacks still give a result, so the output stays one
  // for one with the library.
  auto all = scenario_apply_all(make_set({FactorId::VixChg}), scenario_library(), nullptr);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 7u);
}

TEST(ScenarioTexts, MovesAndBandEdge) {
  const std::pair<FactorId, double> moves[] = {
      {FactorId::VixChg, 10.0}, {FactorId::Us10yChgBp, 50.0},      {FactorId::UsdBroadPct, 2.955880224154443},
      {FactorId::BrentPct, -5}, {FactorId::Curve2s10sChgBp, -0.4}, {FactorId::HyOasChgBp, std::nan("")}};
  // Texts keep the order of the moves. Log-percent factors also show the simple equivalent, -5.0
  // giving -4.9; -0.4 bp rounds to "-0" with its sign kept, and NaN is printed without a sign.
  EXPECT_EQ(factor_shock_texts(moves),
            (std::vector<std::string>{"VIX +10.0 pts", "10y +50 bp", "USD +3.0 log-% (+3.0 % simple)",
                                      "Brent -5.0 log-% (-4.9 % simple)", "2s10s -0 bp", "HY OAS NaN bp"}));
  // The low edge comes before the central estimate in the arguments, and the cap is a positive
  // loss size.
  EXPECT_EQ(band_edge_text(true, -7.256, -3.1, 5.0, false, EdgeBreach::Breach),
            "central estimate -3.10 %; band low edge -7.26 % (2 sd, conditional residual); cap 5 %: BREACH at the "
            "band edge; partial effect, other factors fixed unless co-movement");
  // The central breach is taken from the flag and not worked out from the numbers: +0.50 % still
  // prints BREACH here.
  EXPECT_EQ(band_edge_text(true, -2, 0.5, 5.0, true, EdgeBreach::NoBreach),
            "central estimate +0.50 % (BREACH); band low edge -2.00 % (2 sd, conditional residual); cap 5 %: no "
            "breach at the band edge; partial effect, other factors fixed unless co-movement");
  // no edge verdict: the no-band warning even with bands
  EXPECT_EQ(band_edge_text(true, -2, -6, 5.0, true, EdgeBreach::None),
            "central estimate -6.00 % (BREACH); no band (EXTRAPOLATED, outside the fitted range); cap 5 %: NOT "
            "VERIFIABLE, the loss is unbounded by this model; partial effect, other factors fixed unless co-movement");
}

}  // namespace
}  // namespace qx::macro
