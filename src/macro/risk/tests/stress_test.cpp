// Stress studies on hand-made risk cards: which betas lead, the members and groups of
// the model range, the basket's bands and verdict, timing notes and analogue days.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "macro/exposure/tests/testing.hpp"
#include "macro/risk/stress.hpp"

namespace qx::macro {
namespace {

using namespace test;

SectorFit fit_of(std::string ticker, std::vector<FactorId> factors, std::vector<double> betas) {
  SectorFit f;
  f.ticker = std::move(ticker);
  f.factors = factors;
  const size_t k = factors.size();
  f.betas = std::move(betas);
  f.cov.assign(k * k, 0.0);
  for (size_t j = 0; j < k; ++j) f.cov[j * k + j] = 1e-7;
  f.t_hac.assign(k, 3.0);
  f.band.scales.assign(k, 2.0);
  f.band.base = 1e-4;
  f.band.slope = 2e-5;
  f.resid_sd = 0.008;
  f.n = f.window = 500;
  return f;
}

// One model set: XLE and XLK with betas scaled by `scale`; moves up to 20 in every factor.
SectorModelSet set_of(std::vector<FactorId> factors, uint64_t window, double scale) {
  SectorModelSet s;
  s.factors = factors;
  s.window = window;
  std::vector<double> be, bk;
  for (size_t j = 0; j < factors.size(); ++j) {
    be.push_back(-0.002 * scale * static_cast<double>(j + 1));
    bk.push_back(-0.001 * scale);
  }
  s.fits.push_back(fit_of("XLE", factors, be));
  s.fits.push_back(fit_of("XLK", factors, bk));
  std::vector<double> moves;
  for (int i = 1; i <= 200; ++i) moves.push_back(0.1 * i);
  for (FactorId id : factors) s.ranges.push_back(fit_range(id, 1, moves));
  return s;
}

FactorPanel analogue_panel() {
  FactorPanel p;
  Gen g{5};
  const size_t n = 60;
  for (size_t i = 0; i < n; ++i) p.days.push_back(static_cast<int64_t>(19000 + i));
  auto& dv = p.changes[FactorId::VixChg];
  dv.assign(n, kNaN);
  for (size_t i = 1; i < n; ++i) dv[i] = i % 10 == 0 ? 9.5 : 3 * g.next();
  for (const char* t : {"XLE", "XLK"}) {
    auto& r = p.returns[t];
    r.assign(n, kNaN);
    for (size_t i = 1; i < n; ++i) r[i] = 0.01 * g.next();
  }
  return p;
}

RiskCard vix_card(std::optional<double> level, const FactorPanel& panel) {
  const std::vector<FactorId> f = {FactorId::VixChg};
  RiskCard c;
  c.factors = f;
  c.vix_level = level;
  c.model_sets = {set_of(f, 250, 0.8), set_of(f, 500, 1.0), set_of(f, 1000, 1.1)};
  c.default_set = 1;
  c.regime_sets = {{"calm (VIX<20)", set_of(f, 300, 0.5)},
                   {"stressed (20<=VIX<30)", set_of(f, 200, 1.5)},
                   {"crisis (VIX>=30)", set_of(f, 150, 2.5)}};
  ConvexityFit cx;
  cx.ticker = "XLE";
  cx.level_mean = 19;
  cx.b = -0.002;
  cx.c = -0.0001;
  cx.d = -0.00005;
  ConvexityFit orphan = cx;
  orphan.ticker = "XLU";  // no fit in the default set: left out
  c.convexity_fits = {cx, orphan};
  c.basket_weights = {{"XLE", 1.0}, {"XLK", 1.0}, {"XLU", 1.0}};
  c.basket = fit_of(std::string(kBasketName), f, {-0.0015});
  SectorFit crisis_basket = fit_of(std::string(kBasketName), f, {-0.003});
  crisis_basket.band.base = 4e-4;
  crisis_basket.resid_sd = 0.02;
  c.regime_baskets = {{"crisis (VIX>=30)", crisis_basket}};
  c.panel = &panel;
  c.end = panel.days.size() - 1;
  return c;
}

MacroScenario vix_up(double points) {
  return scenario_new("vix_up", "VIX up", {{"vix_chg", points, ShockUnit::IndexPoints}});
}

TEST(StressStudy, RegimeOfTheShockedLevelChoosesTheLead) {
  const FactorPanel panel = analogue_panel();
  struct Case {
    std::optional<double> level;
    double shock;
    const char* label;
    bool crisis_lead;
  } cases[] = {
      {24, 10, "crisis (VIX>=30)", true},          {20, 10, "crisis (VIX>=30)", true},
      {19.99, 10, "stressed (20<=VIX<30)", false}, {10, 10, "stressed (20<=VIX<30)", false},
      {9.99, 10, "calm (VIX<20)", false},          {std::nullopt, 10, "calm (VIX<20)", false},
  };
  for (const auto& c : cases) {
    const RiskCard card = vix_card(c.level, panel);
    auto s = stress_study(card, vix_up(c.shock), false);
    ASSERT_TRUE(s.has_value()) << exposure_error_text(s.error());
    EXPECT_EQ(s->regime_label, c.label);
    EXPECT_EQ(s->crisis_lead, c.crisis_lead);
    EXPECT_EQ(s->regime_vix.has_value(), c.level.has_value());
    if (c.level) EXPECT_DOUBLE_EQ(*s->regime_vix, *c.level + c.shock);
    // the lead's XLE beta is the crisis set's (2.5x) or the window's (1x)
    const double beta = -0.002 * (c.crisis_lead ? 2.5 : 1.0);
    ASSERT_FALSE(s->sector_ranges.empty());
    EXPECT_EQ(s->sector_ranges[0].ticker, "XLE");
    EXPECT_DOUBLE_EQ(s->sector_ranges[0].lead.central_pct, (std::exp(beta * c.shock) - 1) * 100);
    EXPECT_DOUBLE_EQ(s->sector_ranges[0].window_central_pct, (std::exp(-0.002 * c.shock) - 1) * 100);
    // the basket band comes from the crisis regime basket when the crisis betas lead
    ASSERT_TRUE(s->basket_bands);
    const double mu = std::log(1 + s->basket_central_pct / 100);
    const double p = 1e-7 * c.shock * c.shock;
    const double base = c.crisis_lead ? 4e-4 : 1e-4;
    const double resid = c.crisis_lead ? 0.02 : 0.008;
    const double cond = std::sqrt(base + 2e-5 * (c.shock / 2) * (c.shock / 2) + p);
    const double calm = std::sqrt(resid * resid + p);
    EXPECT_DOUBLE_EQ(s->basket_cond_low_pct, (std::exp(mu - 2 * cond) - 1) * 100);
    EXPECT_DOUBLE_EQ(s->basket_cond_high_pct, (std::exp(mu + 2 * cond) - 1) * 100);
    EXPECT_DOUBLE_EQ(s->basket_plain_low_pct, (std::exp(mu - 2 * calm) - 1) * 100);
    EXPECT_DOUBLE_EQ(s->basket_plain_high_pct, (std::exp(mu + 2 * calm) - 1) * 100);
    EXPECT_EQ(s->edge_breach, s->basket_cond_low_pct < -5.0 ? EdgeBreach::Breach : EdgeBreach::NoBreach);
  }
}

TEST(StressStudy, MembersGroupsAndRanges) {
  const FactorPanel panel = analogue_panel();
  const RiskCard card = vix_card(15, panel);
  auto s = stress_study(card, vix_up(10), false);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->member_labels,
            (std::vector<std::string>{"250d window, partial", "500d window, partial", "1000d window, partial",
                                      "calm (VIX<20) betas, partial", "crisis (VIX>=30) betas, partial",
                                      "convexity + VIX-level interaction"}));
  // XLE over the window scales 0.8, 1, 1.1, calm 0.5, crisis 2.5, the convexity fit and the lead
  const double conv = (std::exp((15.0 - 19) * (10 * -0.00005) + -0.0001 * 100 + -0.002 * 10) - 1) * 100;
  std::vector<double> v = {conv};
  for (double k : {0.8, 1.0, 1.1, 0.5, 2.5}) v.push_back((std::exp(-0.002 * k * 10) - 1) * 100);
  EXPECT_DOUBLE_EQ(s->sector_ranges[0].range_low_pct, *std::min_element(v.begin(), v.end()));
  EXPECT_DOUBLE_EQ(s->sector_ranges[0].range_high_pct, *std::max_element(v.begin(), v.end()));
  // XLK has no convexity fit: its range is over the five members and the lead
  EXPECT_DOUBLE_EQ(s->sector_ranges[1].range_low_pct, (std::exp(-0.001 * 2.5 * 10) - 1) * 100);
  EXPECT_DOUBLE_EQ(s->sector_ranges[1].range_high_pct, (std::exp(-0.001 * 0.5 * 10) - 1) * 100);
  // the basket weighs XLU too, which no result has: it adds nothing but divides
  const double xle = (std::exp(-0.02) - 1) * 100, xlk = (std::exp(-0.01) - 1) * 100;
  EXPECT_DOUBLE_EQ(s->basket_central_pct, xle / 3 + xlk / 3);
  // the convexity group's plain mean is one of the basket range's values
  EXPECT_LE(s->range_low_pct, conv);
  EXPECT_DOUBLE_EQ(s->range_low_pct, std::min(conv, ((std::exp(-0.05) - 1) * 100 + (std::exp(-0.025) - 1) * 100) / 3));
  EXPECT_EQ(s->timing_notes.size(), 1u);
  EXPECT_EQ(s->timing_notes[0].substr(0, 37), "VIX: the CBOE close is stamped 16:15 ");
  ASSERT_TRUE(s->analogues.has_value());
  EXPECT_EQ(s->analogues->factor, FactorId::VixChg);
  EXPECT_EQ(s->analogues->shock, 10.0);
  EXPECT_EQ(s->loss_cap_pct, 5.0);
  EXPECT_EQ(s->id, "vix_up");
  EXPECT_FALSE(s->central_breach);

  // no VIX level: no convexity group; a zero VIX move: none either
  const RiskCard no_level = vix_card(std::nullopt, panel);
  auto n = stress_study(no_level, vix_up(10), false);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->member_labels.back(), "crisis (VIX>=30) betas, partial");
  auto zero = stress_study(card, vix_up(0), false);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->member_labels.back(), "crisis (VIX>=30) betas, partial");
}

TEST(StressStudy, BeyondRangeShockHasNoBasketBand) {
  const FactorPanel panel = analogue_panel();
  RiskCard card = vix_card(15, panel);
  auto s = stress_study(card, vix_up(25), false);  // beyond the largest recorded move of 20
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->basket_bands);
  EXPECT_EQ(s->edge_breach, EdgeBreach::None);
  card.regime_baskets.clear();  // crisis lead without a crisis basket: no band either
  auto c = stress_study(card, vix_up(18), false);
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->crisis_lead);
  EXPECT_FALSE(c->basket_bands);
}

// Two factors with a covariance: each window and each non-stressed regime gives a
// partial and a co-move member; the Brent shock's note and the Dimson group appear.
TEST(StressStudy, CoMovementMembersAndTimingNotes) {
  const FactorPanel panel = analogue_panel();
  const std::vector<FactorId> f = {FactorId::VixChg, FactorId::BrentPct};
  RiskCard card;
  card.factors = f;
  card.vix_level = 18;
  card.model_sets = {set_of(f, 500, 1.0)};
  card.regime_sets = {{"stressed (20<=VIX<30)", set_of(f, 200, 1.5)}, {"crisis (VIX>=30)", set_of(f, 150, 2.5)}};
  FactorCovariance cov;
  cov.n = 2;
  cov.values = {4.0, -3.0, -3.0, 9.0};
  card.covariance = cov;
  DimsonFit d;
  d.ticker = "XLE";
  d.factors = f;
  d.beta_summed = {-0.001, 0.004};
  card.dimson_fits = {d};
  card.basket_weights = {{"XLE", 1.0}, {"XLK", 1.0}};
  card.panel = &panel;
  card.end = panel.days.size() - 1;
  const MacroScenario brent = scenario_new("brent_up", "Brent up", {{"brent_pct", 6.0, ShockUnit::LogPercent}});
  auto s = stress_study(card, brent, true);
  ASSERT_TRUE(s.has_value()) << exposure_error_text(s.error());
  EXPECT_EQ(s->member_labels,
            (std::vector<std::string>{"500d window, partial", "500d window, co-move", "crisis (VIX>=30) betas, partial",
                                      "crisis (VIX>=30) betas, co-move", "lead-lag (Dimson) betas"}));
  // with co-movement the VIX moves with Brent: -3/9 x 6 = -2 points
  ASSERT_EQ(s->factor_moves.size(), 2u);
  EXPECT_NEAR(s->factor_moves[0].second, -2.0, 1e-12);
  EXPECT_NEAR(*s->regime_vix, 16.0, 1e-12);
  EXPECT_FALSE(s->basket_bands);  // the card has no basket fit
  EXPECT_EQ(s->edge_breach, EdgeBreach::None);
  ASSERT_FALSE(s->timing_notes.empty());
  EXPECT_EQ(s->timing_notes.back().substr(0, 32), "Brent: EIA London assessment is ");
  // without co-movement the VIX stays put and only Brent is checked
  auto partial = stress_study(card, brent, false);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->factor_moves[0].second, 0.0);
  EXPECT_EQ(partial->member_labels.size(), 5u);  // members still take both modes
}

}  // namespace
}  // namespace qx::macro
