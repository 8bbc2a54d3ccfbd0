// The risk card: which sets, fits and baskets it keeps for a panel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "macro/exposure/tests/testing.hpp"
#include "macro/risk/card.hpp"

namespace qx::macro {
namespace {

using test::Gen;
using test::list_text;
using test::parse_numbers;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// n rows; VIX wanders between calm and stressed levels, Brent moves freely.
FactorPanel make_panel(size_t n, uint64_t seed) {
  Gen g{seed};
  FactorPanel p;
  for (size_t i = 0; i < n; ++i) p.days.push_back(static_cast<int64_t>(13000 + i));
  auto& lv = p.levels[FactorId::VixChg].values;
  lv.assign(n, kNaN);
  auto& dv = p.changes[FactorId::VixChg];
  auto& db = p.changes[FactorId::BrentPct];
  dv.assign(n, kNaN);
  db.assign(n, kNaN);
  p.levels[FactorId::BrentPct].values.assign(n, 70);
  lv[0] = 18;
  for (size_t i = 1; i < n; ++i) {
    const double target = (i / 150) % 2 ? 24 : 15;
    dv[i] = 0.2 * (target - lv[i - 1]) + 2 * g.next();
    lv[i] = lv[i - 1] + dv[i];
    db[i] = 3 * g.next();
  }
  std::vector<std::string> tickers{"SPY"};
  for (const auto& s : SECTORS) tickers.emplace_back(s.ticker);
  for (size_t k = 0; k < tickers.size(); ++k) {
    auto& r = p.returns[tickers[k]];
    r.assign(n, kNaN);
    p.closes[tickers[k]].values.assign(n, 50);
    for (size_t i = 1; i < n; ++i)
      r[i] = -0.003 * dv[i] + 0.0005 * static_cast<double>(k % 3) * db[i] + 0.0003 * dv[i] * dv[i] + 0.008 * g.next();
  }
  return p;
}

TEST(RiskCard, WindowsKeptAndDefault) {
  const RiskConfig config;
  const std::vector<FactorId> vix = {FactorId::VixChg};
  const FactorPanel short_panel = make_panel(401, 1);  // 400 usable rows
  auto a = risk_card_build(short_panel, vix, 400, config);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(exposure_error_text(a.error()), "insufficient data: 0 rows, 500 required");

  const FactorPanel p = make_panel(801, 2);  // 800 usable rows
  auto card = risk_card_build(p, vix, 800, config);
  ASSERT_TRUE(card.has_value()) << exposure_error_text(card.error());
  ASSERT_EQ(card->model_sets.size(), 2u);
  EXPECT_EQ(card->model_sets[0].window, 250u);
  EXPECT_EQ(card->model_sets[1].window, 500u);
  EXPECT_EQ(card->default_set, 1u);
  // one factor: no covariance and no lead-lag fits
  EXPECT_FALSE(card->covariance.has_value());
  EXPECT_TRUE(card->dimson_fits.empty());
  EXPECT_EQ(card->convexity_fits.size(), 11u);
  ASSERT_TRUE(card->basket.has_value());
  EXPECT_EQ(card->basket->n, 500u);
  ASSERT_EQ(card->basket_weights.size(), 11u);
  EXPECT_EQ(card->basket_weights[7], (std::pair<std::string, double>{"XLRE", 1.0}));
  ASSERT_TRUE(card->vix_level.has_value());
  EXPECT_EQ(*card->vix_level, p.levels.at(FactorId::VixChg).values[800]);
  EXPECT_EQ(card->panel, &p);
  // calm and stressed regimes each hold well over 100 rows; the crisis one none
  ASSERT_EQ(card->regime_sets.size(), 2u);
  EXPECT_EQ(card->regime_sets[0].first, "calm (VIX<20)");
  EXPECT_EQ(card->regime_sets[1].first, "stressed (20<=VIX<30)");
  ASSERT_EQ(card->regime_baskets.size(), 2u);
  EXPECT_EQ(card->regime_baskets[0].second.regime, std::string(kRegimeCalm));
  EXPECT_EQ(card->regime_baskets[0].second.nw_lag, 0u);
}

TEST(RiskCard, LeadFactorBringsCovarianceAndLeadLagFits) {
  const RiskConfig config;
  const FactorPanel p = make_panel(701, 3);
  const std::vector<FactorId> two = {FactorId::VixChg, FactorId::BrentPct};
  auto card = risk_card_build(p, two, 700, config);
  ASSERT_TRUE(card.has_value());
  ASSERT_TRUE(card->covariance.has_value());
  EXPECT_EQ(card->covariance->n, 2u);
  EXPECT_EQ(card->dimson_fits.size(), 11u);
  EXPECT_EQ(card->dimson_fits[0].ticker, "XLB");
  // a cutoff row before the last: the lead-lag fits still stop at it
  auto earlier = risk_card_build(p, two, 650, config);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(earlier->model_sets[earlier->default_set].end, 650u);
}

}  // namespace
}  // namespace qx::macro
