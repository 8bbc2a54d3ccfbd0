// Option strategies: labels and legs of each kind, the curve grid, break-evens of the
// immediate-move curve and the fallback volatility, against a plain re-pricing.
#include <gtest/gtest.h>

#include <cmath>

#include "macro/quotes/pricing.hpp"
#include "macro/quotes/strategy.hpp"

namespace qx::macro {
namespace {

// Builds two expiries at spot 100, with or without smiles. Rates, yields and smile volatilities
// are in percent, whereas the pricing functions take fractions. The near smile has no point at 100
// or 105, so both strikes need interpolation.
ChainAnalysis analysis_with_smiles(bool smiles) {
  ChainAnalysis a;
  a.spot = 100;
  a.rate_used = 4;
  a.dividend_yield_used = 1;
  ExpiryStats e1, e2;
  e1.expiry = "2026-12-18", e1.years_to_expiry = 0.1;
  e2.expiry = "2027-03-19", e2.years_to_expiry = 0.35;
  if (smiles) {
    e1.smile = {{std::nullopt, 90, 30, false}, {std::nullopt, 110, 20, true}};
    e2.smile = {{std::nullopt, 100, 25, true}};
  }
  a.expiries = {e1, e2};
  return a;
}

TEST(OptionStrategy, LabelsAndLegs) {
  const ChainAnalysis a = analysis_with_smiles(true);
  struct Case {
    uint8_t kind;
    const char* label;
    size_t legs;
  } cases[] = {{0, "call vertical 100/105", 2}, {1, "put vertical 105/100", 2}, {2, "risk reversal 100/105", 2},
               {3, "collar 100/105", 3},        {4, "calendar 100", 2},         {9, "call vertical 100/105", 2}};
  for (const Case& c : cases) {
    auto s = option_strategy_build(a, c.kind, 100, 105, 0, 1);
    ASSERT_TRUE(s) << int(c.kind);
    EXPECT_EQ(s->label, c.label);
    EXPECT_EQ(s->legs.size(), c.legs);
  }
  auto put = option_strategy_build(a, 1, 100, 105, 0, 1);
  EXPECT_TRUE(put->legs[0].put);
  EXPECT_EQ(put->legs[0].strike, 105);
  EXPECT_EQ(put->legs[0].quantity, 1);
  // A fractional strike keeps its decimals, while a whole one prints without them.
  EXPECT_EQ(option_leg_label(false, 102.5, 100, 0.1).first, "call vertical 102.5/100");
  // Expiry indices count from 0, so 2 is out of range with two expiries. The calendar needs a
  // valid second index and the vertical a valid first one; an analysis without expiries yields no
  // strategy.
  EXPECT_FALSE(option_strategy_build(a, 4, 100, 105, 0, 2));
  EXPECT_FALSE(option_strategy_build(a, 0, 100, 105, 2, 0));
  EXPECT_FALSE(option_strategy_build(ChainAnalysis{}, 0, 100, 105, 0, 0));
}

TEST(OptionStrategy, CurveValuationAndBreakEvens) {
  const ChainAnalysis a = analysis_with_smiles(true);
  auto s = option_strategy_build(a, 0, 100, 105, 0, 1);
  ASSERT_TRUE(s);
  // 81 points span 20 percent either side of spot in steps of 0.5: point 0 is 80, point 40 is 100
  // and point 80 is 120.
  ASSERT_EQ(s->curve.size(), 81u);
  EXPECT_EQ(s->curve.front().first, 80);
  EXPECT_NEAR(s->curve.back().first, 120, 1e-12);
  // Leg volatilities come from the nearest smile: 100 -> 25 (interpolated 90..110), 105 -> 22.5.
  const double r = 0.04, q = 0.01, t = 0.1;
  // Long the 100 call and short the 105 call. Each leg keeps its volatility and the full 0.1 years
  // as spot moves, because the curve shows an immediate move, not the payoff at expiry.
  const auto value = [&](double x) {
    return bsm_option_price(false, x, 100, t, r, q, 0.25) - bsm_option_price(false, x, 105, t, r, q, 0.225);
  };
  EXPECT_NEAR(s->value_now, value(100), 1e-12);
  // The curve holds profit against today's value, not the value itself.
  for (const auto& [x, p] : s->curve) EXPECT_NEAR(p, value(x) - value(100), 1e-12);
  // The immediate-move curve passes zero at today's spot, which is the grid point i = 40.
  ASSERT_EQ(s->break_evens.size(), 1u);
  EXPECT_NEAR(s->break_evens[0], 100, 1e-9);
  EXPECT_GE(s->max_pnl, s->min_pnl);
  EXPECT_NEAR(smile_iv_at(a, 0.3, 100), 0.25, 1e-15);  // the second expiry is nearer
}

TEST(OptionStrategy, NoSmilesPricesAtTwentyPercent) {
  const ChainAnalysis a = analysis_with_smiles(false);
  // Without any smile point the volatility is 0.2, as a fraction.
  EXPECT_EQ(smile_iv_at(a, 0.1, 100), 0.2);
  auto s = option_strategy_build(a, 3, 95, 110, 0, 0);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->legs[0].stock);
  // The collar is the stock at spot, plus a bought 95 put, less a sold 110 call.
  const double want = 100 + bsm_option_price(true, 100, 95, 0.1, 0.04, 0.01, 0.2) -
                      bsm_option_price(false, 100, 110, 0.1, 0.04, 0.01, 0.2);
  EXPECT_NEAR(s->value_now, want, 1e-12);
}

}  // namespace
}  // namespace qx::macro
