// The risk card: which sets, fits and baskets it keeps for a panel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "macro/exposure/tests/testing.hpp"
#include "macro/risk/card.hpp"

namespace qx::macro {
namespace {

using namespace test;

// n rows; VIX wanders between calm and stressed levels, Brent moves freely.
FactorPanel make_panel(size_t n, uint64_t seed) {
  Gen g{seed};
  FactorPanel p;
  for (size_t i = 0; i < n; ++i) p.days.push_back(static_cast<int64_t>(13000 + i));
  // The references lv, dv and db stay in use while more keys are added to the same maps, so levels
  // and changes must be containers that keep references valid on insertion. Row 0 gets a level but
  // no change, which leaves n - 1 usable rows.
  auto& lv = p.levels[FactorId::VixChg].values;
  lv.assign(n, kNaN);
  auto& dv = p.changes[FactorId::VixChg];
  auto& db = p.changes[FactorId::BrentPct];
  dv.assign(n, kNaN);
  db.assign(n, kNaN);
  p.levels[FactorId::BrentPct].values.assign(n, 70);
  lv[0] = 18;
  for (size_t i = 1; i < n; ++i) {
    // The target switches every 150 rows: 15 for rows 1 to 149, 24 for rows 150 to 299, then 15
    // again. Closing a fifth of the gap each day carries the level across 20 and back, so the calm
    // and the stressed regime both collect enough rows for fits of their own.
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
    // SPY is k = 0 and so has no Brent term; for the tickers after it the loading cycles through
    // 0.0005, 0.001 and 0. The squared VIX term gives the convexity fits some curvature to work
    // on.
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
  // A 250-row window would fit into 400 rows, yet the build is refused: the 500-row requirement is
  // not relaxed to the shorter window.
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(exposure_error_text(a.error()), "insufficient data: 0 rows, 500 required");

  const FactorPanel p = make_panel(801, 2);  // 800 usable rows
  auto card = risk_card_build(p, vix, 800, config);
  ASSERT_TRUE(card.has_value()) << exposure_error_text(card.error());
  ASSERT_EQ(card->model_sets.size(), 2u);
  EXPECT_EQ(card->model_sets[0].window, 250u);
  EXPECT_EQ(card->model_sets[1].window, 500u);
  // default_set is an index into model_sets, so 1 picks the 500-row set, and the basket's n of 500
  // agrees with it.
  EXPECT_EQ(card->default_set, 1u);
  // one factor: no covariance and no lead-lag fits
  EXPECT_FALSE(card->covariance.has_value());
  EXPECT_TRUE(card->dimson_fits.empty());
  EXPECT_EQ(card->convexity_fits.size(), 11u);
  ASSERT_TRUE(card->basket.has_value());
  EXPECT_EQ(card->basket->n, 500u);
  ASSERT_EQ(card->basket_weights.size(), 11u);
  // Weights are raw, not normalised: XLRE carries 1.0 rather than 1/11.
  EXPECT_EQ(card->basket_weights[7], (std::pair<std::string, double>{"XLRE", 1.0}));
  ASSERT_TRUE(card->vix_level.has_value());
  // Row 800 is both the cutoff and the last of the 801 rows. Exact equality holds because the
  // level is taken over without arithmetic.
  EXPECT_EQ(*card->vix_level, p.levels.at(FactorId::VixChg).values[800]);
  // The card keeps the address of the caller's panel, so the panel must outlive the card.
  EXPECT_EQ(card->panel, &p);
  // calm and stressed regimes each hold well over 100 rows; the crisis one none
  ASSERT_EQ(card->regime_sets.size(), 2u);
  EXPECT_EQ(card->regime_sets[0].first, "calm (VIX<20)");
  EXPECT_EQ(card->regime_sets[1].first, "stressed (20<=VIX<30)");
  ASSERT_EQ(card->regime_baskets.size(), 2u);
  EXPECT_EQ(card->regime_baskets[0].second.regime, std::string(kRegimeCalm));
  // With lag 0 a Newey-West variance has no autocovariance terms.
  EXPECT_EQ(card->regime_baskets[0].second.nw_lag, 0u);
}

TEST(RiskCard, LeadFactorBringsCovarianceAndLeadLagFits) {
  const RiskConfig config;
  const FactorPanel p = make_panel(701, 3);
  const std::vector<FactorId> two = {FactorId::VixChg, FactorId::BrentPct};
  auto card = risk_card_build(p, two, 700, config);
  ASSERT_TRUE(card.has_value());
  ASSERT_TRUE(card->covariance.has_value());
  // This n counts factors, not the rows behind the estimate.
  EXPECT_EQ(card->covariance->n, 2u);
  EXPECT_EQ(card->dimson_fits.size(), 11u);
  EXPECT_EQ(card->dimson_fits[0].ticker, "XLB");
  // a cutoff row before the last: the lead-lag fits still stop at it
  auto earlier = risk_card_build(p, two, 650, config);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(earlier->model_sets[earlier->default_set].end, 650u);
}

SectorFit simple_fit(const std::string& ticker, double beta) {
  SectorFit f;
  f.ticker = ticker;
  f.factors = {FactorId::VixChg};
  f.betas = {beta};
  f.t_hac = {-3.04};
  // At a 10 point shock this variance adds 10 * 10 * 1e-8 = 1e-6 to the residual's 1e-4, so two
  // standard deviations come to about 0.0201 in log terms.
  f.cov = {1e-8};
  f.band.scales = {2};
  // Equal to resid_sd squared, 0.01 * 0.01, which is why the expected line shows the same limits
  // for the conditional and the calm-day band.
  f.band.base = 1e-4;
  f.resid_sd = 0.01;
  f.r2 = 0.456;
  f.n = 500;
  f.window = 500;
  // Day counts from 1970-01-01: 19723 is 2024-01-01 and 20222 is 2025-05-14, as the expected line
  // prints them.
  f.first_day = 19723;
  f.last_day = 20222;
  return f;
}

TEST(VixShockCard, LinesTitleAndOrder) {
  SectorModelSet set;
  set.factors = {FactorId::VixChg};
  set.fits = {simple_fit("XLU", -0.001), simple_fit("XLK", -0.004), simple_fit("XLP", 0.0005)};
  std::vector<double> moves;
  for (int i = 1; i < 200; ++i) moves.push_back(i * 0.05);  // up to 9.95, the 99th percentile
  // The 12 keeps a 10 point shock inside the observed range while it still exceeds 9.95, so the
  // card says TAIL SHOCK and not OUT OF FIT RANGE.
  moves.push_back(12);
  set.ranges = {fit_range(FactorId::VixChg, 1, moves)};
  auto card = vix_shock_card(set);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->title,
            "If VIX +10 pts - HYPOTHETICAL linear beta x shock, one day - TAIL SHOCK, factors in the model: "
            "[vix_chg]; betas shrunk to SPY; available as-of: unadjusted close (price return), VIX only; vintage as "
            "known at each date");
  ASSERT_EQ(card->rows.size(), 3u);
  // Rows are sorted by estimated move, worst first: XLK, XLU, XLP, although the fits were given as
  // XLU, XLK, XLP.
  EXPECT_EQ(card->rows[0].ticker, "XLK");
  EXPECT_EQ(card->rows[2].ticker, "XLP");
  EXPECT_EQ(card->rows[0].sector_name, "Technology");
  // The beta applies to log returns and is then converted: -0.004 * 10 = -0.04, and exp(-0.04) - 1
  // = -3.9%. The limits -0.0601 and -0.0199 become -5.8% and -2.0% in the same way.
  EXPECT_EQ(card->rows[0].line,
            "If VIX +10 pts: XLK -3.9% (2sd band -5.8% to -2.0%, conditional residual; calm-day band -5.8% to -2.0% "
            "is NOT a 95% range here); beta -0.00400 log-return per VIX pt, t -3.0 (OLS NW), R2 0.46, n 500, "
            "window 500d, 2024-01-01 to 2025-05-14");
  EXPECT_EQ(card->result.id, "vix_plus_10");
  EXPECT_EQ(card->result.description, "HYPOTHETICAL: VIX +10 index points, same day, other factors held fixed");

  // beyond every reference move: no bands
  set.ranges = {fit_range(FactorId::VixChg, 1, std::vector<double>(50, 3.0))};
  auto far = vix_shock_card(set);
  ASSERT_TRUE(far.has_value());
  EXPECT_NE(far->title.find(" - OUT OF FIT RANGE, "), std::string::npos);
  EXPECT_TRUE(far->rows[0].extrapolated);
  EXPECT_NE(far->rows[0].line.find("(EXTRAPOLATED point, no band)"), std::string::npos);
  // Without bands the warning about the calm-day band has nothing to refer to and must go too.
  EXPECT_EQ(far->rows[0].line.find("NOT a 95%"), std::string::npos);

  SectorModelSet no_fits;
  no_fits.factors = {FactorId::VixChg};
  auto empty = vix_shock_card(no_fits);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->rows.empty());
  // An empty set of fits is not an error. The title is still built, with the availability and
  // vintage wording left blank.
  EXPECT_TRUE(empty->title.ends_with("betas shrunk to SPY; ; vintage "));

  SectorModelSet no_vix;
  no_vix.factors = {FactorId::BrentPct};
  EXPECT_EQ(exposure_error_text(vix_shock_card(no_vix).error()), "missing series vix_chg");
}

}  // namespace
}  // namespace qx::macro
